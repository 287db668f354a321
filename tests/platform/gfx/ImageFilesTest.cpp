// PNG and PPM files of pictures: what is written reads back as the same pixels.
#include "ImageFiles.h"
#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace od;

TEST(ImageFiles, PicturesReadBackAsTheyWereWritten) {
  std::mt19937 random(7);
  struct TCase {
    const char* Name;
    int Width, Height;
    bool Noise; // else runs of a few colours, as pages and masks are
  };
  const TCase cases[] = {{"one pixel", 1, 1, true},
                         {"odd sizes", 3, 5, true},
                         {"a noisy picture", 333, 211, true},
                         {"runs of colour", 1280, 720, false}};
  odtest::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap picture(c.Width, c.Height);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const uint32_t colour = c.Noise ? static_cast<uint32_t>(random()) & 0x00FFFFFF
                                : (x / 97 + y / 31) % 3 == 0 ? 0x00FF00FF
                                                             : 0x00123456 * (y / 31 % 4);
        picture.ScanLine(y)[x] = colour | (x == 0 ? 0xAB000000u : 0u); // the top byte is not kept
      }
    for (const char* name : {"p.png", "p.ppm"}) {
      SavePicture(dir / name, picture);
      const TBitmap back = std::string(name) == "p.png" ? LoadPNG(dir / name) : LoadPNM(dir / name);
      ASSERT_EQ(back.Width(), c.Width);
      ASSERT_EQ(back.Height(), c.Height);
      for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x)
          ASSERT_EQ(back.Pixel(x, y), picture.Pixel(x, y) & 0x00FFFFFF)
              << name << " " << x << "," << y;
    }
  }
  // A page of runs is small.
  EXPECT_LT(EncodePNG(TBitmap(1920, 1080)).size(), 20000u);
  EXPECT_THROW(EncodePNG(TBitmap()), Exception);
}

// A palette PNG keeps every pixel of a picture of up to 256 colours, in the fewest bits the
// palette needs, and clears the one colour asked for (its palette entry has alpha 0).
TEST(ImageFiles, PalettePicturesReadBackAndClearTheirKey) {
  odtest::TTempDir dir;
  struct TCase {
    const char* Name;
    int Colours;
    bool HasKey;
    uint8_t Depth; // of the PNG's header
  };
  const TCase cases[] = {{"one colour, the key", 1, true, 1},
                         {"a page: key, text and shadow", 3, true, 2},
                         {"sixteen colours, no key", 16, false, 4},
                         {"the most colours", 256, true, 8}};
  const uint32_t key = 0x00FF00FF;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap picture(37, 19);
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
        const int k = (x * 7 + y * 3) % c.Colours;
        picture.ScanLine(y)[x] = c.HasKey && k == 0 ? key : 0x00010101u * static_cast<uint32_t>(k);
      }
    const std::string png = EncodePalettePNG(picture, key);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(static_cast<uint8_t>(png[24]), c.Depth); // IHDR: bit depth
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 3);       // colour type: palette
    const std::size_t trns = png.find("tRNS");
    EXPECT_EQ(trns != std::string::npos, c.HasKey);
    if (trns != std::string::npos) {
      // The key is the first colour met, so its entry is the first: alpha 0, and no more.
      EXPECT_EQ(png.substr(trns - 4, 4), std::string("\0\0\0\1", 4));
      EXPECT_EQ(png[trns + 4], '\0');
    }
    odtest::WriteFile(dir / "p.png", png);
    const TBitmap back = LoadPNG(dir / "p.png");
    ASSERT_EQ(back.Width(), picture.Width());
    ASSERT_EQ(back.Height(), picture.Height());
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x)
        ASSERT_EQ(back.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
  }
  TBitmap many(300, 1);
  for (int x = 0; x < 300; ++x)
    many.ScanLine(0)[x] = static_cast<uint32_t>(x);
  EXPECT_THROW(EncodePalettePNG(many, key), Exception);
  EXPECT_THROW(EncodePalettePNG(TBitmap(), key), Exception);
}
