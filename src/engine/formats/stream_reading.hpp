// How our own readers take their data from a Source: a byte at a time
// (ByteStream), for the formats whose headers are text (Netpbm, Radiance
// HDR) or whose data is coded byte by byte (QOI, HDR's run-length
// scanlines); or raw samples in pieces straight into the image
// (read_in_pieces), converted there while they are still in the cache.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "engine/formats/source.hpp"

namespace vantorel::formats {

// The bytes come straight out of the source's buffer, so taking one costs a
// comparison, not a call. While a ByteStream reads a source, the source's
// own position lags behind what the stream has taken; release() hands the
// position back, and the destructor does so too.
class ByteStream {
 public:
  explicit ByteStream(Source& in) : in_(in) {}
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream() { release(); }

  // The next byte without taking it, or -1 at the end of the data (or after
  // a reading failure).
  int peek() {
    if (next_ == end_ && !refill()) return -1;
    return *next_;
  }
  // The next byte, taken, or -1 at the end.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return *next_++;
  }
  // Takes `n` bytes into `out`; false when fewer were there (those that
  // were are taken).
  bool read(std::uint8_t* out, std::size_t n) {
    for (;;) {
      const auto take = std::min(n, static_cast<std::size_t>(end_ - next_));
      if (take > 0) std::memcpy(out, next_, take);
      next_ += take;
      out += take;
      n -= take;
      if (n == 0) return true;
      if (n >= Source::kBufferSize) {
        release();
        return in_.read_exact(out, n);
      }
      if (!refill()) return false;
    }
  }

  enum class Line { Whole, Cut, Long };
  // Takes a line and its newline, the line (without it) into `out`. Cut:
  // the data ended before a newline. Long: `max` bytes came without one;
  // they are in `out`, and the stream is at the byte after them.
  Line line(std::string& out, std::size_t max) {
    out.clear();
    for (;;) {
      const int c = get();
      if (c == '\n') return Line::Whole;
      if (c == -1) return Line::Cut;
      if (out.size() == max) {
        --next_;  // the byte past the limit stays in the stream
        return Line::Long;
      }
      out += static_cast<char>(c);
    }
  }
  // Takes the rest of a line and its newline; false when the data ends
  // first.
  bool skip_line() {
    for (int c = get(); c != '\n'; c = get()) {
      if (c == -1) return false;
    }
    return true;
  }

  // Gives the position back to the source: every byte taken is consumed,
  // and the source can be read directly from there.
  void release() {
    in_.consume(static_cast<std::size_t>(next_ - start_));
    start_ = next_ = end_ = nullptr;
  }

 private:
  bool refill() {
    release();
    const auto bytes = in_.peek();
    if (bytes.empty()) return false;
    start_ = next_ = bytes.data();
    end_ = bytes.data() + bytes.size();
    return true;
  }

  Source& in_;
  const std::uint8_t* start_ = nullptr;  // the source's position
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// Reads `n` bytes into `out` a piece at a time (whole multiples of
// `granule` bytes, a sample or a pixel, about 1 MiB), calling
// `convert(piece, length)` on each piece as soon as it is read. False when
// the data ends first (a cut piece is not converted) or when `convert`
// returns false, refusing a piece: the rest is then not read.
template <class Convert>
bool read_in_pieces(Source& in, std::uint8_t* out, std::size_t n, std::size_t granule, Convert&& convert) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t piece = std::max(granule, kPiece / granule * granule);
  for (std::size_t done = 0; done < n;) {
    const std::size_t want = std::min(piece, n - done);
    if (!in.read_exact(out + done, want) || !convert(out + done, want)) return false;
    done += want;
  }
  return true;
}

// Puts big-endian 16-bit samples (`bytes` of them, an even number) in
// native order where they are, eight bytes at a time.
inline void be16_to_native(std::uint8_t* samples, std::size_t bytes) {
  if constexpr (std::endian::native == std::endian::big) return;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, samples + i, 8);
    v = (v & 0x00FF00FF00FF00FFull) << 8 | ((v >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(samples + i, &v, 8);
  }
  for (; i + 1 < bytes; i += 2) std::swap(samples[i], samples[i + 1]);
}

}  // namespace vantorel::formats
