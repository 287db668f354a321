// Cancelled work stops where the content's loops check: decoding, resizing, the mask code,
// rich text, reading and extracting files. Each piece of work is run once under a cancelled
// token (it must throw ECancelled) and once without (it must finish).
#include "AppendedPackage.h"
#include "Errors.h"
#include "Files.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "RichText.h"
#include "System.h"
#include "TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

using namespace od;

TEST(CancelledWork, EveryLoopOfTheContentStops) {
  odtest::TTempDir dir;
  const TBitmap picture = odtest::PatternPicture(640, 480);
  TJPEGImage jpeg;
  const std::string jpegBytes = EncodeJPEG(picture, 80);
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(jpegBytes.data()), jpegBytes.size());
  const TDynIntArray mask = EncodeMask(odtest::HalfWaterMask(640, 480));
  // One run of every pixel: a mask whose code is a single element per picture.
  const TDynIntArray oneRun = {640, 480, 640 * 480 * 10 + 1};
  // Runs of no pixels, which never reach a row's end.
  TDynIntArray emptyRuns = {640, 480};
  emptyRuns.resize(200000, 3);
  const std::string big = dir / "big", package = dir / "package";
  odtest::WriteFile(big, std::string(20u << 20, 'x'));
  odtest::WriteFile(package, "head" + ShiftedPackageMarker() + odtest::Int32Bytes(1) +
                                 odtest::Int32Bytes(3u << 20) + std::string(3u << 20, 'p'));
  const std::string page = "{\\rtf1\\fs3276 " + std::string(200000, ' ') + "W}";

  struct Case {
    const char* Name;
    std::function<void()> Work;
    std::function<bool()> LeftNothing = [] { return true; }; // after the cancelled run
  };
  const Case cases[] = {
      {"JPEG decoding",
       [&] {
         TBitmap b(640, 480);
         jpeg.Draw(b, 0, 0);
       }},
      {"smooth resize",
       [&] {
         TBitmap b(300, 200);
         SmoothResize(picture, b);
       }},
      {"same-size copy",
       [&] {
         TBitmap b(640, 480);
         SmoothResize(picture, b);
       }},
      {"nearest stretch", [&] { StretchNearest(picture, 1000, 900); }},
      {"mask code",
       [&] {
         TBitmap b;
         DecodeMask(mask, b);
       }},
      {"mask code of one run",
       [&] {
         TBitmap b;
         DecodeMask(oneRun, b);
       }},
      {"mask code of empty runs",
       [&] {
         TBitmap b;
         DecodeMask(emptyRuns, b);
       }},
      {"rich text",
       [&] {
         ReadRichText(page, PageWrapWidth, [](const TFont&, std::u32string_view t) {
           return static_cast<int>(t.size());
         });
       }},
      {"whole file", [&] { ReadWholeFile(big); }},
      {"large read",
       [&] {
         std::string bytes(20u << 20, '\0');
         TFile(big, TFile::TMode::Read).Read(bytes.data(), bytes.size());
       }},
      {"package extraction", [&] { ExtractPackage(package, {dir / "entry"}); },
       [&] { return !odtest::Exists(dir / "entry"); }},
  };
  TCancelToken cancelled;
  cancelled.Cancel();
  for (const Case& c : cases) {
    {
      const TCancelScope scope(&cancelled);
      EXPECT_TRUE(WorkCancelled()) << c.Name;
      EXPECT_THROW(c.Work(), ECancelled) << c.Name;
      EXPECT_TRUE(c.LeftNothing()) << c.Name;
    }
    EXPECT_FALSE(WorkCancelled()) << c.Name;
    EXPECT_NO_THROW(c.Work()) << c.Name;
  }
  EXPECT_EQ(odtest::FileSize(dir / "entry"), 3 << 20);
}
