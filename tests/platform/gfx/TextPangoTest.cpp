// Lines of a few scripts drawn as pango-view (a test-only reference) draws the same text in
// the same font and size: the ink of ours is within a tenth of its width.
#include "Convert.h"
#include "Fonts.h"
#include "ImageFiles.h"
#include "TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace od;

namespace {

// The columns from the first to the last that hold ink (a pixel well away from white).
int InkWidth(const TBitmap& b) {
  // Starting past the right edge and before the left one, the two bounds stay crossed when no
  // pixel counts as ink, and the result is then 0.
  int left = b.Width(), right = -1;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t p = b.Pixel(x, y);
      // One dark channel is enough, so black and strongly coloured pixels both count, while a
      // light grey such as 0xC0C0C0 (192 in each channel) is taken as background.
      const bool ink = (p >> 16 & 0xFF) < 160 || (p >> 8 & 0xFF) < 160 || (p & 0xFF) < 160;
      if (!ink) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  // Both end columns belong to the ink: from 10 to 14 is 5 columns.
  return right < left ? 0 : right - left + 1;
}

} // namespace

// Each line is drawn twice, by pango-view into a PNG and by TextOut into a bitmap, and both
// pictures go through InkWidth. Only widths are compared, so the place of the text in either
// picture does not matter.
TEST(TextPango, ScriptsAreAsWideAsTheReferenceDrawsThem) {
  struct TCase {
    const char* Family;
    int Height;
    std::u32string Text;
    bool RightToLeft;
  };
  const TCase cases[] = {
      {"Arial", 32, U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
       true},                                                              // Arabic
      {"Arial", 32, U"\u05E9\u05E0\u05D4 \u05D8\u05D5\u05D1\u05D4", true}, // Hebrew
      {"Arial", 32, U"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
       false}, // Hindi
      {"Arial", 32, U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E1B\u0E35\u0E43\u0E2B\u0E21\u0E48",
       false},                                                                         // Thai
      {"Arial", 28, U"\u65B0\u5E74\u5FEB\u4E50\uFF0C\u4E07\u4E8B\u5982\u610F", false}, // Chinese
      {"Arial", 28, U"\u3042\u3051\u307E\u3057\u3066\u304A\u3081\u3067\u3068\u3046",
       false}, // Japanese
      {"Arial", 28, U"\uC0C8\uD574 \uBCF5 \uB9CE\uC774 \uBC1B\uC73C\uC138\uC694", false}, // Korean
      {"Times New Roman", 30,
       U"\u039A\u03B1\u03BB\u03AC "
       U"\u03A7\u03C1\u03B9\u03C3\u03C4\u03BF\u03CD\u03B3\u03B5\u03BD\u03BD\u03B1",
       false},
      {"Arial", 30, U"\u0421 \u041D\u043E\u0432\u044B\u043C \u0433\u043E\u0434\u043E\u043C", false},
      {"Arial", 30, U"Ti\u1EBFng Vi\u1EC7t a\u0301\u0302", false},
  };
  const std::string pangoView = odtest::FindProgram("pango-view");
  if (pangoView.empty())
    GTEST_SKIP() << "pango-view is not installed (scripts/setup-deps installs pango1.0-tools)";
  odtest::TTempDir dir;
  for (const TCase& c : cases) {
    const std::string name = Utf8FromUnicode(c.Text);
    const std::string file = dir / "reference.png";
    // With --pixels the number in the font description ("Arial 32") is a size in pixels, as
    // TFont's height is here; in points the two widths could not be compared.
    std::vector<std::string> argv = {pangoView,
                                     "-q",
                                     "--pixels",
                                     "--antialias=none",
                                     "--hinting=full",
                                     "--margin=8",
                                     "--background=white",
                                     "--foreground=black",
                                     "--font=" + std::string(c.Family) + " " +
                                         std::to_string(c.Height),
                                     "--text=" + name,
                                     "-o",
                                     file};
    if (c.RightToLeft) argv.push_back("--rtl");
    const odtest::TProcessResult run = odtest::RunProcess(argv, {}, 120);
    ASSERT_EQ(run.ExitCode, 0) << name << ": " << run.Err;
    const int reference = InkWidth(LoadPNG(file));
    // A blank reference would have width 0 and let an equally blank picture of ours pass; a real
    // line of these texts is wider than its font is high.
    ASSERT_GT(reference, c.Height) << name;

    // Three heights, with the text starting half a height down, leave room for stacked marks.
    TBitmap ours(1000, 3 * c.Height);
    ours.Fill(WhitePixel);
    TextOut(ours, 8, c.Height / 2, TFont{c.Family, 0, c.Height}, c.Text, 0, {c.RightToLeft, true});
    const int width = InkWidth(ours);
    // The tolerance follows the reference and keeps its fraction: a width of 155 allows 15.5
    // pixels either way.
    EXPECT_NEAR(width, reference, reference / 10.0) << name;
  }
}
