// The reader's Unicode: code pages and escapes to code points, paragraph direction and
// alignment, and where lines of every script break.
#include "Convert.h"
#include "Errors.h"
#include "Fonts.h"
#include "LineBreaks.h"
#include "RichText.h"
#include "System.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>

using namespace od;

namespace {

// Ten pixels per code point: wrapping becomes easy to follow.
int Fixed(const TFont&, std::u32string_view text) {
  return 10 * static_cast<int>(text.size());
}

// A document with one font of the given character set, the given document code page, and a body.
std::string Doc(const std::string& fontEntry, const std::string& body,
                const std::string& codePage = "") {
  return "{\\rtf1\\ansi" + codePage + "\\deff0{\\fonttbl{\\f0" + fontEntry + " Arial;}}\\pard " +
         body + "\\par}";
}

const std::string Head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}";

} // namespace

// Bytes of each code page, written as \'hh and as raw bytes, to the code points of the code
// page's chart.
TEST(RichTextUnicode, BytesAreDecodedThroughTheCodePageInForce) {
  struct Case {
    const char* Name;
    std::string FontEntry; // \fcharsetN of the one font
    std::string CodePage;  // \ansicpgN of the document
    std::string Body;
    std::u32string Expected;
  };
  const Case cases[] = {
      {"1252 by default", "", "", "\\'80\\'e9\\'9f\xe9", U"\u20ac\u00e9\u0178\u00e9"},
      {"1252's undefined bytes keep their value", "\\fcharset0", "", "\\'81\\'8d\\'9d",
       U"\u0081\u008d\u009d"},
      {"1250 (\\fcharset238)", "\\fcharset238", "", "\\'b9\\'a5\\'9c\\'b3\\'8a",
       U"\u0105\u0104\u015b\u0142\u0160"},
      {"1251 (\\fcharset204)", "\\fcharset204", "", "\\'c0\\'ff\\'a8\\'b8\xcf",
       U"\u0410\u044f\u0401\u0451\u041f"},
      {"1251 (\\ansicpg1251)", "", "\\ansicpg1251", "\\'c0\\'ff\\'a8\\'b8\xcf",
       U"\u0410\u044f\u0401\u0451\u041f"},
      {"\\fcharset0 over \\ansicpg1251", "\\fcharset0", "\\ansicpg1251", "\\'c0", U"\u00c0"},
      {"1253 (\\fcharset161)", "\\fcharset161", "", "\\'c1\\'e1\\'a2\\'f9",
       U"\u0391\u03b1\u0386\u03c9"},
      {"1253 leaves \\'aa undefined", "\\fcharset161", "", "\\'aa", U"\ufffd"},
      {"1254 (\\fcharset162)", "\\fcharset162", "", "\\'d0\\'fd\\'de\\'f0",
       U"\u011e\u0131\u015e\u011f"},
      {"1255 (\\fcharset177)", "\\fcharset177", "", "\\'e0\\'fa\\'a4", U"\u05d0\u05ea\u20aa"},
      {"1256 (\\fcharset178)", "\\fcharset178", "", "\\'c7\\'e3\\'c8\\'81",
       U"\u0627\u0645\u0628\u067e"},
      {"1257 (\\fcharset186)", "\\fcharset186", "", "\\'e0\\'d0\\'fe\\'e8",
       U"\u0105\u0160\u017e\u010d"},
      {"874 (\\fcharset222)", "\\fcharset222", "", "\\'a1\\'c1\\'e4\\'80",
       U"\u0e01\u0e21\u0e44\u20ac"},
      {"932 (\\fcharset128)", "\\fcharset128", "", "\\'82\\'a0\\'93\\'fa\\'96\\{\\'83A\\'b1",
       U"\u3042\u65e5\u672c\u30a2\uff71"},
      {"936 (\\fcharset134)", "\\fcharset134", "", "\\'c4\\'e3\\'ba\\'c3\xc4\xe3\\'80",
       U"\u4f60\u597d\u4f60\u20ac"},
      {"949 (\\fcharset129)", "\\fcharset129", "", "\\'b0\\'a1\\'c7\\'d1\\'b1\\'db",
       U"\uac00\ud55c\uae00"},
      {"950 (\\fcharset136)", "\\fcharset136", "", "\\'a4\\'40\\'a4\\'a4\\'a4\\'e5",
       U"\u4e00\u4e2d\u6587"},
      {"936 by \\ansicpg936", "", "\\ansicpg936", "\\'c4\\'e3", U"\u4f60"},
      {"a lead byte at the paragraph's end", "\\fcharset128", "", "a\\'82", U"a\ufffd"},
      {"a lead byte before \\u", "\\fcharset128", "", "\\'82\\u66?", U"\ufffdB"},
      {"a lead byte and a byte that is no trail", "\\fcharset128", "", "\\'82 x", U"\ufffd x"},
      {"an unknown code page is 1252", "", "\\ansicpg9999", "\\'80\\'c0", U"\u20ac\u00c0"},
      {"the symbol set reads as 1252", "\\fcharset2", "\\ansicpg1251", "\\'b7", U"\u00b7"},
      {"\\cpg of a font", "\\cpg1253", "", "\\'e1", U"\u03b1"},
      {"1258: a tone mark joins its letter", "\\fcharset163", "", "a\\'ec\\'e2\\'ec\\'d2",
       U"\u00e1\u1ea5\u0309"},
      {"1258: a mark with no letter to join", "", "\\ansicpg1258", "\\'ec x\\'cc",
       U"\u0301 x\u0300"},
      {"1258: a format between letter and mark", "\\fcharset163", "", "a\\b\\'ec", U"a\u0301"},
      {"437 (\\fcharset254)", "\\fcharset254", "", "\\'82\\'e1", U"\u00e9\u00df"},
      {"Johab (\\fcharset130)", "\\fcharset130", "", "\\'88\\'61", U"\uac00"},
  };
  for (const Case& c : cases) {
    const auto lines = ReadRichText(Doc(c.FontEntry, c.Body, c.CodePage), 100000, Fixed);
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].Text, c.Expected) << c.Name << ": " << Utf8FromUnicode(lines[0].Text);
  }
}

// Vietnamese written in its code page (a letter, its tone mark after it) reads as the same
// text in \\uN, and draws the same pixels.
TEST(RichTextUnicode, VietnameseInItsCodePageIsTheTextOfItsEscapes) {
  // "Chúc mừng năm mới! Chúc bạn an khang thịnh vượng"
  const std::string bytes = "Ch\\'fac m\\'fd\\'ccng n\\'e3m m\\'f5\\'eci! Ch\\'fac "
                            "ba\\'f2n an khang thi\\'f2nh v\\'fd\\'f5\\'f2ng";
  const std::string escapes = "Ch\\u250?c m\\u7915?ng n\\u259?m m\\u7899?i! Ch\\u250?c "
                              "b\\u7841?n an khang th\\u7883?nh v\\u432?\\u7907?ng";
  const auto expected = ReadRichText(Doc("", escapes), 1 << 30, Fixed);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0].Text.size(), 48u);
  for (const std::string& doc :
       {Doc("\\fcharset163", bytes), Doc("", bytes, "\\ansicpg1258"),
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset163 Times New Roman;}}"
        "\\pard\\f1 " +
            bytes + "\\par}"}) {
    const auto lines = ReadRichText(doc, 1 << 30, Fixed);
    ASSERT_EQ(lines.size(), 1u) << doc;
    EXPECT_EQ(Utf8FromUnicode(lines[0].Text), Utf8FromUnicode(expected[0].Text)) << doc;
    TBitmap written(900, 40), escaped(900, 40);
    const TFont font{lines[0].FontName, 0, 24};
    TextOut(written, 2, 2, font, lines[0].Text, 0x00FFFFFF);
    TextOut(escaped, 2, 2, font, expected[0].Text, 0x00FFFFFF);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 900; ++x)
        ASSERT_EQ(written.Pixel(x, y), escaped.Pixel(x, y)) << x << "," << y;
  }
}

// Western pages read as they always have: every byte of 1252 is the character the reader gave
// it before the system's converters did the decoding.
TEST(RichTextUnicode, Code1252IsDecodedAsBefore) {
  static const char hex[] = "0123456789abcdef";
  std::string body;
  std::u32string before;
  for (int b = 1; b < 256; ++b) {
    body += std::string("\\'") + hex[b >> 4] + hex[b & 15];
    before += static_cast<char32_t>(Cp1252ToUnicode(static_cast<uint8_t>(b)));
  }
  for (const char* entry : {"", "\\fcharset0"}) {
    const auto lines = ReadRichText(Doc(entry, body), 1 << 30, Fixed);
    ASSERT_EQ(lines.size(), 1u) << entry;
    EXPECT_EQ(lines[0].Text, before) << entry;
  }
}

// Each font of a document has its own code page: switching fonts switches the decoding.
TEST(RichTextUnicode, EachFontDecodesInItsOwnCharacterSet) {
  const std::string doc = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 "
                          "Arial;}{\\f1\\fcharset204 Arial;}"
                          "{\\f2\\fcharset161 Arial;}{\\f3\\fcharset134 SimSun;}}"
                          "\\pard\\f0\\'c0\\f1\\'c0{\\f2\\'c0}\\'c0\\f3\\'c4\\'e3\\par}";
  const auto lines = ReadRichText(doc, 100000, Fixed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, U"\u00c0\u0410\u0390\u0410\u4f60");
}

TEST(RichTextUnicode, UnicodeEscapesAndTheirFallbacks) {
  struct Case {
    const char* Name;
    std::string Body;
    std::u32string Expected;
  };
  const Case cases[] = {
      {"\\uc1 skips one fallback byte", "\\u1055?\\u1088\\'3fa", U"\u041f\u0440a"},
      {"\\uc0 skips none", "\\uc0\\u1055\\u1088 a", U"\u041f\u0440a"},
      {"\\uc2 skips two bytes, hex or raw", "\\uc2\\u20320\\'c4\\'e3\\u22909 ??b",
       U"\u4f60\u597db"},
      {"a symbol word is one fallback character", "\\u8212\\emdash x", U"\u2014x"},
      {"negative values are 65536 + N", "\\u-21504?\\u-3913?", U"\uac00\uf0b7"},
      {"a surrogate pair", "\\u-10179?\\u-8704?", U"\U0001f600"},
      {"a pair with \\uc between its halves", "\\uc0 \\u55356\\uc1 \\u57225\\'3f!", U"\U0001f389!"},
      {"a pair written positive", "\\u55357?\\u56397?", U"\U0001f44d"},
      {"a high surrogate alone", "\\u-10179?x", U"\ufffdx"},
      {"a low surrogate alone", "x\\u-8704?", U"x\ufffd"},
      {"two high surrogates", "\\u-10179?\\u-10179?\\u-8704?", U"\ufffd\U0001f600"},
      {"a high surrogate at the paragraph's end", "a\\u-10179?", U"a\ufffd"},
      {"a value beyond Unicode", "\\u2000000?", U"\ufffd"},
      {"the fallback ends with its group", "{\\u1055}x", U"\u041fx"},
      {"\\upr takes the Unicode form", "{\\upr{\\'cf\\'f0}{\\*\\ud{\\uc0\\u1055\\u1088}}}!",
       U"\u041f\u0440!"},
      {"\\ud without \\*", "{\\upr{ab}{\\ud{\\u1055?}}}", U"\u041f"},
      {"symbols", "\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~",
       U"\u2014\u2013\u2022\u2018\u2019\u201c\u201d\u00a0"},
  };
  for (const Case& c : cases) {
    const auto lines = ReadRichText(Doc("", c.Body), 100000, Fixed);
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].Text, c.Expected) << c.Name << ": " << Utf8FromUnicode(lines[0].Text);
  }
}

// Font names are decoded as the text is, so that a family written in its own script is found.
TEST(RichTextUnicode, FontNamesAreDecodedInTheirCharacterSet) {
  struct Case {
    const char* Name;
    std::string Entry;
    std::string Expected; // UTF-8
  };
  const Case cases[] = {
      {"936 bytes", "\\fcharset134 \\'cb\\'ce\\'cc\\'e5", "\u5b8b\u4f53"},
      {"932 bytes", "\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9",
       "\uff2d\uff33 \u660e\u671d"},
      {"1251 bytes by \\ansicpg", "\\'c0\\'f0\\'e8\\'e0\\'eb", "\u0410\u0440\u0438\u0430\u043b"},
      {"\\u escapes", "\\u1040?\\u1088?\\u1080?\\u1072?\\u1083?", "\u0410\u0440\u0438\u0430\u043b"},
      {"a lead byte without its trail", "\\fcharset128 A\\'82", "A\ufffd"},
      {"an alternative name is not the name", "\\fcharset0 Liberation Sans{\\*\\falt Arial}",
       "Liberation Sans"},
  };
  for (const Case& c : cases) {
    const std::string doc = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Arial;}{\\f1" +
                            c.Entry + ";}}\\pard\\f1 x\\par}";
    const auto lines = ReadRichText(doc, 100000, Fixed);
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].FontName, c.Expected) << c.Name;
  }
  // A huge name is cut, so that no line copies it.
  const std::string doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 " + std::string(1 << 20, 'N') +
                          ";}}\\pard x\\par x\\par}";
  const auto lines = ReadRichText(doc, 100000, Fixed);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].FontName, std::string(256, 'N'));
}

TEST(RichTextUnicode, ParagraphDirectionAndAlignment) {
  const TAlignment L = TAlignment::Left, C = TAlignment::Center, R = TAlignment::Right;
  struct Case {
    const char* Name;
    std::string Body;                               // paragraphs
    std::vector<std::pair<bool, TAlignment>> Lines; // right to left, alignment
  };
  const std::string arabic = "\\u1605?\\u1585?\\u1581?\\u1576?\\u1575?",
                    hebrew = "\\u1513?\\u1500?\\u1493?\\u1501?";
  const Case cases[] = {
      {"Latin", "\\pard Hello\\par", {{false, L}}},
      {"Arabic from its text", "\\pard " + arabic + "\\par", {{true, R}}},
      {"Hebrew from its text", "\\pard " + hebrew + "\\par", {{true, R}}},
      {"\\ql with no direction written is the start",
       "{\\pard \\ql \\f0 \\sa180 " + arabic + "\\par}",
       {{true, R}}},
      {"\\ql with \\rtlpar is the left", "\\pard\\ql\\rtlpar " + arabic + "\\par", {{true, L}}},
      {"\\rtlpar on Latin text", "\\pard\\rtlpar Hello\\par", {{true, R}}},
      {"\\ltrpar on Arabic text",
       "\\pard\\ql\\ltrpar " + arabic + "\\par\\pard\\ltrpar " + arabic + "\\par",
       {{false, L}, {false, L}}},
      {"\\qc and \\qr keep their meaning",
       "\\pard\\qc " + arabic + "\\par\\pard\\qr Hello\\par\\pard\\qc\\rtlpar x\\par",
       {{true, C}, {false, R}, {true, C}}},
      {"\\qj is the start",
       "\\pard\\qj " + hebrew + "\\par\\pard\\qj x\\par",
       {{true, R}, {false, L}}},
      {"neutral characters first", "\\pard 123 (!) " + arabic + " abc\\par", {{true, R}}},
      {"no strong character", "\\pard 123 !?\\par", {{false, L}}},
      {"an isolate is left out",
       "\\pard \\u8295?abc\\u8297? " + arabic + "\\par\\pard \\u8294?" + arabic +
           "\\u8297? abc\\par",
       {{true, R}, {false, L}}},
      {"\\pard ends a direction", "\\pard\\rtlpar a\\par\\pard b\\par", {{true, R}, {false, L}}},
      {"a \\line keeps the paragraph's direction",
       "\\pard abc\\line " + arabic + "\\par\\pard 1\\line " + arabic + "\\par",
       {{false, L}, {false, L}, {true, R}, {true, R}}},
  };
  for (const Case& c : cases) {
    const auto lines = ReadRichText(Head + c.Body + "}", 100000, Fixed);
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.Name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].RightToLeft, c.Lines[i].first) << c.Name << " line " << i;
      EXPECT_EQ(lines[i].Alignment, c.Lines[i].second) << c.Name << " line " << i;
    }
  }
}

namespace {

// A paragraph of UTF-8 text as a document, every character above ASCII as \uN.
std::string Paragraph(const std::string& utf8, const std::string& head = Head) {
  std::string body = "\\pard\\uc0 ";
  for (char32_t ch : UnicodeFromUtf8(utf8)) {
    if (ch == '\\' || ch == '{' || ch == '}') body += '\\';
    if (ch < 0x80) {
      body += static_cast<char>(ch);
    } else if (ch < 0x10000) {
      body += "\\u" + std::to_string(static_cast<int16_t>(ch)) + ' ';
    } else {
      const char32_t v = ch - 0x10000;
      body += "\\u" + std::to_string(static_cast<int16_t>(0xD800 + (v >> 10))) + "\\u" +
              std::to_string(static_cast<int16_t>(0xDC00 + (v & 0x3FF))) + ' ';
    }
  }
  return head + body + "\\par}";
}

std::vector<std::string> Lines(const std::vector<TRichTextLine>& lines) {
  std::vector<std::string> texts;
  for (const TRichTextLine& l : lines)
    texts.push_back(Utf8FromUnicode(l.Text));
  return texts;
}

} // namespace

// Where lines break at ten pixels a code point: between ideographs and kana without spaces
// (never before a closing mark), Thai between its words, a piece too wide for a line cut
// between whole characters.
TEST(RichTextUnicode, LinesBreakWhereTheirScriptAllows) {
  struct Case {
    const char* Name;
    std::string Text;
    int Width;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"Chinese", "今天天气很好，我们去公园散步。", 60, {"今天天气很", "好，我们去公", "园散步。"}},
      {"Japanese",
       "こんにちは、世界。ありがとうございます。",
       60,
       {"こんにちは、", "世界。ありが", "とうございま", "す。"}},
      {"Chinese beside Latin", "abc漢字def", 50, {"abc漢字", "def"}},
      {"Chinese with spaces", "你好 世界 你好", 45, {"你好 世", "界 你好"}},
      {"Thai by its dictionary", "สวัสดีครับ ยินดีต้อนรับ", 100, {"สวัสดีครับ", "ยินดี", "ต้อนรับ"}},
      {"Thai cut between characters", "ต้อนรับ", 25, {"ต้", "อน", "รั", "บ"}},
      {"combining accents stay on their letter",
       "e\u0301e\u0301e\u0301",
       25,
       {"e\u0301", "e\u0301", "e\u0301"}},
      {"an emoji sequence stays whole",
       "\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD",
       25,
       {"\U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F44D\U0001F3FD"}},
      {"Korean breaks at spaces", "안녕하세요 세계", 70, {"안녕하세요", "세계"}},
      {"Arabic breaks at spaces", "مرحبا بالعالم", 80, {"مرحبا", "بالعالم"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(ReadRichText(Paragraph(c.Text), c.Width, Fixed)), c.Lines) << c.Name;
  }
}

namespace {

// How Western lines were laid out before the algorithm of Unicode was used: a line breaks only
// after spaces, and a word wider than the line is cut between code points.
std::vector<std::u32string> SpaceWrapped(const std::u32string& p, int wrap,
                                         int (*width)(char32_t)) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  while (start < p.size()) {
    std::size_t end = start, lastBreak = std::u32string::npos;
    int64_t w = 0;
    while (end < p.size()) {
      w += width(p[end]);
      if (p[end] == ' ') {
        lastBreak = ++end;
        continue;
      }
      if (end > start && w > wrap) break;
      ++end;
    }
    if (end < p.size() && lastBreak != std::u32string::npos && lastBreak > start) end = lastBreak;
    std::size_t shown = end;
    if (end < p.size())
      while (shown > start && p[shown - 1] == ' ')
        --shown;
    lines.push_back(p.substr(start, shown - start));
    start = end;
  }
  return lines;
}

int VaryingWidth(char32_t ch) {
  return 3 + static_cast<int>(ch % 9);
}

int VaryingMeasure(const TFont&, std::u32string_view text) {
  int w = 0;
  for (char32_t ch : text)
    w += VaryingWidth(ch);
  return w;
}

} // namespace

// Text in scripts written with spaces wraps exactly as it always has: hyphens, slashes,
// punctuation and numbers never end a line, however the algorithm of Unicode would break them.
TEST(RichTextUnicode, WesternTextWrapsAsBefore) {
  struct Case {
    std::string Text;
    int Width;
    std::vector<std::string> Lines;
  };
  const Case table[] = {
      {"well-known state-of-the-art", 80, {"well-kno", "wn", "state-of", "-the-art"}},
      {"see http://example.org/a/b?c=d now",
       120,
       {"see", "http://examp", "le.org/a/b?c", "=d now"}},
      {"1,000,000.00 $ (yes) [no] «oui»", 100, {"1,000,000.", "00 $ (yes)", "[no] «oui»"}},
      {"a !b ?c ;d", 30, {"a", "!b", "?c", ";d"}},
      {"Καλημέρα κόσμε, Привет мир", 100, {"Καλημέρα", "κόσμε,", "Привет мир"}},
  };
  for (const Case& c : table)
    EXPECT_EQ(Lines(ReadRichText(Paragraph(c.Text), c.Width, Fixed)), c.Lines) << c.Text;

  // Generated paragraphs, short and longer than what is laid out at once, at several widths,
  // against the rule they always followed.
  const std::vector<std::string> words = {"word",
                                          "well-known",
                                          "a/b",
                                          "x.y,z",
                                          "(paren)",
                                          "[brack]",
                                          "don't",
                                          "«quote»",
                                          "1,234.5",
                                          "50%",
                                          "$40",
                                          "dash—dash",
                                          "ell…",
                                          "état",
                                          "Straße",
                                          "Ελληνικά",
                                          "кириллица",
                                          "!",
                                          "?",
                                          "-",
                                          "e-mail",
                                          "A;B:C",
                                          "supercalifragilisticexpialidocious",
                                          "\u00a0nbsp",
                                          "tab\tbed"};
  std::mt19937 random(20);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int count = round < 50 ? 5 + static_cast<int>(random() % 40) : 2000;
    for (int i = 0; i < count; ++i) {
      text += words[random() % words.size()];
      text += std::string(1 + (random() % 5 == 0 ? random() % 3 : 0), ' ');
    }
    for (int width : {25, 60, 145, 377}) {
      const auto lines = ReadRichText(Paragraph(text), width, VaryingMeasure);
      std::vector<std::u32string> got;
      for (const TRichTextLine& l : lines)
        got.push_back(l.Text);
      ASSERT_EQ(got, SpaceWrapped(UnicodeFromUtf8(text), width, VaryingWidth))
          << "round " << round << " width " << width;
    }
    // And with the real fonts' widths, character by character as they were always summed.
    if (round % 10 == 0) {
      std::vector<std::u32string> got;
      for (const TRichTextLine& l : ReadRichText(Paragraph(text)))
        got.push_back(l.Text);
      const auto advance = [](char32_t ch) {
        return CharWidth(TFont{"Arial", 0, PointsToPixels(12)}, ch);
      };
      ASSERT_EQ(got, SpaceWrapped(UnicodeFromUtf8(text), PageWrapWidth, advance))
          << "round " << round;
    }
  }
}

namespace {

// VmHWM of this process in kB (the most memory it has held), 0 where it cannot be read.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

} // namespace

// Hostile text is read in bounded lines with the real fonts: a 15 MB page of one script
// without a space, 100 000 combining marks on one letter, 10 000 bidirectional controls. (What
// each read takes is measured outside the tests; here its work and memory are bounded.)
TEST(RichTextUnicode, HostileTextStaysBounded) {
  auto repeat = [](const std::string& piece, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes)
      s += piece;
    return s;
  };
  struct Case {
    const char* Name;
    std::string Document;
    std::size_t MostLines; // lines at most
    std::size_t LongestLine;
  };
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\pard\\uc0 ";
  const Case cases[] = {
      {"15 MB of Chinese bytes", head + repeat("\xc4\xe3\xba\xc3", 15 << 20) + "\\par}",
       MaxPageLines, 64},
      {"15 MB of Chinese escapes", head + repeat("\\u20320 \\u22909 ", 15 << 20) + "\\par}",
       MaxPageLines, 64},
      {"15 MB of Arabic without a space",
       head + repeat("\\u1605\\u1585\\u1581\\u1576\\u1575 ", 15 << 20) + "\\par}", MaxPageLines,
       128},
      {"15 MB of Arabic words",
       head + repeat("\\u1605\\u1585\\u1581\\u1576\\u1575  ", 15 << 20) + "\\par}", MaxPageLines,
       128},
      {"15 MB of Thai",
       head +
           repeat("\\u3626\\u3623\\u3633\\u3626\\u3604\\u3637\\u3588\\u3619\\u3633\\u3610",
                  15 << 20) +
           "\\par}",
       MaxPageLines, 128},
      {"100 000 marks on a letter", head + "a" + repeat("\\u769", 100000 * 5) + "b\\par}", 2,
       2 * 65536},
      {"10 000 bidi controls",
       head + repeat("\\u8235 \\u8238 \\u8294 x\\u8297 \\u8236 ", 10000 / 5 * 36) + "\\par}", 1000,
       4096},
  };
  for (const Case& c : cases) {
    // The real fonts' widths, and how much text was measured to get them.
    std::size_t measured = 0;
    const TMeasure measure = [&](const TFont& font, std::u32string_view text) {
      measured += text.size();
      return TextWidth(font, text);
    };
    const long before = PeakKilobytes();
    const auto lines = ReadRichText(c.Document, PageWrapWidth, measure, MaxPageLines);
    EXPECT_LT(PeakKilobytes() - before, 200 * 1024) << c.Name;
    ASSERT_FALSE(lines.empty()) << c.Name;
    EXPECT_LE(lines.size(), c.MostLines) << c.Name;
    std::size_t shown = 0;
    for (const TRichTextLine& l : lines) {
      ASSERT_LE(l.Text.size(), c.LongestLine) << c.Name;
      for (char32_t ch : l.Text)
        ASSERT_NE(ch, 0xFFFDu) << c.Name;
      shown += l.Text.size();
    }
    // The work follows what is shown: no text is measured again and again, and what follows
    // the last line that can reach a picture is not measured at all.
    EXPECT_LE(measured, 4 * shown + 4 * 65536) << c.Name;
  }
}

// A read stops within a few thousand characters of being cancelled, in every script.
TEST(RichTextUnicode, ACancelledReadStopsSoon) {
  // Ideographs of many kinds (a character alone is measured once), Thai words, Arabic words, Latin
  // words.
  std::string ideographs;
  for (int i = 0; i < 20000; ++i)
    ideographs += "\\u" + std::to_string(0x4E00 + i) + ' ';
  for (const std::string& piece :
       {ideographs, std::string("\\u3626\\u3623\\u3633\\u3626\\u3604\\u3637 "),
        std::string("\\u1605\\u1585  "), std::string("word ")}) {
    std::string doc = Head + "\\pard\\uc0 ";
    while (doc.size() < (4u << 20))
      doc += piece;
    doc += "\\par}";
    std::size_t measured = 0, afterCancel = 0;
    TCancelToken cancel;
    const TCancelScope scope(&cancel);
    const TMeasure measure = [&](const TFont&, std::u32string_view text) {
      measured += text.size();
      if (WorkCancelled())
        afterCancel += text.size();
      else if (measured > 100000)
        cancel.Cancel();
      return 10 * static_cast<int>(text.size());
    };
    EXPECT_THROW(ReadRichText(doc, PageWrapWidth, measure), ECancelled) << piece.substr(0, 40);
    EXPECT_LT(afterCancel, 4096u) << piece.substr(0, 40);
  }
}
