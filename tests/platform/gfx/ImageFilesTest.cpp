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
