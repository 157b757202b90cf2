// Our own readers (Netpbm, farbfeld, Radiance HDR, QOI, DDS, ICO) read a
// file as they decode it: a file of another kind fails on its first bytes,
// a header over the memory limit is refused before the rest of the file is
// read, and an image followed by gigabytes reads only its own bytes. The
// gigabytes are a sparse tail (ftruncate): nothing is written to disk, and
// the read observer counts what the decoder asked for.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qoi.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

using fixtures::Variant;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kTail = std::uint64_t{6} << 30;  // the sparse files' length
constexpr std::uint64_t kLittle = std::uint64_t{1} << 20;

std::atomic<std::uint64_t> bytes_read{0};

void count_reads(const std::filesystem::path&, std::uint64_t, std::size_t length) { bytes_read += length; }

// Decodes `path`, counting the bytes its decoder reads.
struct Counted {
  std::expected<Image, std::string> image;
  std::uint64_t read;
};
Counted decode_counting(const std::filesystem::path& path) {
  bytes_read = 0;
  set_read_observer_for_testing(count_reads);
  auto image = decode_image(path);
  set_read_observer_for_testing(nullptr);
  return {std::move(image), bytes_read.load()};
}

// `bytes` at the start of a file of `length` bytes, the rest a hole.
void write_sparse(const std::filesystem::path& path, const Bytes& bytes, std::uint64_t length) {
  fixtures::write_file(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

TEST(DecodeStreamOwn, AHeaderOverTheLimitIsRefusedBeforeTheRestIsRead) {
  struct Case {
    std::string_view name;
    Bytes head;
  };
  std::vector<Case> cases = {
      {"big.ff", text("farbfeld") + Bytes{0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0}},
      {"big.ppm", text("P6 100000 100000 65535\n")},
      {"big.pgm", text("P2\n# plain\n100000 100000 255\n")},
      {"big.pam", text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 2\nMAXVAL 255\nENDHDR\n")},
      {"big.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n")},
  };
  Bytes qoi = fixtures::make("qoi", PixelType::Rgba8, 4, 4);
  set_be32(qoi, 4, 100000);
  set_be32(qoi, 8, 100000);
  cases.push_back({"big.qoi", qoi});
  Bytes dds = fixtures::make("dds", PixelType::Rgba8, 4, 4, Variant::Dxt5);
  set_le32(dds, 12, 100000);  // height
  set_le32(dds, 16, 100000);  // width
  cases.push_back({"big.dds", dds});
  Bytes ico = fixtures::make("ico", PixelType::Rgba8, 4, 4, Variant::BmpEntries);
  const std::uint32_t entry = le32(ico, 6 + 16 + 12);  // the second (largest) entry's offset
  set_le32(ico, entry + 4, 100000);
  set_le32(ico, entry + 8, 200000);  // twice the height: colours and mask
  cases.push_back({"big.ico", ico});

  fixtures::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_sparse(dir.path() / c.name, c.head, kTail);
    const Counted counted = decode_counting(dir.path() / c.name);
    ASSERT_FALSE(counted.image);
    EXPECT_THAT(counted.image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
    EXPECT_LT(counted.read, kLittle);
  }
}

TEST(DecodeStreamOwn, GigabytesOfAnotherKindFailOnTheirFirstBytes) {
  // A video's first box, then nothing but zeros.
  const Bytes video = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'};
  fixtures::TempDir dir;
  for (std::string_view ext : {"ppm", "pam", "ff", "hdr", "qoi", "dds", "ico"}) {
    SCOPED_TRACE(ext);
    const auto path = dir.path() / fmt::format("clip.{}", ext);
    write_sparse(path, video, kTail);
    const Counted counted = decode_counting(path);
    ASSERT_FALSE(counted.image);
    EXPECT_LT(counted.read, kLittle);
  }
}

TEST(DecodeStreamOwn, AnImageFollowedByGigabytesReadsOnlyItsOwnBytes) {
  struct Case {
    std::string_view format;
    PixelType type;
    Variant variant;
  };
  const Case cases[] = {
      {"ppm", PixelType::Rgb16, Variant::Plain}, {"pgm", PixelType::Gray16, Variant::Ascii},
      {"pbm", PixelType::Gray8, Variant::Plain}, {"pam", PixelType::GrayA8, Variant::Plain},
      {"ff", PixelType::Rgba16, Variant::Plain}, {"hdr", PixelType::RgbF32, Variant::Plain},
      {"qoi", PixelType::Rgba8, Variant::Plain}, {"dds", PixelType::Rgb8, Variant::Dxt1},
      {"dds", PixelType::Rgb8, Variant::Plain},  {"ico", PixelType::Rgba8, Variant::BmpEntries},
      {"ico", PixelType::Rgba8, Variant::Plain},
  };
  fixtures::TempDir dir;
  for (const auto& c : cases) {
    const Bytes bytes = fixtures::make(c.format, c.type, 40, 9, c.variant);
    SCOPED_TRACE(fixtures::describe({c.format, c.type, c.variant, c.type, true}));
    auto expected = decode_image_bytes(c.format, bytes);
    ASSERT_TRUE(expected) << expected.error();
    const auto path = dir.path() / fmt::format("tail.{}", c.format);
    write_sparse(path, bytes, kTail);
    const Counted counted = decode_counting(path);
    ASSERT_TRUE(counted.image) << counted.image.error();
    EXPECT_TRUE(same_pixels(*counted.image, *expected));
    EXPECT_LT(counted.read, kLittle);
  }
}

// The icon's largest entry lies at the end of a file of gigabytes: the
// decoder follows the directory's offset there instead of reading what
// lies before it.
TEST(DecodeStreamOwn, AnIconEntryAtTheEndOfAHugeFileIsReadWhereItIs) {
  constexpr std::uint32_t kFar = 0xF0000000;  // 3.75 GiB
  fixtures::TempDir dir;
  for (const Variant variant : {Variant::BmpEntries, Variant::Plain}) {
    SCOPED_TRACE(variant == Variant::Plain ? "PNG entry" : "BMP entry");
    Bytes bytes = fixtures::make("ico", PixelType::Rgba8, 40, 9, variant);
    auto expected = decode_image_bytes("ico", bytes);
    ASSERT_TRUE(expected) << expected.error();
    const std::size_t at = le32(bytes, 6 + 16 + 12), size = le32(bytes, 6 + 16 + 8);
    const Bytes entry(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    bytes.resize(at);
    set_le32(bytes, 6 + 16 + 12, kFar);
    const auto path = dir.path() / "far.ico";
    write_sparse(path, bytes, kTail);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, entry.data(), entry.size(), kFar), static_cast<ssize_t>(entry.size()));
    ::close(fd);

    const Counted counted = decode_counting(path);
    ASSERT_TRUE(counted.image) << counted.image.error();
    EXPECT_TRUE(same_pixels(*counted.image, *expected));
    EXPECT_LT(counted.read, kLittle);

    // An entry said to reach past the end of the file is cut short.
    ASSERT_EQ(::truncate(path.c_str(), kFar + size - 1), 0);
    auto cut = decode_image(path);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "truncated ICO data");
  }
}

// Our QOI reader gives exactly qoi.h's pixels: over chunk streams of every
// kind with random values (including alpha changes in three-channel files,
// which still count in the colour index, and runs past the last pixel).
TEST(DecodeStreamOwn, QoiPixelsAreQoiHsPixels) {
  std::mt19937 random(7);
  const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  for (int round = 0; round < 200; ++round) {
    const auto width = static_cast<std::uint32_t>(1 + random() % 40);
    const auto height = static_cast<std::uint32_t>(1 + random() % 20);
    const std::uint8_t channels = round % 2 ? 4 : 3;
    Bytes file = text("qoif") + Bytes(8, 0) + Bytes{channels, 0};
    set_be32(file, 4, width);
    set_be32(file, 8, height);
    for (std::uint64_t covered = 0; covered < std::uint64_t{width} * height;) {
      switch (random() % 6) {
        case 0: file.insert(file.end(), {0xFE, byte(), byte(), byte()}); break;
        case 1: file.insert(file.end(), {0xFF, byte(), byte(), byte(), byte()}); break;
        case 2: file.push_back(byte() & 0x3F); break;           // index
        case 3: file.push_back(0x40 | (byte() & 0x3F)); break;  // diff
        case 4: file.insert(file.end(), {static_cast<std::uint8_t>(0x80 | (byte() & 0x3F)), byte()}); break;
        default: {
          const auto run = static_cast<std::uint8_t>(random() % 62);
          file.push_back(0xC0 | run);
          covered += run;
        }
      }
      ++covered;
    }
    file = file + Bytes{0, 0, 0, 0, 0, 0, 0, 1};

    auto ours = decode_image_bytes("qoi", file);
    ASSERT_TRUE(ours) << ours.error();
    qoi_desc desc{};
    void* theirs = qoi_decode(file.data(), static_cast<int>(file.size()), &desc, channels);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(std::memcmp(ours->pixels.data(), theirs, ours->pixels.size()), 0) << "round " << round;
    std::free(theirs);
  }
}

}  // namespace
}  // namespace vantorel
