/*
 * Pins down the mask code, a list of integers: width, height, then runs worth count * 10 + level.
 * SplitRun takes a run apart, MaskLevel and MaskColor translate between levels and colours, and
 * DecodeMask and EncodeMask use the format in opposite directions. Pixels flattens a bitmap row by
 * row from y = 0, the order in which runs are laid down.
 */
#include "MaskCode.h"

#include <gtest/gtest.h>

using namespace od;

namespace {
constexpr uint32_t K = 0x00000000, B = 0x000000FF, M = 0x00FF00FF, R = 0x00FF0000, Y = 0x00FFFF00,
                   W = 0x00FFFFFF;

std::vector<uint32_t> Pixels(const TBitmap& b) {
  std::vector<uint32_t> p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      p.push_back(b.Pixel(x, y));
  return p;
}
} // namespace

TEST(SplitRun, DividesTruncatingTowardsZero) {
  struct Case {
    int32_t V, Count, Level;
  };
  // -13 gives -1 and -3, not -2 and 7, because C++ division drops the fraction.
  for (Case c : {Case{40, 4, 0}, {21, 2, 1}, {994, 99, 4}, {3, 0, 3}, {-13, -1, -3}}) {
    TMaskRun r = SplitRun(c.V);
    EXPECT_EQ(r.Count, c.Count) << c.V;
    EXPECT_EQ(r.Level, c.Level) << c.V;
  }
}

TEST(MaskLevel, ComparesTheWholeWord) {
  EXPECT_EQ(MaskLevel(Y), 4);
  EXPECT_EQ(MaskLevel(B), 1);
  EXPECT_EQ(MaskLevel(M), 2);
  EXPECT_EQ(MaskLevel(R), 3);
  EXPECT_EQ(MaskLevel(K), 0);
  EXPECT_EQ(MaskLevel(W), 0);
  EXPECT_EQ(MaskLevel(0xFF0000FF), 0); // a top byte breaks the match
  for (int level = 0; level <= 4; ++level)
    EXPECT_EQ(MaskLevel(MaskColor(level)), level);
}

TEST(DecodeMask, FollowsTheRunsAcrossRowEnds) {
  struct Case {
    TDynIntArray Code;
    int Width, Height;
    std::vector<uint32_t> Pixels;
  };
  // 40 is four pixels of level 0 and 21 two of level 1, so the first run passes the end of a
  // three-pixel row. Pixels that no run reaches stay white, like the fourth in the second case.
  const Case cases[] = {
      {{3, 2, 40, 21}, 3, 2, {K, K, K, K, B, B}},
      {{2, 2, 31}, 2, 2, {B, B, B, W}},
      {{4, 1, 10, 22, 13}, 4, 1, {K, M, M, R}},
      {{2, 2}, 2, 2, {W, W, W, W}},
      // Runs past the last pixel are ignored.
      {{2, 1, 11, 94}, 2, 1, {B, Y}},
      // Counts below 1 write nothing; levels 5..9 write black.
      {{3, 1, 3, -21, 17, 25}, 3, 1, {K, K, K}},
      {{3, 1, 4, 11, 28}, 3, 1, {B, K, K}},
  };
  for (const Case& c : cases) {
    TBitmap b;
    DecodeMask(c.Code, b);
    EXPECT_EQ(b.Width(), c.Width);
    EXPECT_EQ(b.Height(), c.Height);
    EXPECT_EQ(Pixels(b), c.Pixels) << c.Code[0] << "x" << c.Code[1];
  }
}

TEST(DecodeMask, ShortOrSizelessCodesGiveEmptyMasks) {
  for (const TDynIntArray& code :
       {TDynIntArray{}, TDynIntArray{5}, TDynIntArray{0, 3, 14}, TDynIntArray{-4, 2, 14}}) {
    // The bitmap starts with a size, so Empty shows that decoding reset it.
    TBitmap b(3, 3);
    DecodeMask(code, b);
    EXPECT_TRUE(b.Empty());
  }
}

TEST(EncodeMask, WritesRunsThatCrossRowEndsAndDecodesBack) {
  TBitmap m(3, 2);
  const uint32_t px[] = {K, K, B, B, B, 0x00123456};
  for (int i = 0; i < 6; ++i)
    m.SetPixel(i % 3, i / 3, px[i]);
  // The last pixel has no level's colour, so it is coded as one pixel of level 0 (10) and comes
  // back black: coding is lossy.
  EXPECT_EQ(EncodeMask(m), (TDynIntArray{3, 2, 20, 31, 10}));
  TBitmap back;
  DecodeMask(EncodeMask(m), back);
  EXPECT_EQ(Pixels(back), (std::vector<uint32_t>{K, K, B, B, B, K}));
}
