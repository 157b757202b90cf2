// Fuzz target: the buffered reader the decoders read input files through.
// The input's first bytes are a script of reads, seeks, skips, peeks and
// windows, the rest is the file. The script runs on a source over a real
// file and on one over memory, and both must give what a plain copy of the
// bytes gives.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/formats/source.hpp"

namespace {

using vantorel::formats::Source;

// What a source should do, on a plain copy of the bytes.
struct Model {
  const std::uint8_t* data;
  std::uint64_t base = 0, size = 0, pos = 0;

  std::size_t read(std::uint8_t* out, std::size_t n) {
    if (pos >= size) return 0;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - pos));
    std::memcpy(out, data + base + pos, k);
    pos += k;
    return k;
  }
  void narrow(std::uint64_t offset, std::uint64_t length) {
    offset = std::min(offset, size);
    base += offset;
    size = std::min(length, size - offset);
    pos = 0;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// One step of the script on the model and on the source.
void step(std::uint8_t op, std::uint32_t arg, Model& model, Source& in) {
  static std::vector<std::uint8_t> want(1u << 17), got(1u << 17);
  switch (op % 6) {
    case 0: {  // read: small, or large enough to bypass the buffer
      const std::size_t n = arg % want.size();
      const std::size_t a = model.read(want.data(), n);
      const std::size_t b = in.read(got.data(), n);
      check(a == b && std::memcmp(want.data(), got.data(), a) == 0);
      break;
    }
    case 1:  // seek, also past the end
      model.pos = arg % (model.size + 64);
      in.seek(model.pos);
      break;
    case 2: {  // skip
      const std::uint64_t n = arg % (model.size + 64);
      const bool fits = n <= (model.pos < model.size ? model.size - model.pos : 0);
      model.pos = fits ? model.pos + n : std::max(model.pos, model.size);
      check(in.skip(n) == fits);
      break;
    }
    case 3: {  // peek and take part of it
      const auto seen = in.peek();
      const std::uint64_t left = model.pos < model.size ? model.size - model.pos : 0;
      check(seen.empty() == (left == 0) && seen.size() <= left);
      if (seen.empty()) break;
      check(std::memcmp(seen.data(), model.data + model.base + model.pos, seen.size()) == 0);
      const std::size_t take = arg % (seen.size() + 1);
      in.consume(take);
      model.pos += take;
      break;
    }
    case 4:  // window
      model.narrow(arg % (model.size + 16), (arg >> 8) % (model.size + 16));
      in.narrow(arg % (in.size() + 16), (arg >> 8) % (in.size() + 16));
      break;
    default: break;
  }
  check(in.tell() == model.pos && in.size() == model.size && !in.failed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The script: up to 16 steps of 5 bytes (operation, 32-bit argument).
  const std::size_t steps = std::min<std::size_t>(data[0] % 17, (size - 1) / 5);
  const std::uint8_t* script = data + 1;
  const std::uint8_t* file = script + steps * 5;
  const std::size_t length = size - 1 - steps * 5;

  const int fd = ::memfd_create("source", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (length > 0 && ::write(fd, file, length) != static_cast<ssize_t>(length)) {
    ::close(fd);
    return 0;
  }
  Source from_file(fd, length);
  Source from_memory({file, length});
  Model for_file{file, 0, length, 0}, for_memory{file, 0, length, 0};
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint8_t* s = script + i * 5;
    std::uint32_t arg = 0;
    std::memcpy(&arg, s + 1, 4);
    step(s[0], arg, for_file, from_file);
    step(s[0], arg, for_memory, from_memory);
  }
  ::close(fd);
  return 0;
}
