#include "engine/image.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "messages.hpp"

namespace vantorel {
namespace {

// Large blocks are mapped on their own, aligned to and rounded up to whole
// huge pages, and marked for transparent huge pages. Touching a fresh
// decoded photo then costs one fault per 2 MiB instead of one per 4 KiB:
// with 4 KiB pages the kernel's fault handling took about a third of the
// CPU time of decoding the largest photos. Keeping freed blocks for reuse
// would save the kernel's zeroing too, but holds memory a batch no longer
// needs; huge pages make fresh blocks cheap enough without it.
// Under AddressSanitizer every block comes from malloc, which it watches.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)  // g++
constexpr bool kMapLarge = false;
#elif defined(__has_feature)
constexpr bool kMapLarge = !__has_feature(address_sanitizer);  // clang
#else
constexpr bool kMapLarge = true;
#endif

bool is_mapped(std::size_t capacity) { return kMapLarge && capacity >= kHugePage; }

// `size` bytes (at least), and the capacity actually reserved; null when
// they cannot be had.
std::pair<std::uint8_t*, std::size_t> new_block(std::size_t size) noexcept {
  if (!kMapLarge || size < kHugePage) return {static_cast<std::uint8_t*>(std::malloc(size)), size};
  if (size > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) return {nullptr, 0};
  const std::size_t capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Map one huge page more, then cut the ends off so the block starts on a
  // huge page boundary.
  const std::size_t mapped = capacity + kHugePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {nullptr, 0};
  // The cuts are counted from the mapping's own pointer, so the block stays
  // derived from it.
  auto* const base = static_cast<std::uint8_t*>(p);
  const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(p) % kHugePage) % kHugePage;
  const std::size_t tail = mapped - lead - capacity;
  auto* data = base + lead;
  if (lead > 0) ::munmap(base, lead);
  if (tail > 0) ::munmap(data + capacity, tail);
  ::madvise(data, capacity, MADV_HUGEPAGE);  // a hint: without it the block still works
  return {data, capacity};
}

void free_block(std::uint8_t* data, std::size_t capacity) noexcept {
  if (is_mapped(capacity)) {
    ::munmap(data, capacity);
  } else {
    std::free(data);
  }
}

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
  free_block(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

std::expected<PixelBuffer, std::string> PixelBuffer::allocate(std::size_t size) {
  PixelBuffer buf;
  if (size == 0) return buf;
  const auto [data, capacity] = new_block(size);
  if (!data) return std::unexpected(msg::fill(msg::kAllocateFailed, size));
  buf.data_ = data;
  buf.size_ = size;
  buf.capacity_ = capacity;
  return buf;
}

std::expected<Image, std::string> Image::create(std::uint32_t width, std::uint32_t height, PixelType type) {
  const std::uint64_t bytes = std::uint64_t{width} * height * bytes_per_pixel(type);
  if (width != 0 && bytes / width / bytes_per_pixel(type) != height) {
    return std::unexpected(msg::fill(msg::kImageSizeOverflow, width, height));
  }
  if (bytes > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(msg::fill(msg::kImageSizeOverflow, width, height));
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
