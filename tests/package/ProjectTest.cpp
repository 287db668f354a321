/*
 * Covers the way from a project file to pictures and wave records fitted to a screen: loading,
 * size limits, resizing and fitting. Most project tests build a TProjectFileContent, let Write
 * store it and load it into a TProject, which FitToScreen then changes in place. SmoothResize
 * blends neighbouring pixels, while a fitted mask must hold nothing but exact level colours, since
 * MaskLevel compares whole values. Bitmap rows count from the top but the resize rule works from
 * the bottom, so Gray and Channel turn rows over.
 */
#include "Project.h"
#include "Errors.h"
#include "JPEGImage.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "TestSupport.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace od;

namespace {

class ProjectTest : public ::testing::Test {
protected:
  odtest::TTempDir Dir;
  // Every call writes to "p", so a second one replaces the first file, and a test can load Dir /
  // "p" again by name.
  std::string Write(const TProjectFileContent& c) {
    odtest::WriteFile(Dir / "p", BuildProjectFile(c));
    return Dir / "p";
  }
};

// A grey picture from values given bottom row first.
TBitmap Gray(int w, int h, std::initializer_list<int> bottomUpValues) {
  // Needs w * h values, one for each pixel. Multiplying by 0x010101 repeats a value in blue, green
  // and red and leaves the top byte 0: 10 becomes 0x000A0A0A.
  TBitmap b(w, h);
  auto it = bottomUpValues.begin();
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x, ++it)
      b.SetPixel(x, y, static_cast<uint32_t>(*it) * 0x010101u);
  return b;
}

// Channel ch (0 blue, 1 green, 2 red) of pixel x of row fromBottom.
int Channel(const TBitmap& b, int x, int fromBottom, int ch) {
  // Row 0 from the bottom is y = Height - 1. The shift binds tighter than &, so the channel is
  // moved down before it is masked.
  return static_cast<int>(b.Pixel(x, b.Height() - 1 - fromBottom) >> (8 * ch) & 0xFF);
}

} // namespace

TEST_F(ProjectTest, LoadsPicturesRecordsAndTexts) {
  TBitmap scene = odtest::PatternPicture(16, 12);
  TProject p;
  EXPECT_EQ(p.SpeedPercent(), 100);
  p.SetSpeed(55);
  p.LoadFromFile(Write(odtest::ProjectContent(scene, odtest::HalfWaterMask(16, 12))));
  EXPECT_EQ(p.SpeedPercent(), 55); // a load keeps the speed
  EXPECT_EQ(p.Scene().Width(), 16);
  EXPECT_EQ(p.Mask().Pixel(0, 11), MaskColors[0]);
  EXPECT_EQ(p.Mask().Pixel(15, 11), MaskColors[1]);
  EXPECT_EQ(p.Mask().Pixel(3, 2), 0u);
  EXPECT_EQ(p.Thumbnail().Width(), 8);
  EXPECT_EQ(p.GetWaveParam(0).Amplitude, 6);
  EXPECT_EQ(p.Weather().Kind, 2);
  EXPECT_EQ(p.Title(), "A title");
  EXPECT_EQ(p.FileName(), Dir / "p");
}

TEST_F(ProjectTest, FailedLoadLeavesEmptyPartsAndOldTexts) {
  TProject p;
  p.LoadFromFile(
      Write(odtest::ProjectContent(odtest::PatternPicture(16, 12), odtest::HalfWaterMask(16, 12))));
  // The signature is wrong, so this load fails before it reaches a field. Pictures, waves and
  // weather are empty all the same, which means they are cleared regardless of what the file
  // holds, while title and file name keep the values of the last good load.
  odtest::WriteFile(Dir / "bad", "od060697garbage");
  EXPECT_THROW(p.LoadFromFile(Dir / "bad"), Exception);
  EXPECT_TRUE(p.Scene().Empty());
  EXPECT_TRUE(p.Mask().Empty());
  EXPECT_EQ(p.GetWaveParam(0).Amplitude, 0);
  EXPECT_EQ(p.Weather().Kind, 0);
  EXPECT_EQ(p.Title(), "A title");
  EXPECT_EQ(p.FileName(), Dir / "p");
}

namespace {

// A small JPEG whose frame header claims another size.
std::string JpegClaiming(int w, int h) {
  std::string bytes = EncodeJPEG(odtest::PatternPicture(8, 8), 80);
  // FF C0 marks a baseline JPEG's frame header. Two length bytes and a precision byte follow, then
  // height and width as two bytes each, high byte first: 30000 is 0x7530, stored as 75 30. The
  // compressed data stays that of the 8 x 8 picture.
  const std::size_t sof = bytes.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  bytes[sof + 5] = char(h >> 8), bytes[sof + 6] = char(h);
  bytes[sof + 7] = char(w >> 8), bytes[sof + 8] = char(w);
  return bytes;
}

} // namespace

// Sizes from the file are refused before anything of that size is allocated: an out-of-memory
// error that names the size, in well under a second.
TEST_F(ProjectTest, PicturesTooLargeAreRefusedBeforeAllocation) {
  struct Case {
    const char* Name;
    std::function<void(TProjectFileContent&)> Damage;
  };
  const Case cases[] = {
      {"mask code",
       [](TProjectFileContent& c) {
         c.MaskCode = {30000, 30000, 10};
       }},
      {"mask code of 2^26 + 1 pixels",
       [](TProjectFileContent& c) {
         // 16384 x 4096 is exactly 2^26, so this is one row too many. There are no runs, so the
         // size alone must cause the refusal.
         c.MaskCode = {16384, 4097};
       }},
      {"scene header", [](TProjectFileContent& c) { c.SceneJPEG = JpegClaiming(30000, 30000); }},
      {"scene header, too tall",
       [](TProjectFileContent& c) { c.SceneJPEG = JpegClaiming(16, 16385); }},
      {"thumbnail header",
       [](TProjectFileContent& c) { c.ThumbnailJPEG = JpegClaiming(30000, 30000); }},
  };
  for (const Case& c : cases) {
    TProjectFileContent content =
        odtest::ProjectContent(odtest::PatternPicture(16, 12), odtest::HalfWaterMask(16, 12));
    c.Damage(content);
    TProject p;
    // The clock starts before Write, so building and writing the file count towards the second
    // too.
    const auto start = std::chrono::steady_clock::now();
    // Only EOutOfMemory is caught; a different exception leaves the test body and fails the test.
    try {
      p.LoadFromFile(Write(content));
      ADD_FAILURE() << c.Name << ": loaded";
    } catch (const EOutOfMemory& e) {
      EXPECT_NE(std::string(e.what()).find(" pixels is too large"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.Name;
  }
}

TEST(PictureSize, LimitsAreSixteenThousandPixelsASideAndTwoToTheTwentySix) {
  struct Case {
    int64_t W, H;
    bool Allowed;
  };
  // 16384 x 4096 and 8192 x 8192 are both exactly 2^26 and pass. Each side also has its own limit,
  // so INT32_MAX x 0 is refused although it has no pixels.
  const Case cases[] = {{0, 0, true},        {16384, 1, true},     {1, 16384, true},
                        {16384, 4096, true}, {8192, 8192, true},   {16385, 1, false},
                        {1, 16385, false},   {16384, 4097, false}, {30000, 30000, false},
                        {-5, 99999, false},  {INT32_MAX, 0, false}};
  for (const Case& c : cases) {
    if (c.Allowed) {
      EXPECT_NO_THROW(CheckPictureSize(c.W, c.H)) << c.W << "x" << c.H;
    } else {
      try {
        CheckPictureSize(c.W, c.H);
        ADD_FAILURE() << c.W << "x" << c.H;
      } catch (const EOutOfMemory& e) {
        // A negative width is reported as 0: -5 x 99999 must appear as "0 x 99999", and its height
        // alone is over the limit.
        EXPECT_NE(std::string(e.what()).find(std::to_string(c.W < 0 ? 0 : c.W) + " x " +
                                             std::to_string(c.H)),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST_F(ProjectTest, MaskOfAnotherSizeIsBroughtToTheScenes) {
  // The mask is half the scene's size each way, so its corners must land in the scene's corners.
  TProjectFileContent c =
      odtest::ProjectContent(odtest::PatternPicture(16, 12), odtest::HalfWaterMask(8, 6));
  TProject p;
  p.LoadFromFile(Write(c));
  EXPECT_EQ(p.Mask().Width(), 16);
  EXPECT_EQ(p.Mask().Height(), 12);
  EXPECT_EQ(p.Mask().Pixel(15, 11), MaskColors[1]);
  EXPECT_EQ(p.Mask().Pixel(0, 0), 0u);

  // Without any code the project must still get a mask as large as the scene, black throughout.
  c.MaskCode.clear();
  p.LoadFromFile(Write(c));
  EXPECT_EQ(p.Mask().Width(), 16);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(p.Mask().Pixel(x, y), 0u);
}

TEST(SmoothResize, WorkedExamples) {
  TBitmap row = Gray(2, 1, {0, 255});
  TBitmap wide(4, 1);
  SmoothResize(row, wide);
  // The step is (2 - 1) * 32768 / 4 = 8192, a quarter of a source pixel. The values are therefore
  // 255 times 0, 1/4, 2/4 and 3/4 with the fraction dropped: 63.75 gives 63.
  const int ramp[] = {0, 63, 127, 191}; // the last pixel never reaches white
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(Channel(wide, x, 0, 1), ramp[x]);

  TBitmap square = Gray(2, 2, {0, 0, 255, 255}); // bottom row black, top row white
  TBitmap tall(2, 4);
  SmoothResize(square, tall);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(Channel(tall, x, y, 2), ramp[y]) << y;

  // Same size copies; one pixel wide stretches by nearest neighbour.
  TBitmap same(2, 2);
  SmoothResize(square, same);
  EXPECT_EQ(Channel(same, 0, 1, 0), 255);
  TBitmap narrow = Gray(1, 2, {10, 200});
  TBitmap out(3, 4);
  SmoothResize(narrow, out);
  EXPECT_EQ(Channel(out, 0, 0, 0), 10);
  EXPECT_EQ(Channel(out, 1, 3, 2), 200);
  // The top byte of a pixel takes no part and is 0 in the result.
  TBitmap marked = Gray(2, 1, {0, 255});
  // Below the top byte only green is set, so the ramp must appear in bits 8 to 15 and nowhere
  // else.
  marked.SetPixel(1, 0, 0xFF00FF00);
  SmoothResize(marked, wide);
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(wide.Pixel(x, 0), static_cast<uint32_t>(ramp[x]) << 8) << x;
}

// The resize against the rule written out per channel with plain integers, on pictures of
// noise at sizes that give every kind of weight, in every variant this processor runs.
TEST(SmoothResize, MatchesThePlainRule) {
  // Positions and weights are fixed-point numbers with 32768 as one. Dividing by the target size
  // keeps fx below (sw - 1) * 32768, so column c + 1 stays inside any source at least two pixels
  // wide, as all the sources below are.
  auto plain = [](const TBitmap& s, int dw, int dh) {
    const uint32_t sw = s.Width(), sh = s.Height(), xs = ((sw - 1) * 32768u) / dw,
                   ys = ((sh - 1) * 32768u) / dh;
    TBitmap d(dw, dh);
    auto p = [&](uint32_t row, uint32_t col, int ch) {
      return s.Pixel(int(col), int(sh - 1 - row)) >> (8 * ch) & 0xFF;
    };
    for (uint32_t y = 0; y < uint32_t(dh); ++y)
      for (uint32_t x = 0; x < uint32_t(dw); ++x) {
        const uint32_t fy = y * ys, r = fy / 32768, ay = fy % 32768, fx = x * xs, c = fx / 32768,
                       ax = fx % 32768;
        // Two weights come from a division and the other two from subtraction, so the four add up
        // to exactly 32768 and an even area keeps its colour. A one-row source has no row r + 1:
        // there ys and ay are 0, and up stays at r so that p isn't asked for a row outside the
        // picture.
        const uint32_t w01 = (ax * (32768 - ay)) / 32768, w00 = (32768 - ay) - w01,
                       w11 = (ax * ay) / 32768, w10 = ay - w11, up = sh == 1 ? r : r + 1;
        uint32_t px = 0;
        for (int ch = 0; ch < 3; ++ch)
          px |= ((p(r, c, ch) * w00 + p(r, c + 1, ch) * w01 + p(up, c, ch) * w10 +
                  p(up, c + 1, ch) * w11) /
                 32768)
                << (8 * ch);
        d.SetPixel(int(x), int(dh - 1 - y), px);
      }
    return d;
  };
  uint32_t seed = 5;
  // The sizes enlarge, shrink, start from a single row, and go from 255 to 256, where the step of
  // 32512 is just under one pixel.
  for (auto [sw, sh, dw, dh] : {std::array{37, 23, 101, 67}, std::array{64, 48, 13, 11},
                                std::array{9, 1, 40, 3}, std::array{255, 200, 256, 201}}) {
    TBitmap source(sw, sh);
    // The generator wraps at 32 bits and starts from a fixed seed, so each run sees the same
    // noise. Shifting by 4 leaves bits in the top byte, which plain does not carry into its
    // result.
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        source.SetPixel(x, y, (seed = seed * 1103515245u + 12345u) >> 4);
    const TBitmap expected = plain(source, dw, dh);
    // Every variant must equal the plain result exactly, so the picture can't depend on which one
    // is used.
    for (int variant = 0; variant < SmoothResizeVariants(); ++variant) {
      TBitmap dest(dw, dh);
      SmoothResize(source, dest, variant);
      EXPECT_TRUE(dest == expected)
          << sw << "x" << sh << " to " << dw << "x" << dh << ", variant " << variant;
    }
  }
}

TEST_F(ProjectTest, FittingScalesAmplitudeAndScatter) {
  struct Case {
    int W, H;
    int Amp6, Amp2, Amp5, Scatter44;
  };
  // Amplitude follows the width and scatter the height: from 1024 x 768 to 1280 x 1024 the factors
  // are 1.25 and 4/3, so scatter 44 becomes 58.67 and then 59. Halves go to the even number: 6 *
  // 1.25 = 7.5 gives 8, but 2 * 1.25 = 2.5 gives 2.
  for (Case c :
       {Case{1280, 1024, 8, 2, 6, 59}, Case{800, 600, 5, 2, 4, 34}, Case{1024, 768, 6, 2, 5, 44}}) {
    TProjectFileContent content =
        odtest::ProjectContent(TBitmap(1024, 768), odtest::HalfWaterMask(1024, 768));
    content.Waves[1].Amplitude = 2;
    content.Waves[2].Amplitude = 5;
    content.Waves[3].Amplitude = 6;
    content.Waves[3].Scatter = 44;
    TProject p;
    p.LoadFromFile(Write(content));
    FitToScreen(p, c.W, c.H);
    EXPECT_EQ(p.GetWaveParam(3).Amplitude, c.Amp6) << c.W;
    EXPECT_EQ(p.GetWaveParam(1).Amplitude, c.Amp2) << c.W;
    EXPECT_EQ(p.GetWaveParam(2).Amplitude, c.Amp5) << c.W;
    EXPECT_EQ(p.GetWaveParam(3).Scatter, c.Scatter44) << c.W;
    EXPECT_EQ(p.GetWaveParam(0).Frequency, 12) << c.W; // nothing else changes
    EXPECT_EQ(p.Scene().Width(), c.W);
    EXPECT_EQ(p.Mask().Height(), c.H);
  }
}

TEST_F(ProjectTest, FittingToTheOwnSizeChangesNothing) {
  TProject p;
  p.LoadFromFile(
      Write(odtest::ProjectContent(odtest::PatternPicture(40, 30), odtest::HalfWaterMask(40, 30))));
  // Copies are taken first because FitToScreen works on p itself.
  TBitmap scene = p.Scene(), mask = p.Mask();
  TWaveParam w0 = p.GetWaveParam(0), w1 = p.GetWaveParam(1);
  FitToScreen(p, 40, 30);
  EXPECT_TRUE(p.Scene() == scene);
  EXPECT_TRUE(p.Mask() == mask);
  EXPECT_EQ(std::memcmp(&p.GetWaveParam(0), &w0, 32), 0);
  EXPECT_EQ(std::memcmp(&p.GetWaveParam(1), &w1, 32), 0);
}

TEST_F(ProjectTest, FittedMaskKeepsOnlyItsFiveValues) {
  TBitmap mask(37, 29);
  // The level moves by 2 from column to column and by 3 from row to row, modulo 5, so direct
  // neighbours always differ and blending them would show up as colours outside the five.
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 37; ++x)
      mask.SetPixel(x, y, MaskColor((x * 7 + y * 3) % 5));
  TProject p;
  p.LoadFromFile(Write(odtest::ProjectContent(odtest::PatternPicture(37, 29), mask)));
  for (auto [w, h] : {std::pair{101, 67}, std::pair{13, 11}, std::pair{74, 58}}) {
    TProject q;
    // Fitting replaces the mask, so each size starts again from the file; reusing one project
    // would scale an already scaled mask.
    q.LoadFromFile(Dir / "p");
    FitToScreen(q, w, h);
    std::set<uint32_t> values;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        values.insert(q.Mask().Pixel(x, y));
    for (uint32_t v : values)
      EXPECT_TRUE(v == 0 || MaskLevel(v) > 0) << std::hex << v;
    // Black and the four level colours must all survive, even when the mask shrinks to 13 x 11.
    EXPECT_EQ(values.size(), 5u);
  }
}
