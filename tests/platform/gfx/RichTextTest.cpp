#include "RichText.h"
#include "Convert.h"
#include "Fonts.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace od;

namespace {

// Ten pixels per character: wrapping becomes easy to follow.
int Fixed(const TFont&, std::u32string_view text) {
  return 10 * static_cast<int>(text.size());
}

const char* Head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 "
                   "Tahoma;}{\\f1\\froman\\fcharset0 Times New Roman;}}"
                   "{\\colortbl ;\\red255\\green0\\blue0;}\\viewkind4\\uc1";

struct TExpect {
  std::string Text; // UTF-8
  std::string Font;
  uint8_t Style;
  int Height;
  TAlignment Alignment;
};

} // namespace

TEST(RichText, ReadsLinesWithTheirFormats) {
  const TAlignment L = TAlignment::Left, C = TAlignment::Center, R = TAlignment::Right;
  struct Case {
    const char* Name;
    std::string Body;
    std::vector<TExpect> Lines;
  };
  const Case cases[] = {
      {"plain", "\\pard\\f0\\fs20 Hello\\par}", {{"Hello", "Tahoma", 0, 13, L}}},
      {"styles and sizes",
       "\\pard\\qc\\b\\f1\\fs36 Big\\b0\\par\\pard\\qr\\i\\ul x\\ulnone\\i0\\par\\qj\\strike "
       "s\\strike0\\par}",
       {{"Big", "Times New Roman", fsBold, 24, C},
        {"x", "Times New Roman", fsItalic | fsUnderline, 24, R},
        {"s", "Times New Roman", fsStrikeOut, 24, L}}},
      {"hex and unicode",
       "\\pard caf\\'e9 \\u8364? \\u-3913?x\\par}",
       {{"caf\u00e9 \u20ac \uf0b7x", "Tahoma", 0, 16, L}}},
      {"escapes and symbols",
       "\\pard a\\{b\\}c\\\\d\\tab e\\emdash\\par}",
       {{"a{b}c\\d\te\u2014", "Tahoma", 0, 16, L}}},
      {"nested groups", "\\pard A{\\b B{\\i C}D}E\\par}", {{"ABCDE", "Tahoma", 0, 16, L}}},
      {"format at line start",
       "\\pard {\\b\\fs40 Head} tail\\par}",
       {{"Head tail", "Tahoma", fsBold, 27, L}}},
      {"skipped destinations",
       "{\\*\\generator Riched20 10.0;}{\\info{\\author me}}{\\pict\\wmetafile8 0102abcd}\\pard "
       "Seen"
       "{\\*\\unknownthing hidden}{\\stylesheet{\\s0 Normal;}}\\par}",
       {{"Seen", "Tahoma", 0, 16, L}}},
      {"line and empty paragraph",
       "\\pard one\\line two\\par\\par three\\par}",
       {{"one", "Tahoma", 0, 16, L},
        {"two", "Tahoma", 0, 16, L},
        {"", "Tahoma", 0, 16, L},
        {"three", "Tahoma", 0, 16, L}}},
      {"plain and pard reset",
       "\\pard\\qc\\b\\f1 a\\par\\plain b\\par\\pard c\\par}",
       {{"a", "Times New Roman", fsBold, 16, C},
        {"b", "Tahoma", 0, 16, C},
        {"c", "Tahoma", 0, 16, L}}},
      {"wrapped at spaces",
       "\\pard aaaa bbbb cccc dddd eeee ffff gggg hhhh\\par}",
       {{"aaaa bbbb cccc", "Tahoma", 0, 16, L},
        {"dddd eeee ffff", "Tahoma", 0, 16, L},
        {"gggg hhhh", "Tahoma", 0, 16, L}}},
      {"a word longer than the width",
       "\\pard abcdefghijklmnopqrstuvwxyz\\par}",
       {{"abcdefghijklmn", "Tahoma", 0, 16, L}, {"opqrstuvwxyz", "Tahoma", 0, 16, L}}},
      {"truncated",
       "\\pard first\\par\\b sec",
       {{"first", "Tahoma", 0, 16, L}, {"sec", "Tahoma", fsBold, 16, L}}},
      {"unbalanced braces",
       "\\pard x}}}\\par y\\par}}}",
       {{"x", "Tahoma", 0, 16, L}, {"y", "Tahoma", 0, 16, L}}},
  };
  for (const Case& c : cases) {
    std::vector<TRichTextLine> lines = ReadRichText(std::string(Head) + c.Body, 145, Fixed);
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.Name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(Utf8FromUnicode(lines[i].Text), c.Lines[i].Text) << c.Name << " line " << i;
      EXPECT_EQ(lines[i].FontName, c.Lines[i].Font) << c.Name << " line " << i;
      EXPECT_EQ(lines[i].Style, c.Lines[i].Style) << c.Name << " line " << i;
      EXPECT_EQ(lines[i].Height, c.Lines[i].Height) << c.Name << " line " << i;
      EXPECT_EQ(lines[i].Alignment, c.Lines[i].Alignment) << c.Name << " line " << i;
    }
  }
}

TEST(RichText, DamagedDocumentsNeverFail) {
  for (const std::string& doc :
       {std::string(""), std::string("{"), std::string("\\"), std::string("{\\rtf1\\'"),
        std::string("{\\rtf1\\'4"), std::string("{\\rtf1{\\fonttbl{\\f0 Ari"),
        std::string("}}}{{{\\u"), std::string("plain words")}) {
    EXPECT_NO_THROW(ReadRichText(doc, 377, Fixed)) << doc;
  }
  EXPECT_TRUE(ReadRichText("", 377, Fixed).empty());
}

// Groups deeper than the limit read as the innermost one: their text and formats are there,
// and the formats end with the groups that the limit kept.
TEST(RichText, GroupsNestedTooDeepReadAsTheInnermost) {
  for (const std::size_t depth : {MaxGroupDepth - 1, MaxGroupDepth + 40}) {
    SCOPED_TRACE(depth);
    const std::string doc = "{\\rtf1\\ansi " + std::string(depth, '{') + "\\b Deep" +
                            std::string(depth, '}') + "\\par Plain\\par}";
    TRichTextNotes notes;
    const auto lines = ReadRichText(doc, 377, Fixed, SIZE_MAX, &notes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, U"Deep");
    EXPECT_EQ(lines[0].Style, fsBold);
    EXPECT_EQ(lines[1].Text, U"Plain");
    EXPECT_EQ(lines[1].Style, 0);
    EXPECT_EQ(notes.DeepGroups, depth > MaxGroupDepth);
  }
}

TEST(RichText, WrapsWithTheRealFontsAt377Pixels) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "word ";
  std::vector<TRichTextLine> lines =
      ReadRichText(std::string(Head) + "\\pard\\fs24 " + text + "\\par}");
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TFont font{lines[i].FontName, lines[i].Style, lines[i].Height};
    EXPECT_LE(TextWidth(font, lines[i].Text), 377) << Utf8FromUnicode(lines[i].Text);
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i].Text.back(), 'd'); // broken at a space
    }
  }
}

// Layout costs what is drawn: huge sizes are limited and measured without rendering, and a
// long line is measured in one pass.
TEST(RichText, HostileSizesAndLongLinesLayOutAtOnce) {
  struct Case {
    const char* Name;
    std::string Body;
    int Height;
    std::size_t Letters;
  };
  std::string words, ells(10000, 'l');
  for (int i = 0; i < 400; ++i)
    words += "word ";
  const Case cases[] = {
      {"\\fs40000", "\\pard\\fs40000 " + words + "\\par}", PointsToPixels(1638), 1600},
      {"\\fs99999999999", "\\pard\\fs99999999999 " + words + "\\par}", PointsToPixels(1638), 1600},
      {"10000 l at \\fs1", "\\pard\\fs1 " + ells + "\\par}", PointsToPixels(0.5), 10000},
      {"10000 l at \\fs24", "\\pard\\fs24 " + ells + "\\par}", PointsToPixels(12), 10000},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<TRichTextLine> lines = ReadRichText(std::string(Head) + c.Body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.Name;
    ASSERT_FALSE(lines.empty()) << c.Name;
    EXPECT_EQ(lines[0].Height, c.Height) << c.Name;
    std::size_t letters = 0;
    for (const TRichTextLine& l : lines) {
      const std::u32string shown = l.Text.substr(0, l.Text.find_last_not_of(' ') + 1);
      letters += std::count_if(shown.begin(), shown.end(), [](char32_t ch) { return ch != ' '; });
      // A line holds more than one character only where they fit.
      if (shown.size() > 1) {
        EXPECT_LE(TextWidth(TFont{l.FontName, l.Style, l.Height}, shown), 377) << c.Name;
      }
    }
    EXPECT_EQ(letters, c.Letters) << c.Name; // nothing lost
  }
}

TEST(Fonts, WidthsAreTheSumsOfTheAdvancesAndTextOutStaysInside) {
  const TFont font{"Arial", fsBold | fsItalic, 19};
  const std::string text = "Wave\xe9 fi!";
  int sum = 0;
  for (char ch : text)
    sum += CharWidth(font, ch);
  EXPECT_EQ(TextWidth(font, text), sum);
  EXPECT_GT(sum, 50);
  // Text far outside the picture, at a huge size, draws nothing and returns at once.
  TBitmap b(50, 40);
  b.Fill(0x00FF00FF);
  const auto start = std::chrono::steady_clock::now();
  TextOut(b, -(int64_t{1} << 40), 5, TFont{"Arial", 0, 20000}, std::string(2000, 'M'), 0);
  TextOut(b, 5, int64_t{1} << 40, TFont{"Arial", 0, 20000}, std::string(2000, 'M'), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(b.Pixel(x, y), 0x00FF00FFu);
}

TEST(Fonts, FamiliesAreMappedToTheFacesThisSystemHas) {
  EXPECT_EQ(ResolvedFamily("Tahoma", 0), "DejaVu Sans");
  EXPECT_EQ(ResolvedFamily("Small Fonts", 0), "Liberation Sans");
  EXPECT_EQ(ResolvedFamily("MS Sans Serif", fsBold), "Liberation Sans");
  EXPECT_EQ(ResolvedFamily("Arial", 0), "Liberation Sans");
  EXPECT_EQ(ResolvedFamily("Times New Roman", fsItalic), "Liberation Serif");
  EXPECT_EQ(ResolvedFamily("Courier New", 0), "Liberation Mono");
}

TEST(Fonts, GlyphsAreDrawnWithoutAntialiasing) {
  TBitmap b(200, 60);
  b.Fill(0x00FF00FF);
  TFont font{"Arial", fsBold | fsUnderline, 24};
  TextOut(b, 10, 5, font, "Mg\xe9\x80", 0x00123456);
  int ink = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t p = b.Pixel(x, y);
      ASSERT_TRUE(p == 0x00FF00FF || p == 0x00123456) << x << "," << y;
      ink += p == 0x00123456;
    }
  EXPECT_GT(ink, 100);
  EXPECT_GT(TextWidth(font, "Mg"), TextWidth(font, "M"));
  EXPECT_GT(TextWidth(TFont{"Arial", 0, 48}, "Mg"), TextWidth(TFont{"Arial", 0, 24}, "Mg"));
}

// Thousands of family names that resolve to the same few files share their faces: what is
// kept grows with the files, not with the names.
TEST(Fonts, ManyFamilyNamesShareTheFacesOfTheirFiles) {
  TextWidth(TFont{"No Such Family", 0, 12}, "x");
  const int before = OpenedFontFiles();
  for (int i = 0; i < 3000; ++i) {
    const TFont font{"No Such Family " + std::to_string(i), static_cast<uint8_t>(i % 4), 12};
    EXPECT_GT(TextWidth(font, "x"), 0);
  }
  EXPECT_LE(OpenedFontFiles() - before,
            4); // the fallback family's regular, bold, italic, bold italic
}

// A font table of thousands of entries: the first 256 keep their names, the rest draw in the
// default font, and reading stays quick however many families the table names.
TEST(RichText, HugeFontTablesKeepTheFirst256Fonts) {
  std::string table = "{\\rtf1\\deff0{\\fonttbl", body;
  for (int i = 0; i < 20000; ++i) {
    table += "{\\f" + std::to_string(i) + " Family " + std::to_string(i) + ";}";
    body += "\\f" + std::to_string(i) + " x\\par ";
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<TRichTextLine> lines = ReadRichText(table + "}" + body + "}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines[255].FontName, "Family 255");
  EXPECT_EQ(lines[256].FontName, "Family 0"); // the default font (\deff0)
  EXPECT_EQ(lines[19999].FontName, "Family 0");
}

// A long paragraph is laid out as it is read: its lines are those of the whole paragraph laid
// out at once, and a page far taller than any picture stops at the lines that can reach one,
// in time and memory that follow those lines, not the document.
TEST(RichText, LongParagraphsAndEndlessPagesLayOutAsTheyAreRead) {
  std::string words;
  for (int i = 0; i < 3000; ++i)
    words += "abcd "; // 15000 characters, seven words a line at 10 px
  std::vector<TRichTextLine> lines =
      ReadRichText(std::string(Head) + "\\pard " + words + "\\par}", 377, Fixed);
  ASSERT_EQ(lines.size(), 429u);
  const std::string seven = "abcd abcd abcd abcd abcd abcd abcd";
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(Utf8FromUnicode(lines[i].Text), seven) << i;
  EXPECT_EQ(lines.back().Text, U"abcd abcd abcd abcd "); // the last line keeps its space

  // 15 MB of letters each wider than the wrap width: one line each.
  const std::string huge =
      std::string(Head) + "\\pard\\fs3276 " + std::string(15 << 20, 'W') + "\\par}";
  const auto start = std::chrono::steady_clock::now();
  lines = ReadRichText(huge, PageWrapWidth, {}, MaxPageLines);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(lines.size(), MaxPageLines);
  EXPECT_EQ(lines.back().Text, U"W");
  // Without the bound every letter is a line of its own: the bound only cuts.
  EXPECT_EQ(ReadRichText(std::string(Head) + "\\pard\\fs3276 WWWWW\\par}", PageWrapWidth, {},
                         MaxPageLines)
                .size(),
            5u);
}

// A page read on its own thread while text of other sizes is drawn and measured: every line
// is measured at its own size, as a read alone measures it.
TEST(Fonts, AReadOnAnotherThreadWhileTextIsDrawnMeasuresAsAlone) {
  std::string doc = std::string(Head) + "\\pard\\f0";
  // More sizes than the cache keeps for a face: both threads measure glyphs anew all the time.
  for (int i = 0; i < 300; ++i)
    doc += "\\fs" + std::to_string(16 + i % 150 * 2) + " Some words wrap here and there\\par";
  doc += "}";
  const std::vector<TRichTextLine> alone = ReadRichText(doc);
  std::vector<TRichTextLine> together;
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i)
      together = ReadRichText(doc);
  });
  TBitmap picture(400, 300);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < end; ++i) {
    const TFont font{"Tahoma", static_cast<uint8_t>(i % 2 ? fsBold : 0), 9 + i % 101};
    TextOut(picture, 10, 10, font, "Drawn while the page is read", 0x00FFFFFF);
    EXPECT_GT(TextWidth(font, "Wide"), 0);
  }
  reader.join();
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(together[i].Text, alone[i].Text) << i;
    EXPECT_EQ(together[i].Height, alone[i].Height) << i;
  }
}
