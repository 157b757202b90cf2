/*
 * Checks get_image_info on files written into a temporary folder. A PNG it encoded itself gives
 * back its path, its byte size and both dimensions. Text under image names, AVIF and HEIC names,
 * and a folder give only their size. A missing path fails with nothing but the system's message.
 */
#include "engine/image_info.hpp"

#include <sys/stat.h>

#include "engine/encode.hpp"
#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;

TEST(ImageInfo, DecodedImageGivesSizeAndDimensions) {
  TempDir dir;
  const auto path = (dir / "ok.png").string();
  ASSERT_TRUE(encode_to_file(make_image(31, 17, PixelType::GrayA8), OutputFormat::Png, 0, path, Publish::Replace));
  auto info = get_image_info(path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, path);
  EXPECT_EQ(info->size, std::filesystem::file_size(path));
  EXPECT_EQ(info->width, 31u);
  EXPECT_EQ(info->height, 17u);
}

TEST(ImageInfo, UndecodableFilesGiveTheirSizeAndNoDimensions) {
  TempDir dir;
  write_bytes(dir / "text.png", "hello, not a picture");
  write_bytes(dir / "photo.avif", "avif is not decoded");
  write_bytes(dir / "photo.heic", "neither is heic");
  struct stat folder {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  // The expected sizes are the byte lengths of the texts written above; for example, "hello, not a
  // picture" counts 20 bytes. The folder's size is whatever stat reports for it.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {(dir / "text.png").string(), 20},
      {(dir / "photo.avif").string(), 19},
      {(dir / "photo.heic").string(), 15},
      {dir.path().string(), static_cast<std::uint64_t>(folder.st_size)},
  };
  for (const auto& [path, size] : cases) {
    auto info = get_image_info(path);
    ASSERT_TRUE(info) << path;
    EXPECT_EQ(info->size, size) << path;
    EXPECT_FALSE(info->width) << path;
    EXPECT_FALSE(info->height) << path;
  }
}

TEST(ImageInfo, MissingFileFailsWithTheSystemTextAlone) {
  TempDir dir;
  auto info = get_image_info((dir / "gone.png").string());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "No such file or directory");
}

}  // namespace
}  // namespace vantorel
