// A reader for the rich text that a rich-edit control writes: yields, line by line, the
// text (as Unicode code points), the font name, style and height in screen pixels at the line's start,
// and the paragraph's alignment. Long paragraphs wrap at a given width, breaking at spaces.
#pragma once

#include "uFonts.h"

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
  uint8_t Style = 0;   // TFontStyleFlag bits
  int Height = 16;     // screen pixels (points * 96 / 72, rounded)
  TAlignment Alignment = TAlignment::Left;
  bool RightToLeft = false; // the paragraph's direction
};

// Width in pixels of a piece of a line in a font; a line's width is the sum of its pieces'.
// The default measures with the real fonts.
using TMeasure = std::function<int(const TFont&, std::u32string_view)>;

// The largest font size a document may ask for, in half points (1638 points, as word
// processors allow); larger sizes are drawn at this size.
inline constexpr int MaxHalfPoints = 3276;

// The width of the hidden control that lays the pages out.
inline constexpr int PageWrapWidth = 377;

// The most lines of a page that can reach a picture: every line moves the next one down by at
// least a pixel on a screen of 300 rows or more, and no picture is taller than 16384 rows.
inline constexpr std::size_t MaxPageLines = 16384 + 16;

// Reads a document. A malformed one (unbalanced braces, cut short) gives the lines read so
// far. A last empty line is not counted. Reading stops after maxLines lines, and a long
// paragraph is laid out as it is read, so the time and memory of a read follow what it gives.
// Cancelled work stops it (ECancelled) within a few thousand characters.
std::vector<TRichTextLine> ReadRichText(const std::string& rtf, int wrapWidth = PageWrapWidth,
                                        const TMeasure& measure = {}, std::size_t maxLines = SIZE_MAX);

} // namespace od
