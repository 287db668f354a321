// A reader for the rich text that word processors write: yields, line by line, the text (as
// Unicode code points, in logical order), the font name (UTF-8), style, height in screen
// pixels and language at the line's start, and the paragraph's alignment and direction. Text
// is \uN, or bytes (\'hh or raw) of the code page in force: the font's character set, else the
// document's \ansicpg, else 1252 (CodePages.h). Long paragraphs wrap at a given width where a
// line may break (LineBreaks.h): after spaces, and between the characters of scripts written
// without them.
//
// A run carries three sets of character properties (font, size, bold, italic, language), as
// word processors keep them: one for Latin and the scripts written like it, one for the
// complex scripts (right to left, Indic, South-East Asian, Tibetan, Mongolian, Ethiopic) and
// one for East Asia (ideographs, kana, Hangul). \loch, \hich and \ltrch point the properties
// that follow (\f or \af, \fs or \afs, \b or \ab, \i or \ai) at the first, \rtlch at the
// second, \dbch at the third; \lang, \alang and \langfe name each set's language. A line takes
// the set of its first letter's script; a property its set never names comes from the first
// set (a document that names none of this reads as it always has). Styles of the style sheet
// (\sN, \csN, with what they are based on) give their character formats, alignment and
// direction where a paragraph or run names them. Table rows become lines, their cells apart.
#pragma once

#include "Fonts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace od {

enum class TAlignment { Left, Right, Center };

struct TRichTextLine {
  std::u32string Text;
  std::string FontName;
  uint8_t Style = 0; // TFontStyleFlag bits
  int Height = 16;   // screen pixels (points * 96 / 72, rounded)
  // A right-to-left paragraph that names no alignment (or \qj, or \ql where it names no
  // direction either, as writers that know nothing of direction put it everywhere) is on the right.
  TAlignment Alignment = TAlignment::Left;
  // The paragraph's direction: \rtlpar or \ltrpar, else that of its first strong character.
  bool RightToLeft = false;
  // Counts the paragraphs of the document from 0: the lines of one paragraph share it.
  uint32_t Paragraph{};
  // The language of the line's set as a BCP 47 tag ("he", "zh-CN"), empty where none is named
  // (a tag of LanguageTag's table, which lives as long as the program).
  const char* Language = "";
};

// What a document holds that its lines do not show as written, for the tools to name.
struct TRichTextNotes {
  bool Table = false;      // table rows were laid out as lines of text
  bool DeepGroups = false; // groups nested deeper than MaxGroupDepth were read as the innermost
  int Pictures = 0;        // pictures left out
  // Character sets (\fcharsetN) and code pages (\ansicpgN, \cpgN) whose bytes are read in
  // another code page than their own, each once.
  std::vector<int> UnknownCharsets;
  std::vector<int> UnknownCodePages;
};

// The BCP 47 tag of a Windows language id (\langN: 1037 is "he"), empty for none or unknown
// (the program's own text, never freed); and the id of a tag (its language alone where the
// whole tag is not known), 0 for unknown.
const char* LanguageTag(int languageId);
int LanguageId(std::string_view tag);

// Width in pixels of a piece of a line in a font; a line's width is the sum of its pieces'.
// The same piece in the same font has the same width (the reader keeps those of single
// characters). The default measures with the real fonts.
using TMeasure = std::function<int(const TFont&, std::u32string_view)>;

// The largest font size a document may ask for, in half points (1638 points, as word
// processors allow); larger sizes are drawn at this size.
inline constexpr int MaxHalfPoints = 3276;

// The deepest groups a document may nest: a group inside one at this depth is read as part of
// it (its braces open and close nothing), so that the memory of a read is bounded whatever
// the nesting; word processors nest a few dozen deep at most.
inline constexpr std::size_t MaxGroupDepth = 256;

// The width of the hidden control that lays the pages out.
inline constexpr int PageWrapWidth = 377;

// The most lines of a page that can reach a picture: every line moves the next one down by at
// least a pixel on a screen of 300 rows or more, and no picture is taller than 16384 rows.
inline constexpr std::size_t MaxPageLines = 16384 + 16;

// Reads a document. A malformed one (unbalanced braces, cut short) gives the lines read so
// far. A last empty line is not counted. Reading stops after maxLines lines, and a long
// paragraph is laid out as it is read, so the time and memory of a read follow what it gives.
// Cancelled work stops it (ECancelled) within a few thousand characters. What the lines leave
// out is told in notes when given.
std::vector<TRichTextLine> ReadRichText(const std::string& rtf, int wrapWidth = PageWrapWidth,
                                        const TMeasure& measure = {},
                                        std::size_t maxLines = SIZE_MAX,
                                        TRichTextNotes* notes = nullptr);

} // namespace od
