#include "VideoEncoder.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

using namespace od;

namespace {

// A frame of pixel words and the three planes it converts into, each row of a plane padded
// past its width with bytes the conversion must leave alone.
struct TYuvFixture {
  static constexpr uint8_t Untouched = 0xA5;
  int Width, Height;
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Planes[3];
  int Strides[3];

  TYuvFixture(int w, int h) : Width(w), Height(h), Pixels(static_cast<std::size_t>(w) * h) {
    Strides[0] = w + 8;
    Strides[1] = Strides[2] = w / 2 + 5;
    Planes[0].assign(static_cast<std::size_t>(Strides[0]) * h, Untouched);
    for (int p : {1, 2})
      Planes[p].assign(static_cast<std::size_t>(Strides[p]) * (h / 2), Untouched);
  }
  void Convert(int pairFrom, int pairTo) {
    const TPixelView view{Pixels.data(), Width, Height, Width};
    uint8_t* const planes[3] = {Planes[0].data(), Planes[1].data(), Planes[2].data()};
    ConvertToYuv420(view, pairFrom, pairTo, planes, Strides);
  }
  uint32_t& Pixel(int x, int y) { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
  int Y(int x, int y) const { return Planes[0][static_cast<std::size_t>(y) * Strides[0] + x]; }
  int U(int x, int y) const { return Planes[1][static_cast<std::size_t>(y) * Strides[1] + x]; }
  int V(int x, int y) const { return Planes[2][static_cast<std::size_t>(y) * Strides[2] + x]; }
};

uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// BT.601 in the studio range, in floating point: luma 16..235, chroma 16..240 around 128.
void Reference(double r, double g, double b, double& y, double& u, double& v) {
  const double ey = 0.299 * r + 0.587 * g + 0.114 * b;
  y = 16 + 219 * ey / 255;
  u = 128 + 224 * (b - ey) / (1.772 * 255);
  v = 128 + 224 * (r - ey) / (1.402 * 255);
}

} // namespace

TEST(VideoColours, EachColourGivesItsStudioRangeLumaAndChroma) {
  // Every colour of a cube of 6 steps a channel, one 2x2 block each.
  TYuvFixture f(2 * 216, 2);
  for (int i = 0; i < 216; ++i) {
    const uint32_t c = Rgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51);
    for (int dx : {0, 1})
      for (int dy : {0, 1})
        f.Pixel(2 * i + dx, dy) = c;
  }
  f.Convert(0, 1);
  for (int i = 0; i < 216; ++i) {
    const int r = i / 36 * 51, g = i / 6 % 6 * 51, b = i % 6 * 51;
    SCOPED_TRACE(testing::Message() << "rgb " << r << " " << g << " " << b);
    double y, u, v;
    Reference(r, g, b, y, u, v);
    for (int dx : {0, 1})
      for (int dy : {0, 1})
        EXPECT_NEAR(f.Y(2 * i + dx, dy), y, 0.51);
    EXPECT_NEAR(f.U(i, 0), u, 0.51);
    EXPECT_NEAR(f.V(i, 0), v, 0.51);
  }
  // The ends of the range, exactly.
  EXPECT_EQ(f.Y(0, 0), 16); // black
  EXPECT_EQ(f.U(0, 0), 128);
  EXPECT_EQ(f.V(0, 0), 128);
  EXPECT_EQ(f.Y(430, 1), 235); // white
  EXPECT_EQ(f.U(215, 0), 128);
  EXPECT_EQ(f.V(215, 0), 128);
}

TEST(VideoColours, EveryPixelOfAWideFrameAsTheFormulaSays) {
  // Wide enough for the conversion's runs of 16 pixels and a rest of 6 after them.
  TYuvFixture f(70, 6);
  uint32_t state = 12345;
  for (uint32_t& p : f.Pixels) {
    state = state * 1664525u + 1013904223u;
    p = state >> 8;
  }
  f.Convert(0, 3);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 70; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const uint32_t p = f.Pixel(x, y);
      double ey, eu, ev;
      Reference((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, ey, eu, ev);
      ASSERT_NEAR(f.Y(x, y), ey, 0.51);
      if (x % 2 != 0 || y % 2 != 0) continue;
      double r = 0, g = 0, b = 0;
      for (const uint32_t q : {p, f.Pixel(x + 1, y), f.Pixel(x, y + 1), f.Pixel(x + 1, y + 1)}) {
        r += ((q >> 16) & 0xFF) / 4.0;
        g += ((q >> 8) & 0xFF) / 4.0;
        b += (q & 0xFF) / 4.0;
      }
      Reference(r, g, b, ey, eu, ev);
      ASSERT_NEAR(f.U(x / 2, y / 2), eu, 0.51);
      ASSERT_NEAR(f.V(x / 2, y / 2), ev, 0.51);
    }
}

TEST(VideoColours, ChromaIsTheMeanOfItsBlockAndLumaStaysPerPixel) {
  TYuvFixture f(4, 2);
  const uint32_t block[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
  f.Pixel(0, 0) = block[0];
  f.Pixel(1, 0) = block[1];
  f.Pixel(0, 1) = block[2];
  f.Pixel(1, 1) = block[3];
  for (int x : {2, 3})
    for (int y : {0, 1})
      f.Pixel(x, y) = Rgb(64, 128, 192);
  f.Convert(0, 1);
  double y, u, v;
  const int at[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Reference((block[i] >> 16) & 0xFF, (block[i] >> 8) & 0xFF, block[i] & 0xFF, y, u, v);
    EXPECT_NEAR(f.Y(at[i][0], at[i][1]), y, 0.51);
  }
  Reference(510 / 4.0, 510 / 4.0, 510 / 4.0, y, u, v);
  EXPECT_NEAR(f.U(0, 0), u, 0.51);
  EXPECT_NEAR(f.V(0, 0), v, 0.51);
  Reference(64, 128, 192, y, u, v);
  EXPECT_NEAR(f.U(1, 0), u, 0.51);
  EXPECT_NEAR(f.V(1, 0), v, 0.51);
}

TEST(VideoColours, ABandWritesItsOwnRowsAndNothingPastTheWidth) {
  // Bands of pairs of rows, converted out of order as the worker pool may: the whole frame
  // comes out as one conversion makes it, and the padding of each row stays as it was.
  TYuvFixture whole(38, 8), bands(38, 8); // two runs of 16 pixels and a rest
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 38; ++x)
      whole.Pixel(x, y) = bands.Pixel(x, y) = Rgb(x * 40 & 0xFF, y * 30, x * y * 17 & 0xFF);
  whole.Convert(0, 4);
  bands.Convert(2, 4);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(bands.Y(0, y), TYuvFixture::Untouched) << y;
  bands.Convert(0, 1);
  bands.Convert(1, 2);
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(bands.Planes[p], whole.Planes[p]) << "plane " << p;
  for (int y = 0; y < 8; ++y)
    for (int x = 38; x < whole.Strides[0]; ++x)
      ASSERT_EQ(whole.Y(x, y), TYuvFixture::Untouched);
  for (int y = 0; y < 4; ++y)
    for (int x = 19; x < whole.Strides[1]; ++x) {
      ASSERT_EQ(whole.U(x, y), TYuvFixture::Untouched);
      ASSERT_EQ(whole.V(x, y), TYuvFixture::Untouched);
    }
}
