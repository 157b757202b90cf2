#include "engine/watermark_overlay.hpp"

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using Px = std::array<std::uint8_t, 4>;

Image filled(std::uint32_t w, std::uint32_t h, Px px) {
  auto img = Image::create(w, h, PixelType::Rgba8);
  EXPECT_TRUE(img) << img.error();
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::memcpy(img->pixels.data() + 4 * i, px.data(), 4);
  return std::move(*img);
}

Px at(const Image& img, std::uint32_t x, std::uint32_t y) {
  Px px;
  std::memcpy(px.data(), img.pixels.data() + img.stride() * y + std::size_t{x} * 4, 4);
  return px;
}

TEST(ParseColor, ReadsSixHexDigitsAfterAnyNumberSigns) {
  struct Case {
    const char* text;
    Rgb want;
  };
  const Case cases[] = {
      {"#ff0000", {255, 0, 0}},
      {"ff0000", {255, 0, 0}},
      {"##00FF00", {0, 255, 0}},
      {"#0a0B0c", {10, 11, 12}},
      {"#+1+2+3", {1, 2, 3}},
      {"+f+F00", {15, 15, 0}},
      {"#fff", {}},
      {"", {}},
      {"###", {}},
      {"#12345g", {}},
      {"#1234567", {}},
      {"#-10000", {}},
      {"#++0000", {}},
      {"# 10000", {}},
      {"#\xe6\xb0\xb4"
       "abc",
       {}},  // a three-byte character and three digits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << c.text;
}

TEST(CalculatePosition, PlacesOnTheGridKeepingTheMargin) {
  struct Case {
    const char* name;
    std::uint32_t ow, oh;
    OverlayPosition want;
  };
  const Case cases[] = {
      {"topLeft", 200, 100, {20, 20}},
      {"topCenter", 200, 100, {400, 20}},
      {"topRight", 200, 100, {780, 20}},
      {"centerLeft", 200, 100, {20, 350}},
      {"center", 200, 100, {400, 350}},
      {"centerRight", 200, 100, {780, 350}},
      {"bottomLeft", 200, 100, {20, 680}},
      {"bottomCenter", 200, 100, {400, 680}},
      {"bottomRight", 200, 100, {780, 680}},
      {"BottomRight", 200, 100, {780, 680}},
      {"middle", 200, 100, {780, 680}},
      {"", 200, 100, {780, 680}},
      // An overlay larger than the image: 0 on the far and centred sides.
      {"topLeft", 1200, 900, {20, 20}},
      {"bottomRight", 1200, 900, {0, 0}},
      {"center", 1200, 900, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculate_position(1000, 800, c.ow, c.oh, c.name, 20), c.want) << c.name << " " << c.ow;
  }
}

TEST(CalculatePosition, AMarginOf2To31OrMoreCountsAsNegative) {
  // m = max(margin, 0) = 0; the far side wraps below zero and is clamped.
  EXPECT_EQ(calculate_position(1000, 800, 200, 100, "topLeft", 0x80000000u), (OverlayPosition{0, 0}));
  EXPECT_EQ(calculate_position(1000, 800, 200, 100, "bottomRight", 0x80000000u), (OverlayPosition{0, 0}));
  // margin -1: the far side moves one pixel outward.
  EXPECT_EQ(calculate_position(1000, 800, 200, 100, "bottomRight", 0xFFFFFFFFu), (OverlayPosition{801, 701}));
  EXPECT_EQ(calculate_position(1000, 800, 200, 100, "center", 0xFFFFFFFFu), (OverlayPosition{400, 350}));
}

TEST(ApplyWatermark, BlendsColourInFloatAndKeepsTheBaseAlpha) {
  struct Case {
    Px base;
    Px overlay;
    Px want;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {0, 0, 0, 128}, {126, 126, 126, 255}},  // 255 * (1 - 128/255) is just under 127
      {{0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},
      {{10, 20, 30, 200}, {40, 50, 60, 255}, {40, 50, 60, 200}},  // alpha 255 copies the colour
      {{10, 20, 30, 0}, {200, 100, 50, 255}, {200, 100, 50, 0}},  // base alpha 0 stays 0
      {{10, 20, 30, 77}, {200, 100, 50, 0}, {10, 20, 30, 77}},    // overlay alpha 0 is skipped
      {{100, 100, 100, 9}, {200, 0, 255, 51}, {120, 80, 131, 9}},
  };
  for (const auto& c : cases) {
    Image base = filled(1, 1, c.base);
    apply_watermark(base, filled(1, 1, c.overlay), 0, 0, 45);
    EXPECT_EQ(at(base, 0, 0), c.want);
  }
}

TEST(ApplyWatermark, DropsOverlayPixelsBeyondTheEdges) {
  Image base = filled(4, 3, {0, 0, 0, 255});
  apply_watermark(base, filled(5, 5, {255, 255, 255, 255}), 2, 1, 0);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint8_t v = (x >= 2 && y >= 1) ? 255 : 0;
      EXPECT_EQ(at(base, x, y), (Px{v, v, v, 255})) << x << "," << y;
    }
  }
  // A corner outside the image, and an empty overlay, change nothing.
  apply_watermark(base, filled(5, 5, {9, 9, 9, 255}), 4, 0, 0);
  apply_watermark(base, filled(5, 5, {9, 9, 9, 255}), 0, 3, 0);
  apply_watermark(base, filled(7, 0, {9, 9, 9, 255}), 0, 0, 0);
  EXPECT_EQ(at(base, 0, 0), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(base, 3, 2), (Px{255, 255, 255, 255}));
}

TEST(OverlayOpacity, IsTheFlooredIntegerQuotient) {
  Image one = filled(1, 1, {1, 2, 3, 255});
  apply_overlay_opacity(one, 128);
  EXPECT_EQ(at(one, 0, 0), (Px{1, 2, 3, 128}));
  Image low = filled(1, 1, {1, 2, 3, 1});
  apply_overlay_opacity(low, 254);
  EXPECT_EQ(at(low, 0, 0)[3], 0);

  // Every alpha at every opacity, one image per opacity.
  for (unsigned op = 0; op < 256; ++op) {
    auto img = Image::create(256, 1, PixelType::Rgba8);
    ASSERT_TRUE(img);
    for (unsigned a = 0; a < 256; ++a) {
      const Px px{7, 8, 9, static_cast<std::uint8_t>(a)};
      std::memcpy(img->pixels.data() + std::size_t{a} * 4, px.data(), 4);
    }
    apply_overlay_opacity(*img, static_cast<std::uint8_t>(op));
    for (unsigned a = 0; a < 256; ++a) {
      const Px got = at(*img, a, 0);
      ASSERT_EQ(got[3], op == 255 ? a : a * op / 255) << a << " at " << op;
      ASSERT_EQ(got[0], 7);
    }
  }
}

TEST(TextWatermark, CanvasGrowsWithSizeAndUtf8Length) {
  struct Case {
    std::string text;
    std::uint32_t size;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"Hello", 40, 120, 60},
      {"Hello", 41, 120, 61},
      {"\xe6\xb0\xb4\xe5\x8d\xb0", 40, 140, 60},  // two Chinese characters, six bytes
      {"", 40, 20, 60},
      {"abc", 0, 20, 20},
      {"abc", 1, 20, 21},
  };
  for (const auto& c : cases) {
    auto img = create_text_watermark(c.text, c.size, {255, 255, 255}, 255);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, c.w) << c.text << " " << c.size;
    EXPECT_EQ(img->height, c.h) << c.text << " " << c.size;
    EXPECT_EQ(img->type, PixelType::Rgba8);
  }
}

bool all_zero(const Image& img) {
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    if (img.pixels.data()[i] != 0) return false;
  }
  return true;
}

TEST(TextWatermark, EmptyTextOrNoOpacityLeavesTheBaseUnchanged) {
  auto empty = create_text_watermark("", 30, {255, 0, 0}, 255);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(all_zero(*empty));

  auto faded = create_text_watermark("Mark", 30, {255, 0, 0}, 0);
  ASSERT_TRUE(faded);
  Image base = filled(faded->width, faded->height, {1, 2, 3, 4});
  apply_watermark(base, *faded, 0, 0, 0);
  for (std::uint32_t y = 0; y < base.height; ++y) {
    for (std::uint32_t x = 0; x < base.width; ++x) ASSERT_EQ(at(base, x, y), (Px{1, 2, 3, 4}));
  }
}

// Bounds of the pixels with any alpha, and how many are fully covered.
struct Ink {
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  std::size_t any = 0;
};

Ink ink_of(const Image& img) {
  Ink ink;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const Px px = at(img, x, y);
      if (px[3] == 0) continue;
      ++ink.any;
      ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x + 1);
      ink.y0 = std::min(ink.y0, y), ink.y1 = std::max(ink.y1, y + 1);
    }
  }
  return ink;
}

TEST(TextWatermark, DrawsGlyphsInsideTheLineBox) {
  struct Case {
    std::string text;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"Hill", 40},                      // Latin
      {"\xe6\xb0\xb4\xe5\x8d\xb0", 48},  // 水印
      {"A\xe5\x9b\xbe"
       "b",
       64},  // mixed
  };
  for (const auto& c : cases) {
    auto img = create_text_watermark(c.text, c.size, {255, 0, 0}, 255);
    ASSERT_TRUE(img) << img.error();
    const Ink ink = ink_of(*img);
    ASSERT_GT(ink.any, 0u) << c.text;
    // The line starts at x = 10 and lies between y = 5 and y = 5 + size.
    EXPECT_GE(ink.x0, 10u) << c.text;
    EXPECT_LE(ink.x0, 10u + c.size / 4) << c.text;
    EXPECT_GE(ink.y0, 5u) << c.text;
    EXPECT_LE(ink.y1, 5u + c.size) << c.text;
    EXPECT_LE(ink.x1, img->width) << c.text;
    // Red at full opacity: a pixel of coverage c is (255c, 0, 0, 255c), so
    // the glyph cores are solid and the edges equal in red and alpha.
    std::size_t solid = 0;
    for (std::uint32_t y = 0; y < img->height; ++y) {
      for (std::uint32_t x = 0; x < img->width; ++x) {
        const Px px = at(*img, x, y);
        ASSERT_EQ(px[0], px[3]);
        ASSERT_EQ(px[1], 0);
        ASSERT_EQ(px[2], 0);
        solid += px[3] == 255;
      }
    }
    EXPECT_GT(solid, c.size) << c.text;
  }
}

TEST(TextWatermark, EdgesAreDarkerAsWellAsMoreTransparent) {
  auto img = create_text_watermark("Wo", 36, {200, 100, 255}, 128);
  ASSERT_TRUE(img);
  bool saw_solid = false, saw_edge = false;
  for (std::uint32_t y = 0; y < img->height; ++y) {
    for (std::uint32_t x = 0; x < img->width; ++x) {
      const Px px = at(*img, x, y);
      if (px[3] == 0) continue;
      if (px[3] == 128) {
        saw_solid = saw_solid || px == Px{200, 100, 255, 128};
      } else {
        saw_edge = true;
        // c = alpha / 128 roughly; blue follows 255c, never brighter than full.
        EXPECT_LT(px[2], 255);
        EXPECT_LE(px[3], px[2]);
      }
    }
  }
  EXPECT_TRUE(saw_solid);
  EXPECT_TRUE(saw_edge);
}

TEST(TextWatermark, ReadsAnyBytesAndStopsAtTheCanvas) {
  // Bytes that are not UTF-8, a text far longer than the canvas at size 1,
  // and a face without the character all render without fault.
  const std::string odd = "\xff\xfe\xc3(\xe2\x82\xed\xa0\x80\xf4\x90\x80\x80 ok \xf0\x9f\x98\x80";
  for (const auto& text : {odd, std::string(200000, 'W')}) {
    auto img = create_text_watermark(text, text.size() > 1000 ? 1 : 30, {0, 0, 0}, 255);
    ASSERT_TRUE(img) << img.error();
  }
}

// Bytes that are not UTF-8 are drawn as the replacement characters that
// repairing the text gives: one per maximal ill-formed subpart, not one per
// byte. Trailing spaces, which draw nothing, give each text the same byte
// count and so the same canvas.
TEST(TextWatermark, IllFormedBytesDrawAsTheRepairedText) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string bad = "W\xE2\x82W\xC0\xAFW";  // a truncated sequence, an overlong one
  const std::string repaired = "W" + r + "W" + r + r + "W";
  const std::string per_byte = "W" + r + r + "W" + r + r + "W";
  const auto draw = [](std::string text, std::size_t bytes) {
    text.append(bytes - text.size(), ' ');
    auto img = create_text_watermark(text, 30, {0, 0, 0}, 255);
    EXPECT_TRUE(img) << img.error();
    return std::vector<std::uint8_t>(img->pixels.data(), img->pixels.data() + img->byte_size());
  };
  const std::size_t bytes = per_byte.size();
  EXPECT_EQ(draw(bad, bytes), draw(repaired, bytes));
  EXPECT_NE(draw(bad, bytes), draw(per_byte, bytes)) << "the replacement character draws visibly";
}

TEST(TextWatermark, CallsOnSeveralThreadsDrawTheSame) {
  const std::string text = "\xe6\xb0\xb4\xe5\x8d\xb0 Watermark";
  auto first = create_text_watermark(text, 28, {10, 200, 30}, 180);
  ASSERT_TRUE(first);
  std::vector<int> same(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        auto img = create_text_watermark(text, 28, {10, 200, 30}, 180);
        same[t] += img && img->pixels.size() == first->pixels.size() &&
                   std::memcmp(img->pixels.data(), first->pixels.data(), first->pixels.size()) == 0;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int s : same) EXPECT_EQ(s, 5);
}

TEST(TextWatermark, RefusesSizesBeyondTheLimits) {
  const auto too_big = create_text_watermark("a", kMaxWatermarkTextSize + 1, {}, 255);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().find("4096"), std::string::npos) << too_big.error();

  // Allowed size, but the canvas (20500 x 4116 x 4 bytes) is over the bound.
  const auto too_wide = create_text_watermark("0123456789", kMaxWatermarkTextSize, {}, 255);
  ASSERT_FALSE(too_wide);
  EXPECT_NE(too_wide.error().find("20500"), std::string::npos) << too_wide.error();

  // A canvas wider than 32 bits.
  const auto too_long = create_text_watermark(std::string(5'000'000, 'a'), 2000, {}, 255);
  ASSERT_FALSE(too_long);

  // The largest size still draws.
  const auto largest = create_text_watermark("\xe5\x8d\xb0", kMaxWatermarkTextSize, {0, 0, 0}, 255);
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_GT(ink_of(*largest).any, std::size_t{kMaxWatermarkTextSize});
}

}  // namespace
}  // namespace vantorel
