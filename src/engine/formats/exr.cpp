// OpenEXR read through the library's own stream interface over the Source,
// into 32-bit float RGB, or RGBA when the file has an alpha channel. Any
// compression; luminance and chroma files are converted to RGB the way the
// library's RGBA interface does it.
//
// The headers are walked before the library sees the file, reading each
// attribute as the library reads it (read_first_part): every value the
// library reserves by its declared size must fit in the file, and the data
// window is checked against the memory limit, since the library sizes its
// own tables from it. The sizes of deep data's chunks are checked too (see
// check_deep_chunks), and every chunk must give the samples the decoding
// copies from it (ChunkCheck, ShortChunks).
//
// Pixels are addressed by their absolute coordinates in the library's frame
// buffers, and a data window may lie anywhere. Our code never computes the
// address of pixel (0, 0) itself, which can lie far outside any buffer:
// every slice is made by Imf::Slice::Make from a pointer to the first pixel
// it receives and that pixel's coordinates.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfDeepScanLineInputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfPartType.h>
#include <ImfRgba.h>
#include <ImfRgbaYca.h>
#include <ImfStandardAttributes.h>
#include <ImfTileDescription.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatExr); }

class ChunkCheck;

// The library's input stream over the Source. A read the file cannot
// satisfy throws, as the library expects of a stream that ends early. It can
// note where the next read begins, which is where the library went to read,
// and show each chunk the library reads to a ChunkCheck.
class SourceStream final : public Imf::IStream {
 public:
  // The name appears in the library's messages.
  explicit SourceStream(Source& in) : Imf::IStream("memory"), in_(in) {}

  bool read(char c[], int n) override {
    if (!read_at_) read_at_ = in_.tell();
    if (n < 0 || in_.read(c, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) {
      throw Iex::InputExc(truncated());
    }
    if (chunks_) watch(c, static_cast<std::size_t>(n));
    return !in_.at_end();
  }

  std::uint64_t tellg() override { return in_.tell(); }
  void seekg(std::uint64_t pos) override {
    in_.seek(pos);
    header_.clear();  // a chunk is read from where a seek leaves
  }

  // Forgets where the last noted read began; the next read is noted.
  void note_next_read() { read_at_.reset(); }
  const std::optional<std::uint64_t>& read_at() const { return read_at_; }

  // From now on each chunk's data is shown to `chunks` as the library reads
  // it, and a read of data it finds short fails.
  void check_chunks(ChunkCheck& chunks) { chunks_ = &chunks; }
  // Whether a read failed so.
  bool found_short() const { return found_short_; }

 private:
  void watch(const char* c, std::size_t n);

  Source& in_;
  std::optional<std::uint64_t> read_at_;
  ChunkCheck* chunks_ = nullptr;
  std::vector<std::int32_t> header_;  // of the chunk being read
  bool found_short_ = false;
};

// What the headers say of the first part, which is the one decoded.
struct FirstPart {
  std::int64_t width = 0, height = 0;
  // Without the attribute, the library's default.
  int compression = Imf::ZIP_COMPRESSION;
  bool deep = false;        // deep scan lines, which the library composites
  bool tiled = false;       // flat tiles, of tile_width x tile_height pixels
  bool multi_part = false;  // each chunk starts with its part's number
  std::uint32_t tile_width = 0, tile_height = 0;
  // The bytes of one pixel of all its channels as the file stores them.
  std::uint64_t pixel_bytes = 0;
  // Where the offset tables begin: right after the headers, the first
  // part's table first.
  std::uint64_t tables_at = 0;
};

// A NUL-terminated attribute, type or channel name: at most 255
// characters. None when no NUL comes within 256 bytes, which the library
// refuses too.
std::optional<std::string> read_name(Source& in) {
  std::string name;
  for (int i = 0; i < 256; ++i) {
    char c = 0;
    if (!in.read_exact(&c, 1)) return std::nullopt;
    if (c == 0) return name;
    name.push_back(c);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_u32le(Source& in) {
  std::uint8_t b[4];
  if (!in.read_exact(b, 4)) return std::nullopt;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::string invalid_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatExr); }

// The types whose values the library reads by their own size, whatever
// size the attribute declares.
std::optional<std::uint32_t> fixed_size(std::string_view type) {
  static constexpr std::pair<std::string_view, std::uint32_t> kSizes[] = {{"box2i", 16},
                                                                          {"box2f", 16},
                                                                          {"chromaticities", 32},
                                                                          {"compression", 1},
                                                                          {"deepImageState", 1},
                                                                          {"double", 8},
                                                                          {"envmap", 1},
                                                                          {"float", 4},
                                                                          {"int", 4},
                                                                          {"keycode", 28},
                                                                          {"lineOrder", 1},
                                                                          {"m33d", 72},
                                                                          {"m33f", 36},
                                                                          {"m44d", 128},
                                                                          {"m44f", 64},
                                                                          {"rational", 8},
                                                                          {"tiledesc", 9},
                                                                          {"timecode", 8},
                                                                          {"v2d", 16},
                                                                          {"v2f", 8},
                                                                          {"v2i", 8},
                                                                          {"v3d", 24},
                                                                          {"v3f", 12},
                                                                          {"v3i", 12}};
  for (const auto& [name, size] : kSizes) {
    if (name == type) return size;
  }
  return std::nullopt;
}

// The attributes every header the library reads starts out with, and their
// types: a file giving one of them another type is refused by the library.
bool predefined_with_other_type(std::string_view name, std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kPredefined[] = {
      {"displayWindow", "box2i"},     {"dataWindow", "box2i"},        {"pixelAspectRatio", "float"},
      {"screenWindowCenter", "v2f"},  {"screenWindowWidth", "float"}, {"lineOrder", "lineOrder"},
      {"compression", "compression"}, {"channels", "chlist"}};
  for (const auto& [predefined, its_type] : kPredefined) {
    if (predefined == name) return its_type != type;
  }
  return false;
}

// Moves past an attribute's value of `type` declaring `size` bytes, as far
// as the library reads it. The library reserves a string's, an unknown
// type's and a float vector's declared size before it reads them, so every
// value must fit in the file. A value it reads by other means than its
// declared size (a fixed-size type, a channel list read up to its end
// marker, a float vector of a size no count of floats has) must take
// exactly that size: otherwise the library would go on reading the next
// attribute from elsewhere than the walk.
std::expected<void, std::string> skip_value(Source& in, std::string_view type, std::uint32_t size) {
  if (size > in.remaining()) return std::unexpected(truncated());
  if (const auto fixed = fixed_size(type)) {
    if (size != *fixed) return std::unexpected(invalid_header());
    in.skip(size);
    return {};
  }
  if (type == "chlist") {
    // Channels: a name, then type, linearity, padding and sampling (16
    // bytes); an empty name ends the list.
    const std::uint64_t start = in.tell();
    for (;;) {
      const auto name = read_name(in);
      if (!name) return std::unexpected(truncated());
      if (name->empty()) break;
      if (!in.skip(16)) return std::unexpected(truncated());
    }
    if (in.tell() - start != size) return std::unexpected(invalid_header());
    return {};
  }
  if (type == "idmanifest") {
    // The library reads an 8-byte length and then the declared size less 4:
    // 4 bytes more than the size says.
    if (size < 4) return std::unexpected(invalid_header());
    if (!in.skip(std::uint64_t{size} + 4)) return std::unexpected(truncated());
    return {};
  }
  if (type == "floatvector" && size % 4 != 0) return std::unexpected(invalid_header());
  // Strings, string vectors, previews, float vectors and types the library
  // does not know: read by their declared size (string vectors and previews
  // are refused by the library when their contents do not add up to it).
  in.skip(size);
  return {};
}

// Walks the header(s) as the library reads them (Header::readFrom): each
// attribute a name and a type name (each NUL-terminated), a 32-bit size and
// the value, up to an empty name; a multi-part file has several headers and
// ends them with an empty one. An attribute named again replaces the value
// it had, so the last of each counts. Returns what the first part's header
// says; the position is left where the offset tables begin.
std::expected<FirstPart, std::string> read_first_part(Source& in) {
  constexpr std::uint32_t kTiled = 0x200, kNonImage = 0x800, kMultiPart = 0x1000;
  const auto magic = read_u32le(in);
  if (!magic || *magic != 20000630u) return std::unexpected(invalid_header());
  const std::uint32_t version = read_u32le(in).value_or(0);
  FirstPart first;
  first.multi_part = (version & kMultiPart) != 0;
  bool window = false;
  std::string part_type;
  // A channel list read again adds to the channels the library has, or
  // replaces one of the same name.
  std::map<std::string, std::uint32_t, std::less<>> channels;
  for (int part = 0;; ++part) {
    bool empty = true;
    for (;;) {
      const auto name = read_name(in);
      if (!name) return std::unexpected(truncated());
      if (name->empty()) break;
      empty = false;
      const auto type = read_name(in);
      const auto size = type ? read_u32le(in) : std::nullopt;
      if (!size) return std::unexpected(truncated());
      if (predefined_with_other_type(*name, *type)) return std::unexpected(invalid_header());
      const std::uint64_t value_at = in.tell();
      auto skipped = skip_value(in, *type, *size);
      if (!skipped) return std::unexpected(skipped.error());
      if (part != 0) continue;
      const std::uint64_t after = in.tell();
      in.seek(value_at);
      if (*name == "dataWindow") {
        std::array<std::int64_t, 4> box{};
        for (auto& v : box) v = static_cast<std::int32_t>(read_u32le(in).value_or(0));
        first.width = box[2] - box[0] + 1;
        first.height = box[3] - box[1] + 1;
        window = true;
      } else if (*name == "compression") {
        std::uint8_t compression = 0;
        in.read_exact(&compression, 1);
        first.compression = compression;
      } else if (*name == "type" && *type == "string") {
        part_type.assign(std::min<std::size_t>(*size, 16), '\0');
        in.read_exact(part_type.data(), part_type.size());
      } else if (*name == "channels") {
        // Each channel: its name, pixel type (32 bits), linearity, padding
        // and sampling.
        for (auto channel = read_name(in); channel && !channel->empty(); channel = read_name(in)) {
          const std::uint32_t pixel_type = read_u32le(in).value_or(0);
          channels[*channel] = pixel_type == Imf::HALF ? 2 : 4;
          in.skip(12);
        }
      } else if (*name == "tiles" && *type == "tiledesc") {
        first.tile_width = read_u32le(in).value_or(0);
        first.tile_height = read_u32le(in).value_or(0);
      }
      in.seek(after);
    }
    if (!first.multi_part || empty) break;
  }
  if (!window) return std::unexpected(invalid_header());
  // A single-part file is deep only with the flag for non-image data; the
  // library reads a plain one as scan lines whatever its type says.
  first.deep = part_type == Imf::DEEPSCANLINE && (first.multi_part || (version & kNonImage) != 0);
  first.tiled = first.multi_part ? part_type == Imf::TILEDIMAGE : (version & (kTiled | kNonImage)) == kTiled;
  for (const auto& [channel, bytes] : channels) first.pixel_bytes += bytes;
  first.tables_at = in.tell();
  return first;
}

std::optional<std::uint64_t> read_u64le(Source& in) {
  const auto low = read_u32le(in);
  const auto high = low ? read_u32le(in) : std::nullopt;
  if (!high) return std::nullopt;
  return std::uint64_t{*high} << 32 | *low;
}

// The bytes a chunk's data must give: `whole`, those of all its rows, below
// which the library takes the data as compressed; `copied`, up to the end of
// the last sample the decoding copies from it (samples of channels it does
// not read may be missing).
struct ChunkBytes {
  std::uint64_t whole = 0, copied = 0;
};

// Whether a chunk's data gives the library fewer bytes than the decoding
// copies. Data as long as its rows is read as it stands; shorter data is
// decompressed, and the library copies the rows from its buffer whatever
// the decompressor gave: samples it gave nothing for would show what the
// buffer held before, an earlier chunk's pixels or memory never written.
// Empty data gives nothing under every compression; stored data gives what
// it holds. The decompressors other than zlib's and the runs' fail on data
// that gives less than the rows, or decode what is missing as zeros.
class ShortChunks {
 public:
  explicit ShortChunks(int compression) : compression_(compression) {}

  bool operator()(const char* data, std::uint64_t size, const ChunkBytes& needed) {
    if (size >= needed.whole || needed.copied == 0) return false;
    if (size == 0) return true;
    switch (compression_) {
      case Imf::NO_COMPRESSION: return size < needed.copied;
      case Imf::ZIP_COMPRESSION:
      case Imf::ZIPS_COMPRESSION: return inflates_to_fewer(data, size, needed.copied);
      case Imf::RLE_COMPRESSION: return runs_give_fewer(data, size, needed.copied);
      default: return false;
    }
  }

 private:
  // Whether zlib data inflates to fewer than `needed` bytes, as the
  // library's call to zlib inflates it. Data zlib refuses is the library's
  // to refuse.
  bool inflates_to_fewer(const char* data, std::uint64_t size, std::uint64_t needed) {
    if (!inflater_) inflater_.reset(libdeflate_alloc_decompressor());
    if (inflater_) {
      scratch_.resize(needed);  // within the chunk's buffer, which fits the memory limit
      std::size_t used = 0, given = 0;
      switch (libdeflate_zlib_decompress_ex(inflater_.get(), data, size, scratch_.data(), needed, &used, &given)) {
        case LIBDEFLATE_SUCCESS: return given < needed;
        case LIBDEFLATE_INSUFFICIENT_SPACE: return false;
        default: break;  // zlib itself says what the library gets
      }
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return true;  // cannot be told whole: refused
    // zlib does not write its input; a chunk's data fits an int, as the
    // library's buffer for it does.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    std::array<Bytef, 32768> sink{};
    int result = Z_OK;
    while (result == Z_OK && z.total_out < needed) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      result = inflate(&z, Z_NO_FLUSH);
    }
    const bool ended_short = result == Z_STREAM_END && z.total_out < needed;
    inflateEnd(&z);
    return ended_short;
  }

  // Whether run-length data gives fewer than `needed` bytes as the library
  // decodes it: a negative count n is followed by -n bytes as they stand,
  // any other by one byte repeated n + 1 times. Runs that overrun the data
  // are the library's to refuse.
  static bool runs_give_fewer(const char* data, std::uint64_t size, std::uint64_t needed) {
    std::uint64_t given = 0;
    while (size > 0 && given < needed) {
      const auto count = static_cast<signed char>(*data);
      const std::uint64_t taken = count < 0 ? std::uint64_t{1} + static_cast<std::uint64_t>(-count) : 2;
      if (taken > size) return false;
      given += count < 0 ? static_cast<std::uint64_t>(-count) : static_cast<std::uint64_t>(count) + 1;
      data += taken;
      size -= taken;
    }
    return given < needed;
  }

  struct FreeInflater {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  int compression_;
  std::unique_ptr<libdeflate_decompressor, FreeInflater> inflater_;
  std::vector<char> scratch_;
};

// Deep data is read a chunk at a time: the row, then the sizes of the
// sample count table, of the packed and of the unpacked samples, then the
// table and the packed samples. The library reserves a chunk's declared
// packed size before it reads it, and room for the samples the table
// counts (checked only against the declared unpacked size) before it
// unpacks them. So before the library reads a chunk, every chunk of the
// first part must hold its table and packed samples within the file, and
// declare no more unpacked bytes than its packed ones can give: as many
// when stored uncompressed, at most what zlib's densest stream inflates to
// (1032 to 1) otherwise.
//
// Which chunk the library reads for a row is the library's own business: a
// table that was never written (a writer stopped before the end leaves
// zeros) is rebuilt from the chunks in file order, in a single-part file
// otherwise than in a multi-part one. So the library's own reader is opened
// on the file and asked for each row's raw chunk without room for it: it
// goes to the chunk and reads its header, and the stream notes where. A row
// the library cannot find fails the decoding there, before it reserves
// anything for it.
std::expected<void, std::string> check_deep_chunks(Source& in, const FirstPart& part) {
  constexpr std::uint64_t kMostInflation = 1032;
  // The library takes deep data stored, or compressed by runs or zlib, one
  // scan line a chunk; it refuses any other compression itself.
  if (part.compression != Imf::NO_COMPRESSION && part.compression != Imf::RLE_COMPRESSION &&
      part.compression != Imf::ZIPS_COMPRESSION) {
    return {};
  }
  const std::uint64_t inflation = part.compression == Imf::NO_COMPRESSION ? 1 : kMostInflation;
  ShortChunks short_table(part.compression);
  // The library reserves its tables of the rows (their offsets, sample
  // counts and sizes) before it reads the offsets, which fail where the file
  // ends: a table the file cannot hold is cut short without them.
  const auto rows = static_cast<std::uint64_t>(part.height);
  if (part.tables_at > in.size() || rows > (in.size() - part.tables_at) / sizeof(std::uint64_t)) {
    return std::unexpected(truncated());
  }
  in.seek(0);
  SourceStream stream(in);
  std::optional<Imf::DeepScanLineInputFile> file;
  try {
    file.emplace(stream, 0);
  } catch (const std::exception&) {
    return {};  // the library refuses the file before it reads a chunk
  }
  const Imath::Box2i window = file->header().dataWindow();
  for (int y = window.min.y; y <= window.max.y; ++y) {
    stream.note_next_read();
    std::uint64_t size = 0;
    try {
      file->rawPixelData(y, nullptr, size);
    } catch (const std::exception&) {
      return {};  // the decoding fails on this row
    }
    if (!stream.read_at()) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatExr));
    in.seek(*stream.read_at() + (part.multi_part ? 8 : 4));  // past the part's number and the row
    const auto table = read_u64le(in);
    const auto packed = table ? read_u64le(in) : std::nullopt;
    const auto unpacked = packed ? read_u64le(in) : std::nullopt;
    if (!unpacked) return {};  // the library finds the chunk's header cut short
    if (*table > in.remaining() || *packed > in.remaining() - *table) return std::unexpected(truncated());
    if (*unpacked > *packed * inflation) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatExr));
    // A sample count table shorter than its row's counts is decompressed,
    // and whatever that gives is taken as the whole table.
    const std::uint64_t counts_bytes = 4 * static_cast<std::uint64_t>(part.width);
    if (*table < counts_bytes) {
      std::vector<char> counts(*table);
      in.read_exact(counts.data(), counts.size());
      if (short_table(counts.data(), counts.size(), {counts_bytes, counts_bytes})) return std::unexpected(truncated());
    }
  }
  return {};
}

// The scan lines a flat chunk holds under each compression.
std::uint64_t lines_in_chunk(int compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
  }
}

std::uint64_t sample_bytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// The channels the decoding copies from the file; the others are skipped.
bool copied(std::string_view channel) {
  return channel == "R" || channel == "G" || channel == "B" || channel == "A" || channel == "Y" || channel == "RY" ||
         channel == "BY";
}

// The bytes of rows first..last of a chunk `columns` pixels wide: each row
// holds the samples of every channel sampled on it, one channel after the
// other, counted as the library counts them.
ChunkBytes chunk_bytes(const Imf::ChannelList& channels, std::uint64_t columns, long long first, long long last) {
  ChunkBytes bytes;
  for (long long y = first; y <= last; ++y) {
    for (auto c = channels.begin(); c != channels.end(); ++c) {
      const Imf::Channel& channel = c.channel();
      if (((y % channel.ySampling) + channel.ySampling) % channel.ySampling != 0) continue;
      bytes.whole += sample_bytes(channel.type) * columns / static_cast<std::uint64_t>(channel.xSampling);
      if (copied(c.name())) bytes.copied = bytes.whole;
    }
  }
  return bytes;
}

// Tells, as the library reads a flat image's chunk, whether its data gives
// the samples the decoding copies (see ShortChunks). A chunk is read as its
// header, 32-bit numbers read one at a time (the part's number in a
// multi-part file; the first row, or the tile's column, row and levels; the
// size of its data), then its data at once.
class ChunkCheck {
 public:
  ChunkCheck(const Imf::Header& header, const FirstPart& part)
      : channels_(header.channels()),
        window_(header.dataWindow()),
        tiled_(part.tiled),
        multi_part_(part.multi_part),
        lines_(static_cast<long long>(lines_in_chunk(header.compression()))),
        short_(header.compression()) {
    if (tiled_) tile_ = header.tileDescription();
  }

  std::size_t header_numbers() const { return (multi_part_ ? 1 : 0) + (tiled_ ? 5 : 2); }

  // `numbers` is the chunk's header as read.
  bool short_data(std::span<const std::int32_t> numbers, const char* data, std::uint64_t size) {
    if (multi_part_) numbers = numbers.subspan(1);
    std::uint64_t columns = static_cast<std::uint64_t>(std::int64_t{window_.max.x} - window_.min.x + 1);
    long long first = numbers[0], last = std::min<long long>(first + lines_ - 1, window_.max.y);
    if (tiled_) {
      // The decoding reads the full-resolution level only.
      if (numbers[2] != 0 || numbers[3] != 0) return false;
      const std::int64_t x0 = std::int64_t{window_.min.x} + std::int64_t{numbers[0]} * tile_.xSize;
      const std::int64_t y0 = std::int64_t{window_.min.y} + std::int64_t{numbers[1]} * tile_.ySize;
      columns = static_cast<std::uint64_t>(std::min<std::int64_t>(x0 + tile_.xSize - 1, window_.max.x) - x0 + 1);
      first = 0;
      last = std::min<std::int64_t>(y0 + tile_.ySize - 1, window_.max.y) - y0;
    }
    return short_(data, size, chunk_bytes(channels_, columns, first, last));
  }

 private:
  const Imf::ChannelList& channels_;
  Imath::Box2i window_;
  bool tiled_;
  bool multi_part_;
  long long lines_;
  Imf::TileDescription tile_;
  ShortChunks short_;
};

void SourceStream::watch(const char* c, std::size_t n) {
  if (header_.size() < chunks_->header_numbers()) {
    // A header is read a number at a time; anything else is not a chunk.
    if (n != 4) {
      header_.clear();
      return;
    }
    header_.push_back(ByteReader(Bytes(reinterpret_cast<const std::uint8_t*>(c), n)).i32le());
    return;
  }
  const bool short_data = chunks_->short_data(header_, c, n);
  header_.clear();
  if (short_data) {
    found_short_ = true;
    throw Iex::InputExc(truncated());
  }
}

constexpr int kBandRows = 16;

// `count` half-float pixels to float RGB or RGBA.
void store(const Imf::Rgba* in, std::size_t count, bool alpha, float* out) {
  for (std::size_t i = 0; i < count; ++i, out += alpha ? 4 : 3) {
    out[0] = in[i].r;
    out[1] = in[i].g;
    out[2] = in[i].b;
    if (alpha) out[3] = in[i].a;
  }
}

// A slice of one half-float channel of Imf::Rgba pixels, whose pixel at
// `origin` is `first`; rows are `width` pixels apart.
Imf::Slice rgba_slice(half* first, const Imath::V2i& origin, std::int64_t width, std::int64_t height, double fill,
                      int sampling = 1) {
  return Imf::Slice::Make(Imf::HALF, first, origin, width, height, sizeof(Imf::Rgba) * sampling,
                          static_cast<std::size_t>(width) * sizeof(Imf::Rgba), sampling, sampling, fill);
}

// Red, green, blue and alpha channels (missing colours read as 0, a
// missing alpha as 1), a band of rows at a time.
void read_rgb(Imf::InputFile& file, Image& image, bool alpha) {
  const Imath::Box2i window = file.header().dataWindow();
  const auto w = static_cast<std::size_t>(image.width);
  // No more rows than the image has: a band is then smaller than the
  // image. Pixels the library leaves unwritten come out as zeros, not as
  // whatever the memory held.
  std::vector<Imf::Rgba> band(w * std::min<std::uint32_t>(kBandRows, image.height), Imf::Rgba(0.f, 0.f, 0.f, 0.f));
  auto* out = reinterpret_cast<float*>(image.pixels.data());
  for (std::uint32_t row = 0; row < image.height; row += kBandRows) {
    const auto rows = static_cast<int>(std::min<std::uint32_t>(kBandRows, image.height - row));
    const int y = window.min.y + static_cast<int>(row);
    const Imath::V2i origin(window.min.x, y);
    Imf::FrameBuffer frame;
    frame.insert("R", rgba_slice(&band[0].r, origin, image.width, rows, 0.0));
    frame.insert("G", rgba_slice(&band[0].g, origin, image.width, rows, 0.0));
    frame.insert("B", rgba_slice(&band[0].b, origin, image.width, rows, 0.0));
    // Alpha too when the file has none: four half-float channels of 8-byte
    // pixels are what the library's fast path for RGB(A) files fills.
    frame.insert("A", rgba_slice(&band[0].a, origin, image.width, rows, 1.0));
    file.setFrameBuffer(frame);
    file.readPixels(y, y + rows - 1);
    const std::size_t count = w * static_cast<std::size_t>(rows);
    store(band.data(), count, alpha, out);
    out += count * (alpha ? 4 : 3);
  }
}

// Luminance (Y) with or without the two chroma channels (RY, BY: one
// sample for every 2 x 2 pixels), converted as the library's RGBA
// interface does: each row's chroma is filled in horizontally, the rows
// between chroma rows vertically (a filter over the N rows around them),
// then converted to RGB with the file's chromaticities and desaturated
// where the filters overshoot. Rows are read in the order, and through the
// one scratch row, that interface uses, so that even its edge cases (rows
// past the bottom repeat the row above the last) come out the same.
class LuminanceChroma {
 public:
  LuminanceChroma(Imf::InputFile& file, Image& image, bool chroma, bool alpha)
      : file_(file),
        image_(image),
        chroma_(chroma),
        alpha_(alpha),
        width_(static_cast<int>(image.width)),
        x_min_(file.header().dataWindow().min.x),
        y_min_(file.header().dataWindow().min.y),
        y_max_(file.header().dataWindow().max.y),
        current_(y_min_ - kN - 2),
        yw_(Imf::RgbaYca::computeYw(Imf::hasChromaticities(file.header()) ? Imf::chromaticities(file.header())
                                                                          : Imf::Chromaticities())),
        scratch_(static_cast<std::size_t>(width_) + kN - 1, Imf::Rgba(0.f, 0.f, 0.f, 0.f)),
        rows_(kRows * static_cast<std::size_t>(width_), Imf::Rgba(0.f, 0.f, 0.f, 0.f)),
        rgb_(3 * static_cast<std::size_t>(width_), Imf::Rgba(0.f, 0.f, 0.f, 0.f)) {}

  static constexpr int kN = Imf::RgbaYca::N;
  static constexpr int kN2 = Imf::RgbaYca::N2;
  static constexpr int kRows = kN + 2;  // the rows around one output row

  void read() {
    const bool increasing = file_.header().lineOrder() == Imf::INCREASING_Y;
    for (int first = y_min_; first <= y_max_; first += kBandRows) {
      const int last = first + std::min(kBandRows, y_max_ - first + 1) - 1;
      if (increasing) {
        for (int y = first; y <= last; ++y) output_row(y);
      } else {
        for (int y = last; y >= first; --y) output_row(y);
      }
    }
  }

 private:
  static int slot(long long y) { return static_cast<int>(((y % kRows) + kRows) % kRows); }
  Imf::Rgba* row(long long y) { return rows_.data() + static_cast<std::size_t>(slot(y)) * width_; }

  void output_row(int y) {
    // The rows that came into reach since the last output row, from the
    // side it moved towards, or all of them after a jump.
    const long long dy = static_cast<long long>(y) - current_;
    if (dy > 0) {
      const long long n = std::min<long long>(dy, kRows);
      for (long long i = n - 1; i >= 0; --i) read_row(y + kN2 + 1 - i);
    } else if (dy < 0) {
      const long long n = std::min<long long>(-dy, kRows);
      for (long long i = n - 1; i >= 0; --i) read_row(y - kN2 - 1 + i);
    }
    current_ = y;

    // RGB of the row and its two neighbours: rows with chroma convert
    // directly, the others take their chroma from the rows around them.
    std::array<const Imf::Rgba*, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
      const long long r = static_cast<long long>(y) - 1 + i;
      Imf::Rgba* out = rgb_.data() + static_cast<std::size_t>(i) * width_;
      if ((r + 1) & 1) {
        Imf::RgbaYca::YCAtoRGBA(yw_, width_, row(r), out);
      } else {
        std::array<const Imf::Rgba*, kN> around{};
        for (int k = 0; k < kN; ++k) around[static_cast<std::size_t>(k)] = row(r - kN2 + k);
        Imf::RgbaYca::reconstructChromaVert(width_, around.data(), out);
        Imf::RgbaYca::YCAtoRGBA(yw_, width_, out, out);
      }
      rgb[static_cast<std::size_t>(i)] = out;
    }
    Imf::RgbaYca::fixSaturation(yw_, width_, rgb.data(), scratch_.data());
    const std::size_t channels = alpha_ ? 4 : 3;
    store(scratch_.data(), static_cast<std::size_t>(width_), alpha_,
          reinterpret_cast<float*>(image_.pixels.data()) +
              static_cast<std::size_t>(y - y_min_) * static_cast<std::size_t>(width_) * channels);
  }

  // Reads the row at position `y` (rows past the top repeat the first row,
  // rows past the bottom the one above the last) into its place among the
  // rows kept, with its chroma filled in along the row.
  void read_row(long long y) {
    long long r = y;
    if (r < y_min_) r = y_min_;
    else if (r > y_max_) r = y_max_ - 1;
    const Imath::V2i origin(x_min_, static_cast<int>(r));
    Imf::Rgba* first = scratch_.data() + kN2;
    Imf::FrameBuffer frame;
    frame.insert("Y", rgba_slice(&first->g, origin, width_, 1, 0.5));
    if (chroma_) {
      frame.insert("RY", rgba_slice(&first->r, origin, width_, 1, 0.0, 2));
      frame.insert("BY", rgba_slice(&first->b, origin, width_, 1, 0.0, 2));
    }
    frame.insert("A", rgba_slice(&first->a, origin, width_, 1, 1.0));
    file_.setFrameBuffer(frame);
    file_.readPixels(static_cast<int>(r));

    if (!chroma_) {
      for (int i = 0; i < width_; ++i) first[i].r = first[i].b = 0;
    }
    Imf::Rgba* out = row(y);
    if (r & 1) {
      std::copy_n(first, width_, out);
      return;
    }
    // The filter reaches past both ends of the row: repeat the end samples.
    const auto width = static_cast<std::size_t>(width_);
    for (std::size_t i = 0; i < kN2; ++i) {
      scratch_[i] = scratch_[kN2];
      scratch_[width + kN2 + i] = scratch_[width + kN2 - 2];
    }
    Imf::RgbaYca::reconstructChromaHoriz(width_, scratch_.data(), out);
  }

  Imf::InputFile& file_;
  Image& image_;
  bool chroma_;
  bool alpha_;
  int width_;
  int x_min_, y_min_, y_max_;
  long long current_;
  Imath::V3f yw_;
  std::vector<Imf::Rgba> scratch_;  // one row as read, padded on both sides; also the output row
  std::vector<Imf::Rgba> rows_;     // kRows rows by position, chroma filled in along the row
  std::vector<Imf::Rgba> rgb_;      // the output row and its neighbours in RGB
};

Decoded read_pixels(Imf::InputFile& file) {
  const Imath::Box2i window = file.header().dataWindow();
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatExr));
  const Imf::ChannelList& channels = file.header().channels();
  const auto has = [&channels](const char* name) { return channels.findChannel(name) != nullptr; };
  const bool alpha = has("A");
  const bool chroma = has("RY") || has("BY");
  const bool luminance = has("Y") || chroma;
  // The conversion from luminance keeps kRows + 4 rows of half-float RGBA
  // pixels besides the image.
  if (luminance && !within_limit(static_cast<std::uint64_t>(width), LuminanceChroma::kRows + 4, sizeof(Imf::Rgba))) {
    return std::unexpected(too_large(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
  }
  auto image = new_image(msg::kFormatExr, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                         alpha ? PixelType::RgbaF32 : PixelType::RgbF32);
  if (!image) return image;
  if (luminance) {
    LuminanceChroma(file, *image, chroma, alpha).read();
  } else {
    read_rgb(file, *image, alpha);
  }
  return image;
}

Decoded read_pixels(Source& in, const FirstPart& part) {
  in.seek(0);
  SourceStream stream(in);
  Imf::InputFile file(stream, 0);
  // Deep data's chunks were checked before the library read any.
  std::optional<ChunkCheck> chunks;
  if (!part.deep) stream.check_chunks(chunks.emplace(file.header(), part));
  try {
    return read_pixels(file);
  } catch (const std::exception&) {
    if (stream.found_short()) return std::unexpected(truncated());
    throw;
  }
}

}  // namespace

Decoded decode_exr(Source& in) {
  static std::once_flag limits;
  // Make the library's own header check refuse what the limit would refuse
  // anyway, and bound the tile buffers it allocates.
  std::call_once(limits, [] {
    constexpr int kMaxSide = static_cast<int>(kMaxImageBytes / (3 * sizeof(float)));
    Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
    Imf::Header::setMaxTileSize(4096, 4096);
  });

  auto window = read_first_part(in);
  if (!window) return std::unexpected(window.error());
  if (window->width <= 0 || window->height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatExr));
  if (!within_limit(static_cast<std::uint64_t>(window->width), static_cast<std::uint64_t>(window->height),
                    3 * sizeof(float))) {
    return std::unexpected(
        too_large(static_cast<std::uint64_t>(window->width), static_cast<std::uint64_t>(window->height)));
  }
  // The library reads a flat image a chunk at a time, into buffers of a
  // whole chunk of every channel the file has, however few rows the image
  // has or however small it is beside its tiles: they must fit the limit
  // too.
  const std::uint64_t chunk_columns = window->tiled ? window->tile_width : static_cast<std::uint64_t>(window->width);
  const std::uint64_t chunk_rows = window->tiled ? window->tile_height : lines_in_chunk(window->compression);
  if (!window->deep && !within_limit(chunk_columns, chunk_rows, window->pixel_bytes)) {
    return std::unexpected(
        too_large(static_cast<std::uint64_t>(window->width), static_cast<std::uint64_t>(window->height)));
  }
  if (window->deep) {
    auto chunks = check_deep_chunks(in, *window);
    if (!chunks) return std::unexpected(chunks.error());
  }
  try {
    return read_pixels(in, *window);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace vantorel::formats
