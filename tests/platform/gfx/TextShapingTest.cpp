// Lines of any script: shaping, display order, fonts for characters the line's font lacks,
// colour emoji and the missing-glyph box. The families named are those the project's setup
// installs (Liberation and DejaVu, Noto's core set, WenQuanYi Micro Hei, Noto Color Emoji).
#include "Bidi.h"
#include "Convert.h"
#include "Fonts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace od;

namespace {

constexpr uint32_t Key = ReservedKeyColour;
const TFont Arial{"Arial", 0, 32};

std::vector<uint32_t> GlyphIds(const TFont& font, std::u32string_view text,
                               bool rightToLeft = false) {
  std::vector<uint32_t> ids;
  for (const TGlyphPlacement& g : LineGlyphs(font, text, {rightToLeft, true}))
    ids.push_back(g.Glyph);
  return ids;
}

// The picture of a line on the key colour.
TBitmap Picture(const TFont& font, std::u32string_view text, uint32_t ink,
                TLineStyle style = {false, true}, int width = 400, int height = 80) {
  TBitmap b(width, height);
  b.Fill(Key);
  TextOut(b, 10, 10, font, text, ink, style);
  return b;
}

struct TInk {
  int Left = INT32_MAX, Right = -1, Top = INT32_MAX, Bottom = -1, Count = 0;
  std::set<uint32_t> Colours;
};

TInk InkOf(const TBitmap& b, uint32_t background = Key) {
  TInk ink;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t p = b.Pixel(x, y);
      if (p == background) continue;
      ink.Left = std::min(ink.Left, x);
      ink.Right = std::max(ink.Right, x);
      ink.Top = std::min(ink.Top, y);
      ink.Bottom = std::max(ink.Bottom, y);
      ++ink.Count;
      ink.Colours.insert(p);
    }
  return ink;
}

} // namespace

// Letters that join take their joined forms; a non-joiner between them keeps the forms a
// letter has alone, and is itself invisible.
TEST(TextShaping, ArabicLettersJoin) {
  const std::u32string letters = U"\u0628\u064A\u062A"; // beh, yeh, teh: "bayt"
  std::vector<uint32_t> isolated;
  for (auto it = letters.rbegin(); it != letters.rend(); ++it) { // left to right on screen
    const std::vector<uint32_t> alone = GlyphIds(Arial, std::u32string(1, *it), true);
    ASSERT_EQ(alone.size(), 1u);
    isolated.push_back(alone[0]);
  }
  const std::vector<uint32_t> joined = GlyphIds(Arial, letters, true);
  ASSERT_EQ(joined.size(), 3u);
  for (uint32_t id : joined)
    EXPECT_EQ(std::count(isolated.begin(), isolated.end(), id), 0) << id;

  const std::u32string apart = U"\u0628\u200C\u064A\u200C\u062A";
  std::vector<uint32_t> visible;
  int width = 0;
  for (const TGlyphPlacement& g : LineGlyphs(Arial, apart, {true, true}))
    if (g.Advance > 0) visible.push_back(g.Glyph);
  for (char32_t c : letters)
    width += TextWidth(Arial, std::u32string(1, c));
  EXPECT_EQ(visible, isolated);
  EXPECT_EQ(TextWidth(Arial, apart), width);
  EXPECT_NE(Picture(Arial, letters, 0, {true, true}), Picture(Arial, apart, 0, {true, true}));
}

// Marks and vowel signs sit where their script puts them.
TEST(TextShaping, MarksArePlacedOnTheirLetters) {
  // Devanagari: the vowel sign i is written before its consonant; a conjunct is one glyph.
  const std::vector<uint32_t> ka = GlyphIds(Arial, U"\u0915");
  const std::vector<uint32_t> ki = GlyphIds(Arial, U"\u0915\u093F");
  ASSERT_EQ(ka.size(), 1u);
  ASSERT_EQ(ki.size(), 2u);
  EXPECT_EQ(ki[1], ka[0]);
  EXPECT_NE(ki[0], ka[0]);
  EXPECT_EQ(GlyphIds(Arial, U"\u0915\u094D\u0937").size(), 1u); // k.ssa
  EXPECT_LT(TextWidth(Arial, U"\u0915\u094D\u0937"),
            TextWidth(Arial, U"\u0915") + TextWidth(Arial, U"\u0937"));

  // Thai: a tone mark over a vowel mark takes another glyph (or place) than over the letter.
  const std::vector<TGlyphPlacement> low = LineGlyphs(Arial, U"\u0E01\u0E48");
  const std::vector<TGlyphPlacement> high = LineGlyphs(Arial, U"\u0E01\u0E35\u0E48");
  ASSERT_EQ(low.size(), 2u);
  ASSERT_EQ(high.size(), 3u);
  EXPECT_TRUE(high[2].Glyph != low[1].Glyph || high[2].Y > low[1].Y);
  EXPECT_EQ(TextWidth(Arial, U"\u0E01\u0E35\u0E48"), TextWidth(Arial, U"\u0E01"));

  // Combining accents on Latin letters: no advance of their own, and they stack upwards.
  struct TCase {
    TFont Font;
    std::u32string Base, Marked;
  };
  const TCase cases[] = {
      {Arial, U"a", U"a\u0301\u0301\u0301"},
      {TFont{"Times New Roman", fsItalic, 32}, U"x", U"x\u0308\u0301"},
      {TFont{"Tahoma", fsBold, 28}, U"e", U"e\u0323\u0302\u0303"},
  };
  for (const TCase& c : cases) {
    const TInk base = InkOf(Picture(c.Font, c.Base, 0));
    const TInk marked = InkOf(Picture(c.Font, c.Marked, 0));
    const std::vector<TGlyphPlacement> glyphs = LineGlyphs(c.Font, c.Marked);
    ASSERT_GE(glyphs.size(), 2u) << Utf8FromUnicode(c.Marked);
    for (std::size_t i = 1; i < glyphs.size(); ++i) {
      EXPECT_EQ(glyphs[i].Advance, 0) << Utf8FromUnicode(c.Marked);
      EXPECT_EQ(glyphs[i].Family, glyphs[0].Family)
          << Utf8FromUnicode(c.Marked); // marks from their letter's font
    }
    EXPECT_LT(marked.Top, base.Top - c.Font.Height / 5) << Utf8FromUnicode(c.Marked);
    // Over the letter, not beside it.
    EXPECT_LE(marked.Right, base.Right + c.Font.Height / 4) << Utf8FromUnicode(c.Marked);
  }
}

// Mixed lines in the order they show, left to right on screen.
TEST(TextBidi, MixedLinesInDisplayOrder) {
  struct TCase {
    std::u32string Logical;
    bool RightToLeft;
    std::u32string Visual;
  };
  const TCase cases[] = {
      // Arabic with English and digits, in a right-to-left paragraph.
      {U"\u0645\u0631\u062D\u0628\u0627 hello 2024", true,
       U"hello 2024 \u0627\u0628\u062D\u0631\u0645"},
      {U"\u0633\u0644\u0627\u0645 123!", true, U"!123 \u0645\u0627\u0644\u0633"},
      // Hebrew with numbers: the digits keep their order.
      {U"\u05E9\u05DC\u05D5\u05DD 42 \u05E2\u05D5\u05DC\u05DD", true,
       U"\u05DD\u05DC\u05D5\u05E2 42 \u05DD\u05D5\u05DC\u05E9"},
      {U"\u05D0\u05D1 3.14", false, U"3.14 \u05D1\u05D0"},
      // A right-to-left word inside a left-to-right line.
      {U"say \u05E9\u05DC\u05D5\u05DD now", false, U"say \u05DD\u05D5\u05DC\u05E9 now"},
      {U"abc \u0627\u0628\u062A def", false, U"abc \u062A\u0628\u0627 def"},
      // A left-to-right line stays as it is; so does an empty one.
      {U"plain (text) 1-2", false, U"plain (text) 1-2"},
      {U"", true, U""},
      // Outside the basic plane: the pair stays one character.
      {U"\U0001F600 \u05D0\u05D1", false, U"\U0001F600 \u05D1\u05D0"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(VisualOrder(c.Logical, c.RightToLeft), c.Visual) << Utf8FromUnicode(c.Logical);
}

// A line is as wide in either order: the underline, drawn across the glyphs as placed,
// spans the width measured.
TEST(TextBidi, WidthDoesNotDependOnTheOrder) {
  const TFont font{"Arial", fsUnderline, 24};
  const std::u32string lines[] = {U"\u0645\u0631\u062D\u0628\u0627 hello (2024)!",
                                  U"say \u05E9\u05DC\u05D5\u05DD now", U"\u05D0 \u0628 c"};
  for (const std::u32string& line : lines) {
    const int width = TextWidth(font, line);
    for (bool rightToLeft : {false, true}) {
      TBitmap b(600, 60);
      b.Fill(Key);
      TextOut(b, 0, 5, font, line, 0, {rightToLeft, true});
      int longest = 0;
      for (int y = 0; y < b.Height(); ++y) {
        int run = 0;
        while (run < b.Width() && b.Pixel(run, y) != Key)
          ++run;
        longest = std::max(longest, run);
      }
      EXPECT_EQ(longest, width) << Utf8FromUnicode(line) << (rightToLeft ? " right to left" : "");
    }
  }
}

// The family that draws a character the line's font lacks, and the characters no font has.
TEST(TextFallback, CharactersComeFromTheFontsThatHaveThem) {
  struct TCase {
    TFont Font;
    char32_t Character;
    std::string Family;
  };
  const TCase cases[] = {
      {Arial, U'A', "Liberation Sans"},
      {Arial, U'\u0416', "Liberation Sans"},                 // Cyrillic: Arial's own
      {Arial, U'\u4E2D', "WenQuanYi Micro Hei"},             // Chinese
      {Arial, U'\u3042', "WenQuanYi Micro Hei"},             // Japanese kana
      {Arial, U'\uD55C', "WenQuanYi Micro Hei"},             // Korean
      {Arial, U'\u0939', "Noto Sans Devanagari"},            // Hindi
      {Arial, U'\u0E01', "Noto Sans Thai"},                  // Thai
      {Arial, U'\U0001F600', "Noto Color Emoji"},            // emoji
      {Arial, U'\u0378', ""},                                // unassigned: no font
      {TFont{"No Such Family", 0, 20}, U'x', "DejaVu Sans"}, // the default family
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FamilyForCharacter(c.Font, c.Character), c.Family)
        << c.Font.Name << " U+" << std::hex << int(c.Character);

  // Families this system has no face for draw in the same default whatever fonts are installed.
  EXPECT_EQ(ResolvedFamily("No Such Family", fsBold), "DejaVu Sans");
  EXPECT_EQ(ResolvedFamily("Verdana", 0), "DejaVu Sans");
  EXPECT_EQ(ResolvedFamily("Noto Sans", 0), "Noto Sans"); // a family asked for by name is itself

  // Every glyph of a mixed line names the family that drew it.
  std::set<std::string> families;
  for (const TGlyphPlacement& g : LineGlyphs(Arial, U"Hi \u4E2D\u0939\u0E01\U0001F600"))
    families.insert(g.Family);
  EXPECT_EQ(families,
            (std::set<std::string>{"Liberation Sans", "WenQuanYi Micro Hei", "Noto Sans Devanagari",
                                   "Noto Sans Thai", "Noto Color Emoji"}));

  // Emoji sequences keep to one font; the emoji selector asks for the picture, and a symbol
  // without it is drawn from a text font.
  struct TSequence {
    std::u32string Text;
    std::size_t Glyphs;
    bool Emoji;
  };
  const TSequence sequences[] = {
      {U"\u2764\uFE0F", 1, true},                               // red heart
      {U"\u2764", 1, false},                                    // heavy black heart
      {U"\U0001F44D\U0001F3FD", 1, true},                       // thumbs up, a skin tone
      {U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, true}, // family
      {U"\U0001F1EF\U0001F1F5", 1, true},                       // a flag
      {U"1\uFE0F\u20E3", 1, true},                              // keycap
  };
  for (const TSequence& q : sequences) {
    std::vector<TGlyphPlacement> glyphs = LineGlyphs(Arial, q.Text);
    std::erase_if(glyphs, [](const TGlyphPlacement& g) { return g.Advance == 0; });
    ASSERT_EQ(glyphs.size(), q.Glyphs) << Utf8FromUnicode(q.Text);
    EXPECT_EQ(glyphs[0].Family == "Noto Color Emoji", q.Emoji)
        << Utf8FromUnicode(q.Text) << ": " << glyphs[0].Family;
  }

  EXPECT_EQ(
      UncoveredCharacters(Arial, U"ab\u0378c\u4E2D\u0378\U0010FFFD\u200D\u200F\t\U000E0001\u0379"),
      (std::vector<char32_t>{0x378, 0x379, 0x10FFFD}));
  EXPECT_TRUE(UncoveredCharacters(Arial, U"Wave \u00E9\u20AC \u4E2D\u6587 \U0001F389").empty());
}

// A character no font has is the line font's missing-glyph box: ink, the same for every
// such character, and not a question mark.
TEST(TextFallback, UncoveredCharactersDrawAsTheMissingGlyphBox) {
  const TBitmap box = Picture(Arial, U"\u0378", 0);
  EXPECT_GT(InkOf(box).Count, 20);
  EXPECT_EQ(Picture(Arial, U"\U0010FFFD", 0), box);
  EXPECT_NE(Picture(Arial, U"?", 0), box);
  EXPECT_EQ(GlyphIds(Arial, U"\u0378"), std::vector<uint32_t>{0});
  EXPECT_EQ(LineGlyphs(Arial, U"\u0378")[0].Family, "Liberation Sans");
}

// Emoji in their own colours at the line's height; the shadow pass draws their shape in the
// one pixel given; no pixel of either takes the key colour.
TEST(TextEmoji, ColourGlyphsInTheirColoursAndShadowsInOne) {
  for (int height : {12, 32, 77}) {
    const TFont font{"Arial", 0, height};
    const std::u32string text = U"\U0001F600\U0001F389";
    const TBitmap coloured = Picture(font, text, 0x00FFFFFF, {false, true}, 300, 140);
    const TBitmap shadow = Picture(font, text, 0, {false, false}, 300, 140);
    const TInk inkColoured = InkOf(coloured), inkShadow = InkOf(shadow);
    EXPECT_GT(inkColoured.Colours.size(), 5u) << height;
    EXPECT_EQ(inkShadow.Colours, std::set<uint32_t>{0}) << height;
    EXPECT_EQ(inkShadow.Count, inkColoured.Count) << height; // the same shape
    // About an em high, two emoji wide.
    EXPECT_GE(inkColoured.Bottom - inkColoured.Top + 1, height * 7 / 10) << height;
    EXPECT_LE(inkColoured.Bottom - inkColoured.Top + 1, height * 13 / 10 + 1) << height;
    EXPECT_NEAR(TextWidth(font, text), 2 * height * 5 / 4, 2) << height;
    bool yellow = false;
    for (uint32_t p : inkColoured.Colours)
      yellow |= (p >> 16 & 0xFF) > 0xC0 && (p >> 8 & 0xFF) > 0x90 && (p & 0xFF) < 0x60;
    EXPECT_TRUE(yellow) << height; // the face
  }
  // Text next to an emoji keeps the one colour given.
  const TBitmap mixed = Picture(Arial, U"I", 0x00123456);
  EXPECT_EQ(InkOf(mixed).Colours, std::set<uint32_t>{0x00123456});
}

// A line that runs off a picture's edges gives, of each glyph on it (outlines, stacked marks,
// colour emoji scaled up or down), the pixels a larger picture holds there: glyphs left out
// for lying outside the picture, and emoji drawn from strikes scaled once, change none.
TEST(TextEmoji, GlyphsAtThePicturesEdgesAreDrawnAsInALargerPicture) {
  const std::u32string text = U"Wa\u0301\u0302\u0303 \U0001F600\U0001F389 g\u05D0\u05B8 "
                              U"\U0001F469\u200D\U0001F467";
  for (int height : {3, 12, 40, 300}) {
    const TFont font{"Arial", 0, height};
    const int64_t width = TextWidth(font, text);
    TBitmap whole(static_cast<int>(width) + 4 * height, 5 * height);
    for (const bool own : {true, false}) {
      whole.Fill(Key);
      const int ox = 2 * height, oy = 2 * height;
      TextOut(whole, ox, oy, font, text, 0x00FFFFFF, {false, own});
      // A picture that shows a piece of the line: cut at each edge, or holding nothing of it.
      const int w = std::max(2, height), h = std::max(2, height / 2);
      for (const int x : {ox - w / 2, ox + static_cast<int>(width) / 3,
                          ox + static_cast<int>(width) - w / 2, ox + static_cast<int>(width) + 2})
        for (const int y : {oy - h, oy + height / 3, oy + height, oy + 2 * height}) {
          TBitmap piece(w, h);
          piece.Fill(Key);
          TextOut(piece, ox - x, oy - y, font, text, 0x00FFFFFF, {false, own});
          for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
              ASSERT_EQ(piece.Pixel(px, py), whole.Pixel(x + px, y + py))
                  << "height " << height << ", piece at " << x << "," << y << ", pixel " << px
                  << "," << py;
        }
    }
  }
}

// Thousands of colour emoji at a small size cost what copying their pixels does: each is
// decoded and scaled once per size, not once each time it is drawn.
TEST(TextEmoji, ManyEmojiAtASmallSizeDrawQuickly) {
  const TFont font{"Arial", 0, 4};
  std::u32string line;
  for (int i = 0; i < 380; ++i)
    line += i % 2 ? U'\U0001F600' : U'\U0001F389';
  TBitmap b(1920, 1080);
  b.Fill(Key);
  const auto start = std::chrono::steady_clock::now();
  for (int y = 0; y < 1080; y += 6) // 180 lines: 68 400 emoji
    TextOut(b, 0, y, font, line, 0, {false, true});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("68 400 emoji drawn in %.3f s\n", seconds);
  EXPECT_GT(InkOf(b).Colours.size(), 5u);
  // Decoding each strike anew took about 4 s; copying takes hundredths, with room for a
  // loaded machine and the sanitisers.
  EXPECT_LT(seconds, 1.5);
}

// Hostile lines: measured and drawn whole, without a box for what draws nothing.
TEST(TextShaping, HostileLinesStayCorrect) {
  // A hundred thousand marks on one letter: as wide as the marked letter.
  std::u32string marks = U"e";
  marks.append(100000, U'\u0301');
  EXPECT_EQ(TextWidth(Arial, marks), TextWidth(Arial, U"e\u0301"));
  TBitmap b(200, 80);
  b.Fill(Key);
  TextOut(b, 10, 30, Arial, marks, 0, {false, true});
  EXPECT_GT(InkOf(b).Count, 0);

  // Ten thousand direction controls are invisible and take no room.
  std::u32string controls;
  for (int i = 0; i < 2500; ++i)
    controls += U"\u202B\u202A\u2067\u2069";
  controls += U"ab";
  EXPECT_EQ(TextWidth(Arial, controls), TextWidth(Arial, U"ab"));
  EXPECT_EQ(InkOf(Picture(Arial, controls, 0, {true, true})).Count,
            InkOf(Picture(Arial, U"ab", 0)).Count);

  // Five thousand distinct characters from other fonts: each found and measured.
  std::u32string ideographs;
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c)
    ideographs += c;
  EXPECT_EQ(TextWidth(Arial, ideographs), 5000 * TextWidth(Arial, U"\u4E00"));
  EXPECT_TRUE(UncoveredCharacters(Arial, ideographs).empty());
}

// Shaped lines measured at one size after another: each size gives its own width, the same
// each time it comes back, growing with the size.
TEST(TextShaping, ShapedWidthsFollowTheSize) {
  const std::u32string line =
      U"\u0645\u0631\u062D\u0628\u0627 \u0928\u092E\u0938\u094D\u0924\u0947 "
      U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";
  std::map<int, int> first;
  int previous = 0;
  for (int height : {13, 20, 40, 80}) {
    first[height] = TextWidth(TFont{"Arial", 0, height}, line);
    EXPECT_GT(first[height], previous) << height;
    previous = first[height];
  }
  for (int height : {40, 13, 80, 20, 13, 40})
    EXPECT_EQ(TextWidth(TFont{"Arial", 0, height}, line), first[height]) << height;
}

// The ink a line is told to have is the box of the pixels TextOut draws for it, from whatever
// faces, marks, styles and colours they come; text that draws nothing has none.
TEST(TextShaping, LineInkIsTheBoxOfWhatIsDrawn) {
  struct TCase {
    const char* Name;
    TFont Font;
    std::u32string Text;
    bool RightToLeft;
  };
  const TCase cases[] = {
      {"Latin", TFont{"Arial", 0, 40}, U"Hello gÅjy", false},
      {"bold italic", TFont{"Times New Roman", fsBold | fsItalic, 37}, U"ffi Wolf", false},
      {"underline and strike-out", TFont{"Arial", fsUnderline | fsStrikeOut, 30}, U"a b", false},
      {"Arabic", TFont{"Arial", 0, 36}, U"عيد ميلاد سعيد", true},
      {"Tibetan from another face", TFont{"Arial", 0, 48}, U"བཀྲ་ཤིས་བདེ་ལེགས།", false},
      {"Nastaliq", TFont{"Noto Nastaliq Urdu", 0, 40}, U"یہ بہت پیاری ہو۔", true},
      {"emoji", TFont{"Arial", 0, 40}, U"A🎉🎂", false},
      {"a language", TFont{"Arial", 0, 40, "sr"}, U"бгдпт", false},
  };
  for (const TCase& c : cases) {
    const TLineStyle style{c.RightToLeft, true};
    const TLineInk ink = LineInk(c.Font, c.Text, style);
    TBitmap b(1000, 300);
    b.Fill(Key);
    TextOut(b, 100, 80, c.Font, c.Text, 0x00FFFFFF, style);
    const TInk drawn = InkOf(b);
    ASSERT_FALSE(ink.Empty) << c.Name;
    EXPECT_EQ(ink.Advance, TextWidth(c.Font, c.Text)) << c.Name;
    EXPECT_EQ(drawn.Left, 100 + ink.Left) << c.Name;
    EXPECT_EQ(drawn.Right, 100 + ink.Right - 1) << c.Name;
    EXPECT_EQ(drawn.Top, 80 + ink.Top) << c.Name;
    EXPECT_EQ(drawn.Bottom, 80 + ink.Bottom - 1) << c.Name;
  }
  EXPECT_TRUE(LineInk(Arial, U"").Empty);
  const TLineInk spaces = LineInk(Arial, U"   ");
  EXPECT_TRUE(spaces.Empty);
  EXPECT_EQ(spaces.Advance, TextWidth(Arial, U"   "));
}

// A line's language gives its letters the forms the font has for it (Serbian italics,
// Romanian commas, Urdu digits) and draws what the font lacks from the fonts fontconfig ranks
// first for it; where the font has no forms of its own for the language nothing changes.
TEST(TextShaping, ALanguageTakesItsFormsAndItsFonts) {
  struct TCase {
    const char* Name;
    TFont Font;
    std::u32string Text;
    bool RightToLeft;
    std::string Language, Other;
  };
  const TCase cases[] = {
      {"Serbian italics", TFont{"DejaVu Serif", fsItalic, 32}, U"бгдпт", false, "sr-Cyrl", "ru"},
      {"Macedonian", TFont{"Noto Sans", fsItalic, 32}, U"бгдпт", false, "mk", "ru"},
      {"Romanian", TFont{"Noto Serif", 0, 32}, U"ţara", false, "ro", "en-US"},
      {"Urdu digits", TFont{"Noto Sans Arabic", 0, 32}, U"\u06F4\u06F6\u06F7", true, "ur", "ar"},
  };
  for (const TCase& c : cases) {
    TFont own = c.Font, other = c.Font;
    own.Language = c.Language;
    other.Language = c.Other;
    const std::vector<uint32_t> forms = GlyphIds(own, c.Text, c.RightToLeft);
    EXPECT_NE(forms, GlyphIds(other, c.Text, c.RightToLeft)) << c.Name;
    EXPECT_EQ(GlyphIds(other, c.Text, c.RightToLeft), GlyphIds(c.Font, c.Text, c.RightToLeft))
        << c.Name;
    // Measured as drawn.
    const TLineInk ink = LineInk(own, c.Text, {c.RightToLeft, true});
    EXPECT_EQ(ink.Advance, TextWidth(own, c.Text)) << c.Name;
  }
  // English text in fonts with no English forms draws as it always has, glyph for glyph.
  for (const char* family : {"Arial", "Times New Roman", "DejaVu Sans", "Noto Serif"}) {
    const TFont plain{family, 0, 30}, english{family, 0, 30, "en-US"};
    EXPECT_EQ(GlyphIds(english, U"Happy New Year, fine office"),
              GlyphIds(plain, U"Happy New Year, fine office"))
        << family;
    EXPECT_EQ(TextWidth(english, U"Happy New Year"), TextWidth(plain, U"Happy New Year"));
  }
  // The ideographic comma of a Chinese or Japanese line in a serif page font comes from a
  // font for that language.
  for (const char* language : {"zh-CN", "ja"})
    EXPECT_EQ(FamilyForCharacter(TFont{"Liberation Serif", 0, 16, language}, 0x3001),
              "WenQuanYi Micro Hei")
        << language;
}
