#include "engine/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "common/ascii.hpp"
#include "engine/formats/formats.hpp"
#include "engine/system_path.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

using formats::Decoded;

struct Decoder {
  std::string_view extension;
  Decoded (*decode)(formats::Source&);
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

// The decoder for an extension, or the reason there is none.
std::expected<const Decoder*, std::string> find_decoder(std::string_view extension) {
  if (extension.empty()) return std::unexpected(std::string(msg::kNoExtension));
  for (const auto& d : kDecoders) {
    if (equals_ascii_nocase(extension, d.extension)) return &d;
  }
  return std::unexpected(msg::fill(msg::kUnsupportedFormat, extension));
}

Decoded run_decoder(const Decoder& decoder, formats::Source& in) {
  // The decoders report failures as values; this only keeps a stray
  // exception (an allocation inside a library, say) from escaping.
  Decoded decoded = [&]() -> Decoded {
    try {
      return decoder.decode(in);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string(msg::kDecodeOutOfMemory));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string(msg::kDecodeUnexpected));
    }
  }();
  // A failure of the reading itself is the cause, whatever the decoder made
  // of the bytes it got before it.
  if (in.failed()) return std::unexpected(*in.failure());
  return decoded;
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Opens the file and decodes it as it is read. Nothing is mapped: a mapped
// file that another program cuts short, or one on a device that fails,
// would end the process when the missing pages are touched, where a read
// gives an error for this file alone.
Decoded decode_file(const Decoder& decoder, const std::filesystem::path& path) {
  if (const int error = system_path_error(path)) return std::unexpected(system_error_text(error));
  // Non-blocking, so that opening a FIFO does not wait for a writer; it
  // changes nothing for the regular files that are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  auto result = [&]() -> Decoded {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
    // Pipes and devices could block or never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(msg::kNotRegularFile));
    formats::Source in(fd, static_cast<std::uint64_t>(st.st_size), &path);
    return run_decoder(decoder, in);
  }();
  ::close(fd);
  return result;
}

}  // namespace

std::expected<Image, std::string> decode_image(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  auto decoder = find_decoder(extension);
  if (!decoder) return std::unexpected(decoder.error());
  return decode_file(**decoder, path);
}

std::expected<Image, std::string> decode_image_bytes(std::string_view extension, std::span<const std::uint8_t> bytes) {
  auto decoder = find_decoder(extension);
  if (!decoder) return std::unexpected(decoder.error());
  formats::Source in(bytes);
  return run_decoder(**decoder, in);
}

}  // namespace vantorel
