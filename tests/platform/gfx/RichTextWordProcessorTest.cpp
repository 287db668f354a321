// Pages as word processors write them: the three sets of character properties of a run (the
// complex scripts' and East Asia's beside the Latin one), styles, languages, tables, pictures,
// legacy font names and the character sets of the font table.
#include "Convert.h"
#include "Fonts.h"
#include "RichText.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

// Ten pixels per character: nothing wraps in these short lines.
int Fixed(const TFont&, std::u32string_view text) {
  return 10 * static_cast<int>(text.size());
}

const char* Fonts = "{\\fonttbl{\\f0\\froman\\fcharset0 Liberation Serif;}"
                    "{\\f1\\fnil\\fcharset0 Noto Sans Arabic;}"
                    "{\\f2\\fnil\\fcharset0 WenQuanYi Micro Hei;}"
                    "{\\f3\\fswiss\\fcharset0 Liberation Sans;}"
                    "{\\f4\\fnil\\fcharset0 Noto Sans Hebrew;}}";

std::vector<TRichTextLine> Read(const std::string& body, TRichTextNotes* notes = nullptr) {
  return ReadRichText(std::string("{\\rtf1\\ansi\\deff0") + Fonts + body + "}", 1 << 20, Fixed,
                      SIZE_MAX, notes);
}

struct TLineFormat {
  std::string Text;
  std::string Font;
  uint8_t Style;
  int Points;
  std::string Language = "";
};

void ExpectLines(const std::vector<TRichTextLine>& lines, const std::vector<TLineFormat>& expected,
                 const std::string& name) {
  ASSERT_EQ(lines.size(), expected.size()) << name;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TLineFormat& e = expected[i];
    EXPECT_EQ(Utf8FromUnicode(lines[i].Text), e.Text) << name << " line " << i;
    EXPECT_EQ(lines[i].FontName, e.Font) << name << " line " << i;
    EXPECT_EQ(lines[i].Style, e.Style) << name << " line " << i;
    EXPECT_EQ(lines[i].Height, PointsToPixels(e.Points)) << name << " line " << i;
    EXPECT_EQ(lines[i].Language, e.Language) << name << " line " << i;
  }
}

} // namespace

// Each line takes the set of its first letter's script; a set names what it names, and the
// rest comes from the Latin set, then from the document's defaults.
TEST(RichTextWordProcessor, EachScriptTakesItsOwnSetOfProperties) {
  struct TCase {
    const char* Name;
    std::string Body;
    std::vector<TLineFormat> Lines;
  };
  const TCase cases[] = {
      // As LibreOffice writes a heading and its body: sizes and weights in the set of the
      // script, the fonts in the paragraph style's base.
      {"LibreOffice",
       "{\\stylesheet{\\s0\\snext0\\rtlch\\af1\\afs24\\alang1025 "
       "\\ltrch\\lang1033\\langfe2052\\hich\\af0\\loch\\f0\\fs24\\dbch\\af2 Normal;}"
       "{\\s16\\sbasedon0\\snext16\\loch\\sl276 Text Body;}}"
       "\\pard\\plain \\s16\\rtlpar{\\ltrch \\rtlch\\afs72\\ab "
       "\\u1593\\'3f\\u1610\\'3f\\u1583\\'3f}\\par"
       "\\pard\\plain \\s16\\rtlpar{\\u1610\\'3f\\u1575\\'3f}\\par"
       "\\pard\\plain \\s16{\\dbch\\afs72\\ab\\dbch \\u29983\\'3f\\u26085\\'3f}\\par"
       "\\pard\\plain \\s16{\\dbch \\u31069\\'3f\\u12290\\'3f}\\par"
       "\\pard\\plain \\s16{\\loch\\fs72\\b\\loch Hello}\\par"
       "\\pard\\plain \\s16{\\loch world}\\par",
       {{"عيد", "Noto Sans Arabic", fsBold, 36, "ar"},
        {"يا", "Noto Sans Arabic", 0, 12, "ar"},
        {"生日", "WenQuanYi Micro Hei", fsBold, 36, "zh-CN"},
        {"祝。", "WenQuanYi Micro Hei", 0, 12, "zh-CN"},
        {"Hello", "Liberation Serif", fsBold, 36, "en-US"},
        {"world", "Liberation Serif", 0, 12, "en-US"}}},
      // As Word writes runs: the complex set after \rtlch, the Latin one after \ltrch, the
      // East-Asian font after \dbch (its size and weight those of the Latin set).
      {"Word",
       "\\pard\\plain\\rtlch\\fcs1 \\ab\\af4\\afs40\\alang1037 \\ltrch\\fcs0 "
       "\\b\\f3\\fs28\\lang1033\\langfe1041 \\hich\\af3\\dbch\\af2\\loch\\f3 "
       "\\u1513?\\u1500?\\u1493?\\u1501?\\par "
       "\\u26085?\\u26412?\\par Hi\\par",
       {{"שלום", "Noto Sans Hebrew", fsBold, 20, "he"},
        {"日本", "WenQuanYi Micro Hei", fsBold, 14, "ja"},
        {"Hi", "Liberation Sans", fsBold, 14, "en-US"}}},
      // What names no set (pandoc, older writers) draws every script as it always has.
      {"no sets",
       "\\pard\\f1\\fs40\\b \\u1513?\\u1500?\\par \\u26085?\\par Hi\\par",
       {{"של", "Noto Sans Arabic", fsBold, 20},
        {"日", "Noto Sans Arabic", fsBold, 20},
        {"Hi", "Noto Sans Arabic", fsBold, 20}}},
      // A line takes the set of its first letter, past digits, spaces and punctuation, in the
      // format it starts with.
      {"neutrals first",
       "\\pard\\rtlch\\af4\\afs40 \\ltrch\\f3\\fs20\\dbch\\af2\\afs60 "
       "12 \\u1513?\\par (\\u26085?)\\par 12\\par",
       {{"12 ש", "Noto Sans Hebrew", 0, 20},
        {"(日)", "WenQuanYi Micro Hei", 0, 30},
        {"12", "Liberation Sans", 0, 10}}},
      // \plain clears every set; the document's defaults name the sets' languages and fonts.
      {"plain and defaults",
       "\\adeff4\\stshfdbch2\\adeflang1037\\deflangfe1041\\pard\\rtlch\\afs60\\ab\\ltrch "
       "\\u1513?\\par\\plain \\u1513?\\par \\u26085?\\par",
       {{"ש", "Noto Sans Hebrew", fsBold, 30, "he"},
        {"ש", "Noto Sans Hebrew", 0, 12, "he"},
        {"日", "WenQuanYi Micro Hei", 0, 12, "ja"}}},
      // Styles: a paragraph style's format and alignment, a character style on a run, what a
      // style is based on, and a style's name, which is no text.
      {"styles",
       "{\\stylesheet{\\s0\\f3\\fs20 Normal;}{\\s1\\sbasedon0\\qc\\b\\fs40 Heading;}"
       "{\\*\\cs10\\additive\\i Emphasis;}{\\s2\\sbasedon1\\ql\\b0 Sub;}}"
       "\\pard\\plain\\s1 Head\\par\\pard\\plain\\s2 Sub\\par\\pard\\plain{\\cs10 Em}\\par",
       {{"Head", "Liberation Sans", fsBold, 20},
        {"Sub", "Liberation Sans", 0, 20},
        {"Em", "Liberation Serif", fsItalic, 12}}},
  };
  for (const TCase& c : cases) {
    const auto lines = Read(c.Body);
    ExpectLines(lines, c.Lines, c.Name);
    if (std::string(c.Name) == "styles" && lines.size() == 3) {
      EXPECT_EQ(lines[0].Alignment, TAlignment::Center);
      EXPECT_EQ(lines[1].Alignment, TAlignment::Left);
    }
  }
}

// A table's rows are lines of their own, their cells apart; pictures are counted, once each
// whichever forms a writer gives of them.
TEST(RichTextWordProcessor, TablesBecomeLinesAndPicturesAreCounted) {
  TRichTextNotes notes;
  auto lines = Read("\\pard\\intbl Oma\\cell Opa\\cell\\row\\pard\\intbl Tante Erna\\cell Onkel "
                    "Fritz\\cell\\row\\pard\\intbl A\\nestcell B\\nestcell{\\*\\nesttableprops"
                    "\\trowd\\cellx100\\nestrow}{\\nonesttables\\par}C\\cell\\row"
                    "\\pard Ende der Seite\\par",
                    &notes);
  std::vector<std::string> texts;
  for (const TRichTextLine& line : lines)
    texts.push_back(Utf8FromUnicode(line.Text));
  EXPECT_EQ(texts, (std::vector<std::string>{"Oma   Opa", "Tante Erna   Onkel Fritz", "A   B", "C",
                                             "Ende der Seite"}));
  EXPECT_TRUE(notes.Table);
  EXPECT_EQ(notes.Pictures, 0);
  EXPECT_NE(lines[0].Paragraph, lines[1].Paragraph);

  struct TCase {
    const char* Name;
    std::string Body;
    int Pictures;
  };
  const TCase cases[] = {
      {"none", "\\pard Text\\par", 0},
      {"a picture", "\\pard Text{\\pict\\pngblip 89504e47}\\par", 1},
      {"two forms of one",
       "\\pard {\\*\\shppict{\\pict\\pngblip 89}}{\\nonshppict{\\pict\\wmetafile8 01}}\\par", 1},
      {"an object with its picture",
       "\\pard {\\object\\objemb{\\*\\objdata 01}{\\result{\\pict "
       "01}}}\\par",
       1},
      {"a shape", "\\pard {\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv{\\pict 01}}}}}\\par", 1},
      {"in a header, never shown", "{\\header{\\pict 01}}\\pard Text\\par", 0},
  };
  for (const TCase& c : cases) {
    Read(c.Body, &notes);
    EXPECT_EQ(notes.Pictures, c.Pictures) << c.Name;
    EXPECT_FALSE(notes.Table) << c.Name;
  }
}

// Fonts named for another character set after their family (as Word lists them) are that
// family, and their bytes are of that set; character sets with no code page are named.
TEST(RichTextWordProcessor, LegacyNamesAndCharacterSets) {
  struct TCase {
    const char* Name;
    std::string Table;
    std::string Text; // bytes in the font f1
    std::string Font, Expected;
  };
  const TCase cases[] = {
      {"Arial CYR", "{\\f1\\fswiss Arial CYR;}", "\\'cc\\'e8\\'f0", "Arial", "Мир"},
      {"Arial CE", "{\\f1\\fswiss\\fcharset0 Arial CE;}", "\\'b3\\'f3d\\'9f", "Arial", "łódź"},
      {"Times New Roman Greek", "{\\f1\\froman\\fcharset161 Times New Roman Greek;}",
       "\\'e3\\'e5\\'e9\\'e1", "Times New Roman", "γεια"},
      {"Courier New Tur", "{\\f1\\fmodern\\fcharset1 Courier New Tur;}", "\\'fd\\'f0",
       "Courier New", "ığ"},
      {"Times New Roman (Hebrew)", "{\\f1\\froman\\fcharset177 Times New Roman (Hebrew);}",
       "\\'f9\\'ec", "Times New Roman", "של"},
      {"Mac Roman", "{\\f1\\fnil\\fcharset77 Geneva;}", "\\'8e\\'8a", "Geneva", "éä"},
      {"a family of its own", "{\\f1\\fnil Gentium;}", "x", "Gentium", "x"},
  };
  for (const TCase& c : cases) {
    TRichTextNotes notes;
    const auto lines = ReadRichText("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}" +
                                        c.Table + "}\\pard\\f1 " + c.Text + "\\par}",
                                    1 << 20, Fixed, SIZE_MAX, &notes);
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].FontName, c.Font) << c.Name;
    EXPECT_EQ(Utf8FromUnicode(lines[0].Text), c.Expected) << c.Name;
    EXPECT_TRUE(notes.UnknownCharsets.empty()) << c.Name;
  }

  TRichTextNotes notes;
  ReadRichText("{\\rtf1\\ansi\\ansicpg1200{\\fonttbl{\\f0\\fcharset83 A;}{\\f1\\fcharset83 B;}"
               "{\\f2\\fcharset3 C;}{\\f3\\fcharset163 D;}{\\f4\\fcharset254 E;}{\\f5\\cpg1047 "
               "F;}}\\pard x\\par}",
               1 << 20, Fixed, SIZE_MAX, &notes);
  EXPECT_EQ(notes.UnknownCharsets, (std::vector<int>{83, 3}));
  EXPECT_EQ(notes.UnknownCodePages, (std::vector<int>{1200, 1047}));
}

TEST(RichTextWordProcessor, LanguageTagsAndIds) {
  EXPECT_STREQ(LanguageTag(1037), "he");
  EXPECT_STREQ(LanguageTag(2052), "zh-CN");
  EXPECT_STREQ(LanguageTag(1024), ""); // no language
  EXPECT_EQ(LanguageId("he"), 1037);
  EXPECT_EQ(LanguageId("ZH-tw"), 1028);
  EXPECT_EQ(LanguageId("sr-Cyrl"), 3098);
  EXPECT_EQ(LanguageId("ja-JP"), 1041); // the language alone
  EXPECT_EQ(LanguageId("xx"), 0);
}
