// Our QOI reader against the format's reference decoder, qoi.h.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <qoi.h>

#include "engine/decode.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

using namespace reading;

// Our QOI reader gives exactly qoi.h's pixels: over chunk streams of every
// kind with random values (including alpha changes in three-channel files,
// which still count in the colour index, and runs past the last pixel).
TEST(QoiDecoder, GivesThePixelsOfQoiH) {
  std::mt19937 random(7);
  const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  for (int round = 0; round < 200; ++round) {
    const auto width = static_cast<std::uint32_t>(1 + random() % 40);
    const auto height = static_cast<std::uint32_t>(1 + random() % 20);
    const std::uint8_t channels = round % 2 ? 4 : 3;
    Bytes file = text("qoif") + Bytes(8, 0) + Bytes{channels, 0};
    set_be(file, 4, width, 4);
    set_be(file, 8, height, 4);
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
