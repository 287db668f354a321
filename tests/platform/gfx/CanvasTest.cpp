#include "Canvas.h"
#include "ProjectFixture.h"
#include "Random.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace od;

namespace {
constexpr uint32_t Back = 0x00102030;

TBitmap Blank(int w, int h) {
  return odtest::Filled(w, h, Back);
}
using odtest::CountNot;
} // namespace

TEST(Canvas, LinesSetTheirStartAndNotTheirEnd) {
  TBitmap b = Blank(10, 10);
  TCanvas c(b);
  c.PenColor = RGB(255, 0, 0);
  c.MoveTo(2, 2);
  c.LineTo(2, 6);
  c.PenColor = RGB(0, 0, 255);
  c.LineTo(2, 8);
  EXPECT_EQ(b.Pixel(2, 2), 0x00FF0000u);
  EXPECT_EQ(b.Pixel(2, 5), 0x00FF0000u);
  EXPECT_EQ(b.Pixel(2, 6), 0x000000FFu); // the second line starts where the first stopped
  EXPECT_EQ(b.Pixel(2, 7), 0x000000FFu);
  EXPECT_EQ(b.Pixel(2, 8), Back);
  EXPECT_EQ(CountNot(b, Back), 6);
  // A diagonal sets one pixel per step; lines leaving the picture are clipped.
  c.MoveTo(-5, -5);
  c.LineTo(3, 3);
  EXPECT_EQ(b.Pixel(0, 0), 0x000000FFu);
  EXPECT_EQ(b.Pixel(3, 3), Back);
  c.MoveTo(8, 9);
  c.LineTo(30, 9);
  EXPECT_EQ(b.Pixel(9, 9), 0x000000FFu);
  c.MoveTo(4, 4);
  c.LineTo(4, 4); // zero length: nothing
  EXPECT_EQ(b.Pixel(4, 4), Back);
}

// The walk every line follows, stepped pixel by pixel over its whole length.
std::vector<std::pair<int64_t, int64_t>> FullWalk(int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                                                  int w, int h) {
  std::vector<std::pair<int64_t, int64_t>> inside;
  const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  for (int64_t i = 0; i < std::max(dx, dy); ++i) {
    if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h) inside.emplace_back(x0, y0);
    const int64_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y0 += sy;
    }
  }
  return inside;
}

TEST(Canvas, ClippedLinesSetExactlyThePixelsOfTheFullWalk) {
  constexpr int W = 23, H = 17;
  std::vector<std::array<int64_t, 4>> lines = {
      {-40, -30, 60, 45}, {60, 45, -40, -30}, {-100, 8, 200, 9},  {11, -90, 12, 300},
      {22, 16, -1, -1},   {0, 0, 22, 16},     {-5, 20, 30, -4},   {30, -4, -5, 20},
      {5, 5, 5, 5},       {-3, -3, -1, -1},   {-1000, 0, 0, 1000}};
  SetFixedRandomSeed(77);
  for (int i = 0; i < 400; ++i) // and lines at random, many of them mostly outside
    lines.push_back({int64_t(Random(120)) - 50, int64_t(Random(100)) - 40,
                     int64_t(Random(120)) - 50, int64_t(Random(100)) - 40});
  SetFixedRandomSeed(std::nullopt);
  for (const auto& l : lines) {
    TBitmap b = Blank(W, H);
    TCanvas c(b);
    c.PenColor = RGB(255, 255, 255);
    c.MoveTo(l[0], l[1]);
    c.LineTo(l[2], l[3]);
    TBitmap expected = Blank(W, H);
    for (auto [x, y] : FullWalk(l[0], l[1], l[2], l[3], W, H))
      expected.SetPixel(int(x), int(y), 0x00FFFFFF);
    ASSERT_EQ(b, expected) << l[0] << "," << l[1] << " to " << l[2] << "," << l[3];
  }
}

TEST(Canvas, LinesBillionsOfPixelsLongCostOnlyWhatIsInside) {
  TBitmap b = Blank(40, 30);
  TCanvas c(b);
  c.PenColor = RGB(255, 255, 255);
  // Steep and flat lines with their ends far outside, through the picture.
  const int64_t far = int64_t{1} << 40;
  c.MoveTo(20, -far); // the minor steps fall a quarter of the way from each end
  c.LineTo(22, far);
  c.MoveTo(-far, 3);
  c.LineTo(far, 5);
  c.MoveTo(far, far); // entirely outside
  c.LineTo(far + 5, -far);
  EXPECT_EQ(b.Pixel(21, 0), 0x00FFFFFFu);
  EXPECT_EQ(b.Pixel(21, 29), 0x00FFFFFFu);
  EXPECT_EQ(b.Pixel(0, 4), 0x00FFFFFFu);
  EXPECT_EQ(b.Pixel(39, 4), 0x00FFFFFFu);
  EXPECT_EQ(CountNot(b, Back), 30 + 40 - 1);
}

TEST(Canvas, RectanglesOutsideThePictureFillNothing) {
  for (const auto& r : std::vector<std::array<int, 4>>{
           {12, 2, 20, 5}, {-9, 2, -1, 5}, {3, 12, 6, 20}, {6, 2, 3, 5}}) {
    TBitmap b = Blank(10, 10);
    TCanvas c(b);
    c.FillRect(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(CountNot(b, Back), 0) << r[0] << "," << r[1] << " to " << r[2] << "," << r[3];
  }
  TBitmap b = Blank(10, 10);
  TCanvas c(b);
  c.FillRect(-5, -5, 3, 2); // clipped to its part inside
  EXPECT_EQ(CountNot(b, Back), 6);
}

TEST(Canvas, EllipsesAreInscribedWithARimAroundTheFill) {
  TBitmap b = Blank(8, 8);
  TCanvas c(b);
  c.PenColor = RGB(225, 225, 225);
  c.BrushColor = RGB(255, 255, 255);
  c.Ellipse(2, 2, 6, 6);
  const uint32_t rim = 0x00E1E1E1, fill = 0x00FFFFFF;
  EXPECT_EQ(b.Pixel(2, 2), Back); // corners stay outside the disc
  EXPECT_EQ(b.Pixel(5, 5), Back);
  EXPECT_EQ(b.Pixel(3, 2), rim);
  EXPECT_EQ(b.Pixel(2, 3), rim);
  EXPECT_EQ(b.Pixel(3, 3), fill);
  EXPECT_EQ(b.Pixel(4, 4), fill);
  EXPECT_EQ(b.Pixel(6, 4), Back); // right edge excluded
  EXPECT_EQ(CountNot(b, Back), 12);
  TBitmap edge = Blank(4, 4);
  TCanvas e(edge);
  e.Ellipse(2, 2, 6, 6); // partly outside: clipped, no fault
  EXPECT_EQ(edge.Pixel(3, 3), 0x00FFFFFFu);
}

// A sparse picture reads as its background until written; a row written takes memory for its
// band of rows alone (the last band only as tall as the picture), and the bands go back when
// cleared. Round trips through a plain picture keep every pixel and hold only the bands that
// differ from the background.
TEST(SparsePicture, HoldsMemoryOnlyForTheBandsWrittenOn) {
  const int w = 10, h = 2 * TSparsePicture::BandRows + 3;
  const std::size_t band =
      static_cast<std::size_t>(TSparsePicture::BandRows) * w * sizeof(uint32_t);
  TSparsePicture picture(w, h, 0x00ABCDEF);
  EXPECT_EQ(picture.BytesHeld(), 0u);
  for (int y : {0, h / 2, h - 1})
    EXPECT_EQ(picture.Pixel(w - 1, y), 0x00ABCDEFu);
  picture.RowToWrite(TSparsePicture::BandRows + 1)[3] = 7;
  EXPECT_EQ(picture.BytesHeld(), band);
  EXPECT_TRUE(picture.RowHeld(TSparsePicture::BandRows));
  EXPECT_FALSE(picture.RowHeld(0));
  EXPECT_EQ(picture.Pixel(3, TSparsePicture::BandRows + 1), 7u);
  EXPECT_EQ(picture.Pixel(2, TSparsePicture::BandRows + 1), 0x00ABCDEFu);
  picture.RowToWrite(h - 1)[0] = 9;
  EXPECT_EQ(picture.BytesHeld(), band + 3 * w * sizeof(uint32_t));

  TBitmap plain = picture.ToBitmap();
  EXPECT_EQ(plain.Pixel(3, TSparsePicture::BandRows + 1), 7u);
  EXPECT_EQ(plain.Pixel(0, h - 1), 9u);
  EXPECT_EQ(plain.Pixel(5, 5), 0x00ABCDEFu);
  TSparsePicture back;
  back.Assign(plain, 0x00ABCDEF);
  EXPECT_TRUE(back == picture);
  EXPECT_EQ(back.BytesHeld(), picture.BytesHeld());
  plain.SetPixel(0, 0, 1);
  back.Assign(plain, 0x00ABCDEF);
  EXPECT_FALSE(back == picture);

  picture.Clear(0x00ABCDEF);
  EXPECT_EQ(picture.BytesHeld(), 0u);
  EXPECT_EQ(picture.Pixel(3, TSparsePicture::BandRows + 1), 0x00ABCDEFu);
}
