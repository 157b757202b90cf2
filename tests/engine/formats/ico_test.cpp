// The icon reader follows its directory's offset to the entry it decodes,
// wherever that lies in the file, instead of reading what lies before it.
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace reading;
using fixtures::Variant;

constexpr std::uint32_t kFar = 0xF0000000;  // 3.75 GiB

// Writes `icon` with its largest entry moved to kFar of a sparse file of
// gigabytes, the directory pointing there; gives the entry's size.
std::size_t write_with_entry_far(const fs::path& path, Bytes icon) {
  const std::size_t at = le32(icon, 6 + 16 + 12), size = le32(icon, 6 + 16 + 8);
  const Bytes entry(icon.begin() + static_cast<std::ptrdiff_t>(at),
                    icon.begin() + static_cast<std::ptrdiff_t>(at + size));
  icon.resize(at);
  set_le(icon, 6 + 16 + 12, kFar, 4);
  write_sparse(path, icon, kSparseLength, kFar, entry);
  return size;
}

const char* entry_kind(Variant variant) { return variant == Variant::Plain ? "PNG entry" : "BMP entry"; }

TEST(IcoDecoder, AnEntryAtTheEndOfAHugeFileIsReadWhereItIs) {
  fixtures::TempDir dir;
  for (const Variant variant : {Variant::BmpEntries, Variant::Plain}) {
    SCOPED_TRACE(entry_kind(variant));
    const Bytes icon = fixtures::make("ico", PixelType::Rgba8, 40, 9, variant);
    auto expected = decode_image_bytes("ico", icon);
    ASSERT_TRUE(expected) << expected.error();
    const fs::path path = dir.path() / "far.ico";
    write_with_entry_far(path, icon);
    const ReadCounter reads;
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(same_pixels(*image, *expected));
    EXPECT_LT(reads.bytes(), kFewBytes);
  }
}

TEST(IcoDecoder, AnEntryReachingPastTheEndOfTheFileIsCutShort) {
  fixtures::TempDir dir;
  for (const Variant variant : {Variant::BmpEntries, Variant::Plain}) {
    SCOPED_TRACE(entry_kind(variant));
    const fs::path path = dir.path() / "far.ico";
    const std::size_t size = write_with_entry_far(path, fixtures::make("ico", PixelType::Rgba8, 40, 9, variant));
    ASSERT_EQ(::truncate(path.c_str(), kFar + size - 1), 0);
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "truncated ICO data");
  }
}

}  // namespace
}  // namespace vantorel
