// The TIFF decoder reaches a directory by a seek, wherever it lies, and
// reads each strip whole by its byte count: a count past the end of the
// file is cut short, and one smaller than its rows need fails even when the
// bytes after it are in the file. Entry values the file holds are read
// whatever their size.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

using namespace reading;
using ::testing::HasSubstr;

TEST(TiffDecoder, ADirectoryAtTheEndOfAHugeFileIsReachedByASeek) {
  // The only directory sits at the end of 1.5 GB and declares an image over
  // the limit: one seek there, and nothing before it is read.
  constexpr std::uint64_t kLength = std::uint64_t{3} << 29;
  constexpr auto kDirectoryAt = static_cast<std::uint32_t>(kLength - 256);
  fixtures::TempDir dir;
  const auto path = write_sparse(dir.path() / "end.tif", tiff_header(kDirectoryAt), kLength, kDirectoryAt,
                                 tiff_directory(grey_tiff_entries(100000, 100000, 1, 8, 4000000000u)));
  const ReadCounter reads;
  auto image = decode_image(path);
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
  EXPECT_LT(reads.bytes(), kFewBytes) << image.error();
}

TEST(TiffDecoder, AStripPastTheEndOfTheFileIsCutShort) {
  // Uncompressed and PackBits data both go through libtiff's strip buffer,
  // which must not take a declared count of 4 GB at once.
  for (const std::uint32_t compression : {1u, 32773u}) {
    for (const std::uint32_t declared : {4096u, 4000000000u}) {
      SCOPED_TRACE(testing::Message() << "compression " << compression << ", " << declared << " bytes");
      const Bytes entries = tiff_directory(grey_tiff_entries(64, 64, compression, 8 + 2 + 9 * 12 + 4, declared));
      auto image = decode_image_bytes("tif", tiff_header(8) + entries + Bytes(100, 0x11));
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), "truncated TIFF data");
    }
  }
}

TEST(TiffDecoder, AStripCountSmallerThanItsRowsNeedFails) {
  // Uncompressed, two strips of two rows whose pixels follow one another:
  // the second count of 8 reads them all; a smaller one fails even though
  // the bytes after the strip are in the file.
  for (const std::uint32_t second : {8u, 3u, 0u}) {
    SCOPED_TRACE(second);
    constexpr std::uint32_t kArraysAt = 8 + 2 + 9 * 12 + 4, kPixelsAt = kArraysAt + 16;
    auto entries = grey_tiff_entries(4, 4, 1, kArraysAt, kArraysAt + 8);
    entries[5][2] = entries[8][2] = 2;  // two offsets, two counts
    entries[7][3] = 2;                  // rows per strip
    Bytes file = tiff_header(8) + tiff_directory(entries);
    for (const std::uint32_t v : {kPixelsAt, kPixelsAt + 8, 8u, second}) put_le(file, v, 4);
    for (std::uint8_t v = 0; v < 16; ++v) file.push_back(v);
    auto image = decode_image_bytes("tif", file);
    if (second == 8) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(std::memcmp(image->pixels.data(), file.data() + kPixelsAt, 16), 0);
    } else {
      EXPECT_FALSE(image);
    }
  }
}

TEST(TiffDecoder, AnEntryOfATypeNoTiffDefinesIsPassedOver) {
  // Types past 18 (IFD8) name no width; whatever such an entry declares,
  // the image decodes as it does without it, in either byte order.
  constexpr std::uint32_t kPixelAt = 8 + 2 + 10 * 12 + 4;
  for (const std::uint32_t type : {19u, 0x4B4Bu, 0xFFFFu}) {
    SCOPED_TRACE(type);
    auto entries = grey_tiff_entries(1, 1, 1, kPixelAt, 1);
    entries.push_back({0x8001, type, 0xFFFFFFFF, 0x7FFFFFFF});
    const Bytes little = tiff_header(8) + tiff_directory(entries) + Bytes{0x5A};
    for (const Bytes& file : {little, tiff_turned_big_endian(little)}) {
      auto image = decode_image_bytes("tif", file);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->pixels.data()[0], 0x5A);
    }
  }
}

TEST(TiffDecoder, EntryValuesTheFileHoldsAreReadWhateverTheirSize) {
  // A description of 200 KiB, more than the decoder lets reach past the end
  // of a file, is here held by the file: the image decodes as it does
  // without it, in either byte order.
  constexpr std::uint32_t kLength = 200 << 10;
  constexpr std::uint32_t kPixelAt = 8 + 2 + 10 * 12 + 4, kTextAt = kPixelAt + 1;
  auto entries = grey_tiff_entries(1, 1, 1, kPixelAt, 1);
  entries.insert(entries.begin() + 5, {270, 2, kLength, kTextAt});
  const Bytes little = tiff_header(8) + tiff_directory(entries) + Bytes{0x5A} + Bytes(kLength - 1, 'a') + Bytes{0};
  const Bytes big = tiff_turned_big_endian(little);
  for (const Bytes& file : {little, big}) {
    SCOPED_TRACE(static_cast<char>(file[0]));
    auto image = decode_image_bytes("tif", file);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->type, PixelType::Gray8);
    EXPECT_EQ(image->pixels.data()[0], 0x5A);
  }
}

}  // namespace
}  // namespace vantorel
