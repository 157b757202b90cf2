#include "engine/decode.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

using formats::Decoded;

struct Decoder {
  std::string_view extension;
  Decoded (*decode)(formats::Bytes);
};

constexpr std::array kDecoders{
    Decoder{"jpg", formats::decode_jpeg},  Decoder{"jpeg", formats::decode_jpeg},
    Decoder{"jfif", formats::decode_jpeg}, Decoder{"png", formats::decode_png},
    Decoder{"apng", formats::decode_png},  Decoder{"gif", formats::decode_gif},
    Decoder{"webp", formats::decode_webp}, Decoder{"tif", formats::decode_tiff},
    Decoder{"tiff", formats::decode_tiff}, Decoder{"tga", formats::decode_tga},
    Decoder{"dds", formats::decode_dds},   Decoder{"bmp", formats::decode_bmp},
    Decoder{"ico", formats::decode_ico},   Decoder{"hdr", formats::decode_hdr},
    Decoder{"exr", formats::decode_exr},   Decoder{"pbm", formats::decode_pnm},
    Decoder{"pam", formats::decode_pnm},   Decoder{"ppm", formats::decode_pnm},
    Decoder{"pgm", formats::decode_pnm},   Decoder{"pnm", formats::decode_pnm},
    Decoder{"qoi", formats::decode_qoi},   Decoder{"ff", formats::decode_farbfeld},
};

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The decoder for an extension, or the reason there is none.
std::expected<const Decoder*, std::string> find_decoder(std::string_view extension) {
  if (extension.empty()) return std::unexpected(std::string(msg::kNoExtension));
  for (const auto& d : kDecoders) {
    if (equals_ascii_nocase(extension, d.extension)) return &d;
  }
  return std::unexpected(msg::fill(msg::kUnsupportedFormat, extension));
}

Decoded run_decoder(const Decoder& decoder, formats::Bytes bytes) {
  // The decoders report failures as values; this only keeps a stray
  // exception (an allocation inside a library, say) from escaping.
  try {
    return decoder.decode(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(msg::kDecodeOutOfMemory));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string(msg::kDecodeUnexpected));
  }
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Files this large are mapped instead of read, so that a huge file never
// needs as much memory as its size just to be looked at.
constexpr std::size_t kMapThreshold = std::size_t{64} << 20;

// The whole content of a file, read in one go into recycled memory, or
// mapped when it is large.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept
      : buffer_(std::move(other.buffer_)),
        map_(std::exchange(other.map_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes() {
    if (map_) ::munmap(map_, size_);
  }

  static std::expected<FileBytes, std::string> read(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it
    // changes nothing for the regular files that are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    FileBytes file;
    auto result = file.fill(fd);
    ::close(fd);
    if (!result) return std::unexpected(result.error());
    return file;
  }

  formats::Bytes bytes() const {
    if (map_) return {static_cast<const std::uint8_t*>(map_), size_};
    return {buffer_.data(), size_};
  }

 private:
  std::expected<void, std::string> fill(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
    // Pipes and devices could block or never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(msg::kNotRegularFile));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return {};
    if (size >= kMapThreshold) {
      void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) return std::unexpected(system_error_text(errno));
      ::madvise(p, size, MADV_SEQUENTIAL);
      map_ = p;
      size_ = size;
      return {};
    }
    auto buffer = PixelBuffer::allocate(size);
    if (!buffer) return std::unexpected(buffer.error());
    buffer_ = std::move(*buffer);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, buffer_.data() + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
      }
      if (n == 0) break;  // the file shrank meanwhile: decode what is there
      done += static_cast<std::size_t>(n);
    }
    size_ = done;
    return {};
  }

  PixelBuffer buffer_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::expected<Image, std::string> decode_image(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  auto decoder = find_decoder(extension);
  if (!decoder) return std::unexpected(decoder.error());
  auto file = FileBytes::read(path);
  if (!file) return std::unexpected(file.error());
  return run_decoder(**decoder, file->bytes());
}

std::expected<Image, std::string> decode_image_bytes(std::string_view extension,
                                                     std::span<const std::uint8_t> bytes) {
  auto decoder = find_decoder(extension);
  if (!decoder) return std::unexpected(decoder.error());
  return run_decoder(**decoder, bytes);
}

}  // namespace vantorel
