#include "engine/image.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace vantorel {
namespace {

// Blocks below this size go straight back to malloc: it serves them well.
constexpr std::size_t kRecycleMin = std::size_t{1} << 20;
// Blocks above this size are returned at once rather than held by a thread.
constexpr std::size_t kRecycleMax = std::size_t{256} << 20;
constexpr std::size_t kCacheSlots = 3;

struct Block {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
};

// Freed large blocks of this thread, kept for the next allocation.
struct BlockCache {
  std::array<Block, kCacheSlots> slots{};
  ~BlockCache() {
    for (auto& b : slots) std::free(b.data);
  }

  Block take(std::size_t size) {
    Block* best = nullptr;
    for (auto& b : slots) {
      if (b.data && b.capacity >= size && (!best || b.capacity < best->capacity)) best = &b;
    }
    if (!best) return {};
    return std::exchange(*best, Block{});
  }

  void put(Block block) {
    for (auto& b : slots) {
      if (!b.data) {
        b = block;
        return;
      }
    }
    // Full: keep the larger blocks, they are the ones worth reusing.
    Block* smallest = &slots[0];
    for (auto& b : slots) {
      if (b.capacity < smallest->capacity) smallest = &b;
    }
    if (smallest->capacity < block.capacity) std::swap(*smallest, block);
    std::free(block.data);
  }
};

thread_local BlockCache t_cache;

}  // namespace

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { release(); }

void PixelBuffer::release() noexcept {
  if (!data_) return;
  if (capacity_ >= kRecycleMin && capacity_ <= kRecycleMax) {
    t_cache.put(Block{data_, capacity_});
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

std::expected<PixelBuffer, std::string> PixelBuffer::allocate(std::size_t size) {
  PixelBuffer buf;
  if (size == 0) return buf;
  if (size >= kRecycleMin) {
    Block b = t_cache.take(size);
    if (b.data) {
      buf.data_ = b.data;
      buf.capacity_ = b.capacity;
      buf.size_ = size;
      return buf;
    }
  }
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (!p) return std::unexpected(fmt::format("cannot allocate {} bytes", size));
  buf.data_ = p;
  buf.size_ = size;
  buf.capacity_ = size;
  return buf;
}

std::expected<Image, std::string> Image::create(std::uint32_t width, std::uint32_t height, PixelType type) {
  const std::uint64_t bytes = std::uint64_t{width} * height * bytes_per_pixel(type);
  if (width != 0 && bytes / width / bytes_per_pixel(type) != height) {
    return std::unexpected(fmt::format("image of {}x{} is too large", width, height));
  }
  if (bytes > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(fmt::format("image of {}x{} is too large", width, height));
  }
  auto buf = PixelBuffer::allocate(static_cast<std::size_t>(bytes));
  if (!buf) return std::unexpected(buf.error());
  Image img;
  img.width = width;
  img.height = height;
  img.type = type;
  img.pixels = std::move(*buf);
  return img;
}

}  // namespace vantorel
