// TIFF through libtiff, first directory only, read from the Source as
// libtiff asks for it.
//
// Grey and RGB images of 8 or 16 bits (with one alpha sample or none, in
// strips or tiles, chunky or planar) are read sample for sample, so 16-bit
// stays 16-bit. Everything else libtiff can render (palette, bilevel,
// 2/4-bit, YCbCr, CMYK, CIE Lab, old-style JPEG) goes through its RGBA
// interface as 8-bit. Rows come in stored order: the Orientation tag is not
// applied, like EXIF orientation elsewhere.
//
// The file is never mapped: libtiff reads and seeks through the Source, so a
// directory at the end of a large file costs a seek, and a size the limit
// refuses is refused after the header and the directory alone. Strips and
// tiles are read when their pixels are; libtiff grows its buffer for one as
// the bytes actually arrive, so a byte count that points past the end of
// the file fails on the missing bytes rather than reserving the count.
//
// libtiff reads the values of a directory entry (a text, a colour profile,
// an array of counts) into memory it grows in steps of 1 MiB, then 10 MiB,
// 100 MiB and 1000 MiB, reserving each step before it reads it: an entry
// declaring more values than the file holds would cost a megabyte in a file
// of a hundred bytes, and up to ten times what a larger file holds. So the
// first directory is walked before libtiff sees it, deciding as libtiff
// does which entries it reads values of and how many: where those values
// reach past the end of the file by more than a small piece, the file is
// refused as cut short, which is what libtiff's failed read says anyway.
// An entry libtiff passes over may declare anything, as it may for
// libtiff: a tag of one value declaring many, a codec's tables in a file of
// another, a tag's second entry, offsets past the number of strips.
#include <tiffio.h>

#include <algorithm>
#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

struct TiffSource {
  Source& in;
  // libtiff asked for bytes past the end of the file.
  bool short_read = false;
  // A tag's data lies past the end of the file (see on_warning).
  bool cut_short = false;
  // libtiff reported a read that failed.
  bool read_failed = false;
  char error[200] = {};
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  const std::size_t got = src->in.read(out, static_cast<std::size_t>(size));
  if (got < static_cast<std::size_t>(size)) src->short_read = true;
  return static_cast<tmsize_t>(got);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = src->in.tell();
  else if (whence == SEEK_END) base = src->in.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  src->in.seek(base + offset);
  return base + offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->in.size(); }

// No mapping: libtiff reads strips and tiles through on_read.
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// libtiff's words for a read or seek that failed: what the file points to
// lies past its end.
bool is_read_failure(std::string_view error) {
  for (const std::string_view words :
       {"Cannot read TIFF header", "Can not read TIFF directory", "Read error", "Seek error", "IO error"}) {
    if (error.find(words) != std::string_view::npos) return true;
  }
  return false;
}

// Keeps the first error; any that says a read failed marks the file as cut
// short.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* src = static_cast<TiffSource*>(user);
  char text[sizeof src->error];
  std::vsnprintf(text, sizeof text, format, args);
  if (src->error[0] == 0) std::memcpy(src->error, text, sizeof text);
  if (is_read_failure(text)) src->read_failed = true;
  return 1;  // handled: nothing reaches libtiff's global handler
}

// Warnings are dropped, except that a tag whose data lies past the end of
// the file marks the file as cut short: libtiff would ignore the tag and go
// on (an 8-bit palette image without its colour map turns into grey).
int on_warning(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::strncmp(text, "IO error", 8) == 0) static_cast<TiffSource*>(user)->cut_short = true;
  return 1;
}

// How far an entry's values may reach past the end of the file and still
// be left to libtiff: what it then reserves is at most this, and it
// reports the missing bytes itself.
constexpr std::uint64_t kSmallValue = std::uint64_t{64} << 10;

// The most entries libtiff reads in a directory; it refuses one declaring
// more.
constexpr std::uint64_t kMostEntries = 4096;

// The most bytes libtiff reads for one entry, counted in the file's type
// and in the one it stores: it reads nothing of an entry declaring more.
constexpr std::uint64_t kMostEntryBytes = 0x7FFFFFFF;

// `bytes` bytes (2, 4 or 8) at `p` in the file's byte order.
std::uint64_t load(const std::uint8_t* p, std::size_t bytes, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[big_endian ? i : bytes - 1 - i];
  return v;
}

// The bytes of one value of `type`; none for a type no TIFF defines, of
// whose entries libtiff reads nothing.
std::uint64_t type_width(std::uint16_t type) {
  if (type == 0 || type > TIFF_IFD8) return 0;
  return static_cast<std::uint64_t>(std::max(TIFFDataWidth(static_cast<TIFFDataType>(type)), 0));
}

// A type's bit in Reader::types; none for a type past those TIFF defines.
constexpr std::uint32_t type_bit(std::uint16_t type) { return type <= TIFF_IFD8 ? std::uint32_t{1} << type : 0; }

// One of libtiff's readers of entry values (TIFFReadDirEntry*Array): the
// types it takes, a bit each (it refuses any other before reading), and
// the size of a value as it stores it.
struct Reader {
  std::uint32_t types;
  std::uint64_t size;
};
constexpr std::uint32_t kIntegerTypes = type_bit(TIFF_BYTE) | type_bit(TIFF_SBYTE) | type_bit(TIFF_SHORT) |
                                        type_bit(TIFF_SSHORT) | type_bit(TIFF_LONG) | type_bit(TIFF_SLONG) |
                                        type_bit(TIFF_LONG8) | type_bit(TIFF_SLONG8);
constexpr std::uint32_t kRealTypes =
    type_bit(TIFF_RATIONAL) | type_bit(TIFF_SRATIONAL) | type_bit(TIFF_FLOAT) | type_bit(TIFF_DOUBLE);
constexpr Reader kBytes{kIntegerTypes | type_bit(TIFF_ASCII) | type_bit(TIFF_UNDEFINED), 1};
constexpr Reader kShorts{kIntegerTypes, 2};
constexpr Reader kLongs{kIntegerTypes, 4};
constexpr Reader kLong8s{kIntegerTypes, 8};
constexpr Reader kFloats{kIntegerTypes | kRealTypes, 4};
constexpr Reader kDoubles{kIntegerTypes | kRealTypes, 8};
constexpr Reader kIfds{type_bit(TIFF_LONG) | type_bit(TIFF_LONG8) | type_bit(TIFF_IFD) | type_bit(TIFF_IFD8), 8};

// The tags libtiff 4.5.0 knows (its own table in tif_dirinfo.c and the
// codecs'), by how many values of an entry it reads. The tags it reads by
// rules of their own (bits and formats per sample, strips and tiles,
// colour tables) are in values_within_file. Of a tag it does not know,
// libtiff reads every value, by the reader of the entry's own type.
//
// One value, a pair, or a fixed count of at most 16: libtiff reads that
// many or none, whatever the entry declares.
constexpr std::uint16_t kFewValues[] = {
    254, 256, 257, 262, 263, 264, 265, 266, 274, 277, 278, 282, 283, 284, 286, 287, 296, 297, 318, 319, 321, 322, 323,
    332, 334, 336, 344, 345, 346, 400, 401, 402, 403, 404, 405, 435, 529, 530, 531, 532, 32995, 32997, 32998, 33300,
    33301, 33304, 33305, 33306, 33421, 34665, 34732, 34853, 34908, 34910, 37439, 40965, 50706, 50707, 50711, 50713,
    50718, 50719, 50720, 50729, 50730, 50731, 50732, 50733, 50734, 50736, 50737, 50738, 50739, 50741, 50778, 50779,
    50780, 50781, 50829,
    // the codecs': predictor, old JPEG's stream and process, fax options
    317, 512, 513, 514, 515, 292, 293, 326, 327, 328};
// Never read (FIELD_IGNORE).
constexpr std::uint16_t kPassedOver[] = {255, 288, 289, 290, 291, 300};
struct KnownTag {
  std::uint16_t tag;
  Reader reader;
};
// Texts and blocks: every value, however many.
constexpr KnownTag kAllValues[] = {{269, kBytes},
                                   {270, kBytes},
                                   {271, kBytes},
                                   {272, kBytes},
                                   {285, kBytes},
                                   {305, kBytes},
                                   {306, kBytes},
                                   {315, kBytes},
                                   {316, kBytes},
                                   {337, kBytes},
                                   {343, kBytes},
                                   {700, kBytes},
                                   {33302, kBytes},
                                   {33303, kBytes},
                                   {33432, kBytes},
                                   {33723, kBytes},
                                   {34377, kBytes},
                                   {34675, kBytes},
                                   {34909, kBytes},
                                   {34911, kBytes},
                                   {37724, kBytes},
                                   {50708, kBytes},
                                   {50735, kBytes},
                                   // the codecs': JPEG tables, old JPEG's table offsets, LERC's parameters
                                   {347, kBytes},
                                   {519, kLong8s},
                                   {520, kLong8s},
                                   {521, kLong8s},
                                   {50674, kLongs}};
// Arrays with a 16-bit count: every value when there are at most 65535,
// none when there are more.
constexpr KnownTag kUpTo65535Values[] = {
    {330, kIfds},     {333, kBytes},    {338, kShorts},   {433, kFloats},   {434, kShorts},   {559, kLongs},
    {33422, kBytes},  {50709, kBytes},  {50710, kBytes},  {50712, kShorts}, {50714, kFloats}, {50715, kFloats},
    {50716, kFloats}, {50717, kLongs},  {50721, kFloats}, {50722, kFloats}, {50723, kFloats}, {50724, kFloats},
    {50725, kFloats}, {50726, kFloats}, {50727, kFloats}, {50728, kFloats}, {50740, kBytes},  {50827, kBytes},
    {50828, kBytes},  {50830, kLongs},  {50831, kBytes},  {50832, kFloats}, {50833, kBytes},  {50834, kFloats}};

// Whether libtiff reads `tag` in a file of `compression`: it ignores a
// codec's tags unless the file is of that codec and this libtiff has it
// (_TIFFCheckFieldIsValidForCodec).
bool codec_reads(std::uint16_t tag, std::uint64_t compression) {
  const auto of = [compression](std::initializer_list<std::uint64_t> schemes) {
    return std::ranges::find(schemes, compression) != schemes.end();
  };
  bool ours = true;
  switch (tag) {
    case TIFFTAG_PREDICTOR:
      ours = of({COMPRESSION_LZW, COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PIXARLOG,
                 COMPRESSION_LZMA, COMPRESSION_ZSTD});
      break;
    case TIFFTAG_JPEGTABLES: ours = of({COMPRESSION_JPEG}); break;
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case TIFFTAG_JPEGQTABLES:
    case TIFFTAG_JPEGDCTABLES:
    case TIFFTAG_JPEGACTABLES:
    case TIFFTAG_JPEGPROC:
    case TIFFTAG_JPEGRESTARTINTERVAL: ours = of({COMPRESSION_OJPEG}); break;
    case TIFFTAG_BADFAXLINES:
    case TIFFTAG_CLEANFAXDATA:
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
      ours = of({COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4});
      break;
    case TIFFTAG_GROUP3OPTIONS: ours = of({COMPRESSION_CCITTFAX3}); break;
    case TIFFTAG_GROUP4OPTIONS: ours = of({COMPRESSION_CCITTFAX4}); break;
    case TIFFTAG_LERC_PARAMETERS: ours = of({COMPRESSION_LERC}); break;
    default: return true;
  }
  return ours && TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression));
}

// The first directory: its entries as they stand, in their order.
struct Directory {
  struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint64_t count = 0;
    std::uint8_t field[8] = {};  // the values when they fit, else their offset
    bool repeated = false;       // a tag met before in the directory: libtiff ignores it
  };
  bool big_endian = false;
  std::size_t word = 4;  // the size of a count and of a value field: 4, or 8 in a BigTIFF
  std::vector<Entry> entries;

  std::uint64_t offset(const Entry& e) const { return load(e.field, word, big_endian); }
};

// The first directory, or none where libtiff cannot read one: a header or
// directory cut short, or more than kMostEntries entries.
std::optional<Directory> read_first_directory(Source& in) {
  std::uint8_t header[16];
  if (!in.read_exact(header, 8)) return std::nullopt;
  Directory d;
  d.big_endian = header[0] == 'M';
  const std::uint64_t version = load(header + 2, 2, d.big_endian);
  if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M') || (version != 42 && version != 43)) {
    return std::nullopt;
  }
  const bool big = version == 43;
  d.word = big ? 8 : 4;
  if (big && !in.read_exact(header + 8, 8)) return std::nullopt;
  in.seek(big ? load(header + 8, 8, d.big_endian) : load(header + 4, 4, d.big_endian));

  // Classic: a 2-byte count, entries of 12 bytes (tag, type, a 4-byte count
  // and a 4-byte value or offset); BigTIFF: 8, 20, and 8-byte counts and
  // offsets.
  std::uint8_t raw[20];
  const std::size_t entry_bytes = 4 + 2 * d.word;
  if (!in.read_exact(raw, big ? 8 : 2)) return std::nullopt;
  const std::uint64_t count = load(raw, big ? 8 : 2, d.big_endian);
  if (count > kMostEntries) return std::nullopt;
  d.entries.reserve(std::min(count, (in.size() - std::min(in.tell(), in.size())) / entry_bytes));
  std::bitset<65536> seen;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!in.read_exact(raw, entry_bytes)) return std::nullopt;
    Directory::Entry& e = d.entries.emplace_back();
    e.tag = static_cast<std::uint16_t>(load(raw, 2, d.big_endian));
    e.type = static_cast<std::uint16_t>(load(raw + 2, 2, d.big_endian));
    e.count = load(raw + 4, d.word, d.big_endian);
    std::memcpy(e.field, raw + 4 + d.word, d.word);
    e.repeated = seen[e.tag];
    seen[e.tag] = true;
  }
  return d;
}

// The first value of an entry of integers, from the entry itself or from
// where it points; 0 when it has none. Where those bytes are missing
// libtiff stops reading the directory, before the entries the value
// decides on, so a value found here is the one libtiff goes on with.
std::uint64_t first_value(Source& in, const Directory& d, const Directory::Entry& e) {
  const std::uint64_t width = type_width(e.type);
  if (width == 0 || e.count == 0 || !(kIntegerTypes & type_bit(e.type))) return 0;
  if (e.count <= d.word / width) return load(e.field, width, d.big_endian);
  std::uint8_t value[8];
  in.seek(d.offset(e));
  return in.read_exact(value, width) ? load(value, width, d.big_endian) : 0;
}

// Whether the first `n` values of `e`, read by `reader`, lie within the
// file but for kSmallValue bytes; true too where libtiff reads none: a
// type the reader refuses, or more bytes than it reads of any entry.
// Values that fit in the entry itself are far fewer than kSmallValue.
bool values_held(const Directory& d, std::uint64_t file_size, const Directory::Entry& e, std::uint64_t n,
                 const Reader& reader) {
  const std::uint64_t width = type_width(e.type);
  if (n == 0 || width == 0 || !(reader.types & type_bit(e.type))) return true;
  if (n > kMostEntryBytes / std::max(width, reader.size)) return true;
  const std::uint64_t offset = d.offset(e);
  const std::uint64_t held = offset < file_size ? file_size - offset : 0;
  return n * width <= held + kSmallValue;
}

// Whether the values libtiff will read of the first directory's entries
// lie within the file, or lack no more than kSmallValue bytes. This
// follows TIFFReadDirectory: which entries it reads values of, and how
// many of each; an entry it passes over may declare anything. A header or
// directory that cannot be read passes: libtiff reports it.
bool values_within_file(Source& in) {
  const auto read = read_first_directory(in);
  if (!read) return true;
  const Directory& d = *read;

  // What decides the rest, as libtiff takes it before the rest: the
  // samples per pixel, the compression, the sizes of the image and of its
  // strips or tiles. Old JPEG without a sample count may have 3.
  const auto find = [&](std::uint16_t tag) { return std::ranges::find(d.entries, tag, &Directory::Entry::tag); };
  const auto value_of = [&](std::uint16_t tag, std::uint64_t absent) {
    const auto e = find(tag);
    return e == d.entries.end() ? absent : first_value(in, d, *e);
  };
  const std::uint64_t compression = value_of(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const std::uint64_t samples = value_of(TIFFTAG_SAMPLESPERPIXEL, compression == COMPRESSION_OJPEG ? 3 : 1);

  // The number of strips or tiles (TIFFNumberOfStrips, TIFFNumberOfTiles),
  // held at 32 bits: past them libtiff finds none and stops.
  static constexpr std::uint64_t kMost = 0xFFFFFFFF;
  const auto times = [](std::uint64_t a, std::uint64_t b) {
    return std::min(std::min(a, kMost) * std::min(b, kMost), kMost);
  };
  const auto pieces = [&](std::uint16_t size_tag, std::uint16_t step_tag, std::uint64_t absent) -> std::uint64_t {
    const std::uint64_t size = std::min(value_of(size_tag, 1), kMost);
    const std::uint64_t step = std::min(value_of(step_tag, absent), kMost);
    return step == 0 ? 0 : size / step + (size % step != 0);
  };
  std::uint64_t chunks = 1;
  if (find(TIFFTAG_TILEWIDTH) != d.entries.end() || find(TIFFTAG_TILELENGTH) != d.entries.end()) {
    // A tile side the directory lacks is the strips', where RowsPerStrip
    // comes first and sets them; else none, and libtiff stops.
    const bool strips = find(TIFFTAG_ROWSPERSTRIP) != d.entries.end();
    const std::uint64_t across =
        pieces(TIFFTAG_IMAGEWIDTH, TIFFTAG_TILEWIDTH, strips ? value_of(TIFFTAG_IMAGEWIDTH, 0) : 0);
    const std::uint64_t down = pieces(TIFFTAG_IMAGELENGTH, TIFFTAG_TILELENGTH, value_of(TIFFTAG_ROWSPERSTRIP, 0));
    chunks = times(times(across, down), pieces(TIFFTAG_IMAGEDEPTH, TIFFTAG_TILEDEPTH, 1));
  } else if (value_of(TIFFTAG_ROWSPERSTRIP, kMost) != kMost) {
    chunks = pieces(TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP, kMost);
  }
  if (value_of(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE) chunks = times(chunks, samples);

  const std::uint64_t file_size = in.size();
  std::optional<std::uint64_t> bits;  // once BitsPerSample is read, in the directory's order
  const Directory::Entry* offsets = nullptr;
  const Directory::Entry* byte_counts = nullptr;
  for (const Directory::Entry& e : d.entries) {
    if (e.repeated || !codec_reads(e.tag, compression) ||
        std::ranges::find(kFewValues, e.tag) != std::end(kFewValues) ||
        std::ranges::find(kPassedOver, e.tag) != std::end(kPassedOver)) {
      continue;
    }
    // An unknown tag: every value, by the reader of its own type.
    Reader reader{type_bit(e.type), e.type == TIFF_IFD ? 8 : type_width(e.type)};
    switch (e.tag) {
      case TIFFTAG_BITSPERSAMPLE: bits = first_value(in, d, e); [[fallthrough]];
      case TIFFTAG_COMPRESSION:
      case TIFFTAG_MINSAMPLEVALUE:
      case TIFFTAG_MAXSAMPLEVALUE:
      case TIFFTAG_DATATYPE:
      case TIFFTAG_SAMPLEFORMAT:
        // One value, or one per sample: then all that are there, if there
        // are as many as samples.
        if (e.count == 1 || e.count < samples) continue;
        reader = kShorts;
        break;
      case TIFFTAG_SMINSAMPLEVALUE:
      case TIFFTAG_SMAXSAMPLEVALUE:
        if (e.count != samples) continue;
        reader = kDoubles;
        break;
      case TIFFTAG_COLORMAP:
      case TIFFTAG_TRANSFERFUNCTION: {
        // Only after BitsPerSample, and only of the count its bits give:
        // three tables, or one transfer function.
        if (!bits || *bits > 24) continue;
        const std::uint64_t table = std::uint64_t{1} << *bits;
        if (e.count != 3 * table && (e.tag != TIFFTAG_TRANSFERFUNCTION || e.count != table)) continue;
        reader = kShorts;
        break;
      }
      // The last entry of either kind stands; its values are read below.
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_TILEOFFSETS: offsets = &e; continue;
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_TILEBYTECOUNTS: byte_counts = &e; continue;
      default:
        if (const auto* all = std::ranges::find(kAllValues, e.tag, &KnownTag::tag); all != std::end(kAllValues)) {
          reader = all->reader;
        } else if (const auto* some = std::ranges::find(kUpTo65535Values, e.tag, &KnownTag::tag);
                   some != std::end(kUpTo65535Values)) {
          if (e.count > 0xFFFF) continue;
          reader = some->reader;
        }
    }
    if (!values_held(d, file_size, e, e.count, reader)) return false;
  }
  // The offsets and byte counts of the strips or tiles, no more of them
  // than there are strips or tiles (TIFFFetchStripThing).
  for (const Directory::Entry* e : {offsets, byte_counts}) {
    if (e && !values_held(d, file_size, *e, std::min(e->count, chunks), kLong8s)) return false;
  }
  return true;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// That the file is cut short, or the first error libtiff reported.
std::string failure(const TiffSource& src) {
  if (src.cut_short || src.read_failed || (src.error[0] == 0 && src.short_read)) {
    return msg::fill(msg::kTruncatedData, msg::kFormatTiff);
  }
  if (src.error[0]) return src.error;
  return msg::fill(msg::kInvalidData, msg::kFormatTiff);
}

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t extra_count = 0;
  const std::uint16_t* extra_types = nullptr;
};

// The pixel type of the sample-for-sample path, or none when the layout
// needs libtiff's RGBA interface.
std::optional<PixelType> direct_type(const Layout& l) {
  if (l.format != SAMPLEFORMAT_UINT || (l.bits != 8 && l.bits != 16)) return std::nullopt;
  const bool wide = l.bits == 16;
  const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (gray && l.samples == 1) return wide ? PixelType::Gray16 : PixelType::Gray8;
  if (gray && l.samples == 2 && l.extra_count == 1) return wide ? PixelType::GrayA16 : PixelType::GrayA8;
  if (l.photometric == PHOTOMETRIC_RGB && l.samples == 3) return wide ? PixelType::Rgb16 : PixelType::Rgb8;
  if (l.photometric == PHOTOMETRIC_RGB && l.samples == 4 && l.extra_count == 1) {
    return wide ? PixelType::Rgba16 : PixelType::Rgba8;
  }
  return std::nullopt;
}

// Copies `rows` rows of one chunk (a strip or a tile) into the image. A
// chunk holds all samples interleaved (`plane` < 0) or one sample plane.
void place_chunk(Image& image, const std::uint8_t* chunk, std::size_t chunk_stride, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t columns, std::uint32_t rows, int plane) {
  const std::size_t bpp = bytes_per_pixel(image.type);
  const std::size_t sample = bytes_per_channel(image.type);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* out = image.pixels.data() + std::size_t(y0 + r) * image.stride() + std::size_t(x0) * bpp;
    const std::uint8_t* in = chunk + std::size_t(r) * chunk_stride;
    if (plane < 0) {
      std::memcpy(out, in, std::size_t(columns) * bpp);
      continue;
    }
    out += std::size_t(plane) * sample;
    for (std::uint32_t c = 0; c < columns; ++c, out += bpp, in += sample) std::memcpy(out, in, sample);
  }
}

std::expected<void, std::string> read_strips(TIFF* tif, const TiffSource& src, Image& image, bool planar) {
  std::uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, image.height);
  const std::uint32_t strips_per_plane = (image.height - 1) / rows_per_strip + 1;
  const int planes = planar ? static_cast<int>(channel_count(image.type)) : 1;
  const std::size_t sample = bytes_per_channel(image.type);
  const std::size_t chunk_stride = planar ? std::size_t{image.width} * sample : image.stride();
  if (TIFFNumberOfStrips(tif) < strips_per_plane * static_cast<std::uint32_t>(planes)) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }

  PixelBuffer scratch;  // one strip of one plane, when planar
  if (planar) {
    auto buffer = PixelBuffer::allocate(chunk_stride * rows_per_strip);
    if (!buffer) return std::unexpected(buffer.error());
    scratch = std::move(*buffer);
  }
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t s = 0; s < strips_per_plane; ++s) {
      const std::uint32_t y = s * rows_per_strip;
      const std::uint32_t rows = std::min(rows_per_strip, image.height - y);
      const std::size_t want = chunk_stride * rows;
      std::uint8_t* target = planar ? scratch.data() : image.pixels.data() + std::size_t(y) * image.stride();
      // The whole strip (no size given): libtiff then reads it by its byte
      // count and checks that count against what the rows need, as it does
      // for a compressed strip. Given a size, it would read uncompressed
      // rows straight from the strip's offset whatever the count says.
      if (TIFFVStripSize(tif, rows) != static_cast<tmsize_t>(want)) {
        return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
      }
      const tmsize_t got = TIFFReadEncodedStrip(tif, s + std::uint32_t(plane) * strips_per_plane, target, -1);
      if (got < 0 || static_cast<std::size_t>(got) < want) return std::unexpected(failure(src));
      if (planar) place_chunk(image, scratch.data(), chunk_stride, 0, y, image.width, rows, plane);
    }
  }
  return {};
}

std::expected<void, std::string> read_tiles(TIFF* tif, const TiffSource& src, Image& image, bool planar) {
  std::uint32_t tile_width = 0, tile_height = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) ||
      tile_width == 0 || tile_height == 0) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }
  const tmsize_t tile_size = TIFFTileSize(tif);
  const std::size_t sample = bytes_per_channel(image.type);
  const std::size_t tile_stride = std::size_t{tile_width} * (planar ? sample : bytes_per_pixel(image.type));
  if (tile_size <= 0 || !within_limit(tile_width, tile_height, planar ? sample : bytes_per_pixel(image.type)) ||
      static_cast<std::size_t>(tile_size) < tile_stride * tile_height) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }
  auto buffer = PixelBuffer::allocate(static_cast<std::size_t>(tile_size));
  if (!buffer) return std::unexpected(buffer.error());
  const int planes = planar ? static_cast<int>(channel_count(image.type)) : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < image.height; y += tile_height) {
      for (std::uint32_t x = 0; x < image.width; x += tile_width) {
        const tmsize_t got = TIFFReadTile(tif, buffer->data(), x, y, 0, static_cast<std::uint16_t>(plane));
        if (got < tile_size) return std::unexpected(failure(src));
        place_chunk(image, buffer->data(), tile_stride, x, y, std::min(tile_width, image.width - x),
                    std::min(tile_height, image.height - y), planar ? plane : -1);
        if (image.width - x <= tile_width) break;
      }
      if (image.height - y <= tile_height) break;
    }
  }
  return {};
}

// Grey stored white-is-zero becomes black-is-zero; premultiplied alpha
// becomes straight.
void normalise(Image& image, const Layout& l) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const unsigned channels = channel_count(image.type);
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    if (bytes_per_channel(image.type) == 1) {
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t& v = image.pixels.data()[i * channels];
        v = static_cast<std::uint8_t>(255 - v);
      }
    } else {
      auto* p = reinterpret_cast<std::uint16_t*>(image.pixels.data());
      for (std::size_t i = 0; i < pixels; ++i) p[i * channels] = static_cast<std::uint16_t>(65535 - p[i * channels]);
    }
  }
  if (l.extra_count != 1 || !l.extra_types || l.extra_types[0] != EXTRASAMPLE_ASSOCALPHA) return;
  const unsigned colours = channels - 1;
  if (bytes_per_channel(image.type) == 1) {
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
      const unsigned a = p[colours];
      for (unsigned c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  } else {
    auto* p = reinterpret_cast<std::uint16_t*>(image.pixels.data());
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
      const std::uint64_t a = p[colours];
      for (unsigned c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, (p[c] * 65535ull + a / 2) / a));
      }
    }
  }
}

// Anything else libtiff can render, as 8-bit RGB or RGBA.
Decoded read_rgba(TIFF* tif, const TiffSource& src, const Layout& l) {
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tif, reason)) return std::unexpected(std::string(reason));
  const bool alpha = l.extra_count > 0;
  if (!within_limit(l.width, l.height, 4)) return std::unexpected(too_large(l.width, l.height));
  auto image = new_image(msg::kFormatTiff, l.width, l.height, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  if (!image) return image;
  PixelBuffer raster;
  if (alpha) {
    raster = std::move(image->pixels);
  } else {
    auto buffer = PixelBuffer::allocate(std::size_t{l.width} * l.height * 4);
    if (!buffer) return std::unexpected(buffer.error());
    raster = std::move(*buffer);
  }

  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, reason)) return std::unexpected(std::string(reason));
  // Stored row order, whatever the Orientation tag says.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  rgba.orientation = ORIENTATION_TOPLEFT;
  const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(raster.data()), l.width, l.height);
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return std::unexpected(failure(src));

  // libtiff packs each pixel as R | G << 8 | B << 16 | A << 24: RGBA bytes on
  // this little-endian target, colours premultiplied by alpha.
  const std::size_t pixels = std::size_t{l.width} * l.height;
  if (alpha) {
    unpremultiply_rgba8(raster.data(), pixels);
    image->pixels = std::move(raster);
    return image;
  }
  const std::uint8_t* in = raster.data();
  std::uint8_t* out = image->pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) std::memcpy(out, in, 3);
  return image;
}

}  // namespace

Decoded decode_tiff(Source& in) {
  static std::once_flag quiet;
  // Messages from code paths that still use the global handlers would go
  // to standard error; failures are reported through the handle's own.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  if (in.size() < 8) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));
  if (!values_within_file(in)) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));
  in.seek(0);

  TiffSource src{in};
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected(std::string(msg::kDecodeOutOfMemory));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxImageBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &src);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, on_read, on_write, on_seek, on_close,
                                                          on_size, on_map, on_unmap, options.get()));
  if (!tif) return std::unexpected(failure(src));
  if (src.cut_short) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));

  Layout l;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height)) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatTiff));
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &l.extra_count, &l.extra_types);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatTiff));
  }
  if (l.width == 0 || l.height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatTiff));

  const auto type = direct_type(l);
  if (!type) return read_rgba(tif.get(), src, l);
  auto image = new_image(msg::kFormatTiff, l.width, l.height, *type);
  if (!image) return image;
  const bool planar = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  auto read =
      TIFFIsTiled(tif.get()) ? read_tiles(tif.get(), src, *image, planar) : read_strips(tif.get(), src, *image, planar);
  if (!read) return std::unexpected(read.error());
  normalise(*image, l);
  return image;
}

}  // namespace vantorel::formats
