// Pages on every screen shape: where they fit they are laid out as they always were; where a
// line would run off the screen its paragraph is laid out again within the margins; and lines
// whose glyphs reach beyond their box move down so that nothing overlaps or is cut at the top.
#include "Convert.h"
#include "Fonts.h"
#include "GreetingPages.h"
#include "Maths.h"
#include "PageScript.h"
#include "RichText.h"
#include "System.h"
#include "TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace od;

namespace {

const std::string Words = "Every year the lake keeps the last light of the sun and the snow "
                          "comes down to listen while we send you our warmest wishes for a calm "
                          "and bright new year";

std::string Page(const std::string& font, const std::string& body) {
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 " + font + ";}}" +
         body + "}";
}

// Western pages: the demo's and long paragraphs of each alignment.
std::vector<std::string> WesternPages() {
  return {
      Page("Times New Roman", "\\pard\\qc\\b\\fs64 Season\\rquote s Greetings\\b0\\par\\pard\\qc"
                              "\\i\\fs32 peace on the water, light on the hills\\i0\\par"),
      Page("Courier New", "\\pard\\qr\\b\\fs30 May the new year bring you\\b0\\par\\pard\\qr "
                          "calm days and bright evenings\\par"),
      Page("Tahoma", "\\pard\\qc\\b\\ul\\fs56 Happy New Year\\ulnone\\b0\\par\\pard\\qc\\fs28 "
                     "with warm wishes from all of us\\par"),
      Page("Arial", "\\pard\\qc\\fs28 " + Words + "\\par\\pard\\qc\\b\\fs40 Happy New Year\\par"),
      Page("Arial", "\\pard\\ql\\fs28 " + Words + "\\par\\pard\\ql\\b\\fs40 Happy New Year\\par"),
      Page("Arial", "\\pard\\qr\\fs28 " + Words + "\\par\\pard\\qr\\b\\fs40 Happy New Year\\par"),
      Page("Times New Roman", "\\pard\\ql\\i\\fs36 " + Words + "\\par"),
  };
}

// The columns and rows of a picture's pixels that are not the key colour.
struct TBox {
  int Left = INT32_MAX, Top = INT32_MAX, Right = -1, Bottom = -1;
  bool Empty() const { return Right < 0; }
};
TBox InkOf(const TBitmap& picture) {
  TBox box;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      if (picture.Pixel(x, y) != PageKeyColor) {
        box.Left = std::min(box.Left, x);
        box.Right = std::max(box.Right, x);
        box.Top = std::min(box.Top, y);
        box.Bottom = std::max(box.Bottom, y);
      }
  return box;
}

// The letters of a page's lines, in order (a word too wide for a line is cut in two).
std::string LettersOf(const std::vector<TRichTextLine>& lines) {
  std::string letters;
  for (const TRichTextLine& line : lines)
    for (const char32_t c : line.Text)
      if (c != ' ') letters += Utf8FromUnicode(std::u32string(1, c));
  return letters;
}

} // namespace

// On screens of 16:9, 16:10 and 4:3 a page that fits keeps the lines of the page's own width
// and their 1.25 em spacing.
TEST(PageLayout, PagesThatFitAreLaidOutAsTheyAlwaysWere) {
  const std::vector<std::string> pages = WesternPages();
  const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 720}, {1280, 800}, {1024, 768}};
  for (const auto& [w, h] : sizes) {
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const auto own = ReadRichText(pages[p], PageWrapWidth, {}, MaxPageLines);
      const auto laidOut = LayOutPage(pages[p], w, h);
      // At 4:3 a long left- or right-aligned line reaches the edge: those are laid out anew.
      const bool reachesTheEdge = w == 1024 && (p == 4 || p == 5);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", page " + std::to_string(p));
      if (reachesTheEdge) {
        EXPECT_NE(laidOut.front().Text, own.front().Text);
        continue;
      }
      ASSERT_EQ(laidOut.size(), own.size());
      for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(laidOut[i].Text, own[i].Text);
      int64_t y = 10;
      for (const TPlacedLine& placed : PlaceLines(laidOut, w, h)) {
        EXPECT_EQ(placed.Y, y) << placed.Line;
        y += Round(placed.Font.Height * 1.25);
      }
    }
  }
}

// On 5:4, portrait and rotated screens no pixel of any page touches the screen's edge, and
// every letter is still there.
TEST(PageLayout, NoLineRunsOffANarrowScreen) {
  const std::pair<int, int> sizes[] = {
      {1280, 1024}, {1080, 1920}, {1024, 1280}, {1024, 768}, {600, 1000}};
  for (const std::string& page : WesternPages()) {
    const std::string letters = LettersOf(ReadRichText(page, 1 << 30, {}));
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ": " + letters.substr(0, 30));
      const auto lines = LayOutPage(page, w, h);
      EXPECT_EQ(LettersOf(lines), letters);
      TBitmap picture(w, h);
      RenderPage(picture, lines, RGB(255, 255, 255));
      const TBox box = InkOf(picture);
      ASSERT_FALSE(box.Empty());
      EXPECT_GE(box.Left, 1);
      EXPECT_LE(box.Right, w - 2);
      EXPECT_GE(box.Top, 1);
    }
  }
}

// The page script lays its pages out for its layer, whichever shape it has, read ahead or not.
TEST(PageLayout, TheRunLaysItsPagesOutForItsScreen) {
  odtest::TScratchTemp temp;
  odtest::WriteFile(
      temp.Dir() / "g",
      BuildGreetingsFile({TGreetingPage{0x00FFFFFF, 10, WesternPages()[4]}}, false, false));
  for (const bool ahead : {false, true}) {
    TGreetingPages greeting;
    TSparsePicture layer(360, 640, PageKeyColor);
    TPageScript script(greeting, layer);
    script.BuildPageScript(temp.Dir() / "g");
    script.ReadAhead(ahead);
    script.Start(2); // the page comes at once
    const uint32_t deadline = MillisecondTicks() + 30000;
    while (!script.PageDrawn() && static_cast<int32_t>(deadline - MillisecondTicks()) > 0) {
      script.StepPageScript();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(script.PageDrawn()) << ahead;
    const TBox box = InkOf(layer.ToBitmap());
    ASSERT_FALSE(box.Empty());
    EXPECT_GE(box.Left, 1) << ahead;
    EXPECT_LE(box.Right, 358) << ahead;
    EXPECT_EQ(script.PageLines(360, 640).size(), LayOutPage(WesternPages()[4], 360, 640).size());
  }
}

// Lines whose glyphs reach beyond their box (Nastaliq's deep descents, Tibetan's stacks and
// vowel signs) move down: no two lines' ink overlaps, and row 0 stays empty.
TEST(PageLayout, TallGlyphsPushTheirLinesDown) {
  const std::u32string urdu[] = {U"اردو ایک خوبصورت زبان ہے اور", U"یہ بہت پیاری ہو۔",
                                 U"اور ہم سب کو مبارک ہو"};
  const std::u32string high[] = {U"བཀྲ་ཤིས་བདེ་ལེགས། ཕུན་སུམ་ཚོགས།", U"မင်္ဂလာပါ ပျော်ရွှင်ပါစေ",
                                 U"བཀྲ་ཤིས་བདེ་ལེགས། སྐྱིད་པོ།"};
  struct TCase {
    const char* Name;
    std::string Font;
    const std::u32string* Texts;
    bool RightToLeft;
  };
  const TCase cases[] = {{"Nastaliq", "Noto Nastaliq Urdu", urdu, true},
                         {"Tibetan and Myanmar", "Arial", high, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (ResolvedFamily(c.Font, 0) != c.Font && c.Font != "Arial")
      GTEST_SKIP() << c.Font << " is not installed (scripts/setup-deps installs it)";
    std::vector<TRichTextLine> lines;
    for (int i = 0; i < 3; ++i)
      lines.push_back({c.Texts[i], c.Font, 0, 27, TAlignment::Center, c.RightToLeft});
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1080, 1920}}) {
      const std::vector<TPlacedLine> placed = PlaceLines(lines, w, h);
      ASSERT_EQ(placed.size(), 3u);
      // Each line drawn alone: its pixels, shadow included, and those of the others apart.
      std::vector<TBox> boxes;
      for (std::size_t i = 0; i < 3; ++i) {
        TBitmap picture(w, h);
        RenderPage(picture, {}, TColor());
        TextOut(picture, placed[i].X + 1, placed[i].Y + 1, placed[i].Font, lines[i].Text, 0,
                TLineStyle{c.RightToLeft, false});
        TextOut(picture, placed[i].X, placed[i].Y, placed[i].Font, lines[i].Text, 0x00FFFFFF,
                TLineStyle{c.RightToLeft, true});
        boxes.push_back(InkOf(picture));
        ASSERT_FALSE(boxes.back().Empty());
      }
      EXPECT_GE(boxes[0].Top, 1);
      for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GT(boxes[i].Top, boxes[i - 1].Bottom) << "line " << i;
      // What the page draws is those lines.
      TBitmap page(w, h);
      RenderPage(page, lines, RGB(255, 255, 255));
      const TBox all = InkOf(page);
      EXPECT_EQ(all.Top, boxes[0].Top);
      EXPECT_EQ(all.Bottom, boxes[2].Bottom);
    }
  }
}
