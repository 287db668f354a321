/*
 * Checks the colour arithmetic of tinting and blending against worked values, then the tinting of
 * a whole bitmap. The bitmap test leans on the first one: its expected pixels come from a row of
 * that table or from TintColor itself.
 */
#include "BitmapTint.h"
#include "SystemColors.h"

#include <gtest/gtest.h>

using namespace od;

TEST(TintColor, WorkedValuesAndTheLimits) {
  struct Case {
    TColor Color, Pixel;
    int32_t Intensity;
    TColor Expected;
  };
  // First row, red: (255 - 236) * 40 / 100 is 7.6, cut to 7, and 200 - 7 = 193. With -50 the step
  // is 127.5 and the result 228, so the halves go upwards there.
  const Case cases[] = {
      {RGB(236, 233, 216), RGB(200, 200, 200), 40, RGB(193, 192, 185)},
      {RGB(236, 233, 216), RGB(200, 200, 200), 80, RGB(185, 183, 169)},
      {clBtnFace, RGB(200, 200, 200), 40, RGB(193, 192, 185)}, // system colours are resolved first
      {RGB(0, 0, 0), RGB(10, 20, 30), 100, RGB(0, 0, 0)},      // 10 - 255 is limited to 0
      {RGB(255, 255, 255), RGB(10, 20, 30), 100, RGB(10, 20, 30)},
      {RGB(255, 255, 255), RGB(250, 1, 128), 37, RGB(250, 1, 128)},
      {RGB(0, 0, 0), RGB(100, 100, 100), -50, RGB(228, 228, 228)}, // a negative intensity lightens
      {RGB(0, 0, 0), RGB(250, 250, 250), -50, RGB(255, 255, 255)}, // limited at 255
  };
  for (const Case& c : cases)
    EXPECT_EQ(TintColor(c.Color, c.Pixel, c.Intensity), c.Expected) << c.Intensity;
  // For intensities of 0 or more: the pixel lowered by (255 - T) * I div 100, at least 0.
  for (uint32_t t : {0u, 19u, 200u, 255u})
    for (uint32_t p : {0u, 7u, 128u, 255u})
      for (int32_t i : {0, 1, 50, 100, 150}) {
        // The product is unsigned, as t is, so this formula holds only for intensities that are
        // not negative; the table covers those below 0.
        const int32_t expected = std::max<int32_t>(
            0, static_cast<int32_t>(p) - static_cast<int32_t>((255 - t) * i / 100));
        EXPECT_EQ(TintColor(RGB(t, t, t), RGB(p, p, p), i), RGB(expected, expected, expected))
            << t << " " << p << " " << i;
      }
}

TEST(BlendColors, MixesTheComplements) {
  struct Case {
    TColor A, B;
    int32_t Percent;
    TColor Expected;
  };
  const TColor x = RGB(12, 200, 99), y = RGB(240, 3, 77);
  // Fractions go up: green of clBtnFace at 80 is 233 * 0.8 = 186.4, expected as 187. Through the
  // complements, 22 * 0.8 + 255 * 0.2 = 68.6, cut to 68, and 255 - 68 = 187.
  const Case cases[] = {
      {RGB(0, 0, 0), RGB(255, 255, 255), 60, RGB(102, 102, 102)},
      {RGB(255, 255, 255), RGB(0, 0, 0), 60, RGB(153, 153, 153)},
      {x, y, 100, x},
      {x, y, 0, y},
      {clBtnFace, RGB(0, 0, 0), 80, RGB(189, 187, 173)},
      {clBtnFace, RGB(0, 0, 0), 60, RGB(142, 140, 130)},
      {RGB(0, 0, 0), RGB(255, 255, 255), 33,
       RGB(171, 171, 171)}, // never darker than the exact mean
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlendColors(c.A, c.B, c.Percent), c.Expected) << c.Percent;
}

TEST(TintBitmap, SparesEveryPixelOfTheKeyColour) {
  TBitmap b(3, 2);
  b.Fill(0x00FF00FF); // all key colour: nothing changes
  TBitmap same = b;
  // Black at 100 would turn any pixel it touched to 0, so a missed key pixel shows at once.
  TintBitmap(same, RGB(0, 0, 0), 100);
  EXPECT_EQ(same, b);
  // 0xC8 is 200, which makes this the first row of the TintColor table.
  b.SetPixel(0, 0, 0x00C8C8C8); // tinted
  b.SetPixel(2, 0, 0x00FF00FF); // key colour inside the picture: left alone
  // Three different channels, so a swap of red and blue would be noticed.
  b.SetPixel(1, 1, 0x00102030);
  TintBitmap(b, RGB(236, 233, 216), 40);
  EXPECT_EQ(b.Pixel(0, 0), ColorToPixel(RGB(193, 192, 185)));
  EXPECT_EQ(b.Pixel(2, 0), 0x00FF00FFu);
  // Never set after the Fill, so it still has the key colour.
  EXPECT_EQ(b.Pixel(0, 1), 0x00FF00FFu);
  EXPECT_EQ(b.Pixel(1, 1), ColorToPixel(TintColor(RGB(236, 233, 216), RGB(0x10, 0x20, 0x30), 40)));
  TBitmap empty;
  TintBitmap(empty, RGB(0, 0, 0), 100); // nothing to do, nothing fails
}
