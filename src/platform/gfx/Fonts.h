// Fonts found by family name (an explicit map first, then fontconfig's matching) and drawn
// by FreeType without antialiasing, so that no pixel around a glyph changes colour except
// the glyph's own. The controls' texts are 8-bit Windows-1252; the pages' lines are Unicode
// (UTF-32).
//
// Thread rule: the font cache (the faces opened and the advances measured) is process-wide,
// behind one lock that every function here holds: text is measured and drawn from any thread,
// one at a time (a page read ahead on its own thread measures and draws while frames draw).
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace od {

enum TFontStyleFlag : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
  std::string Name = "MS Sans Serif";
  uint8_t Style = 0; // TFontStyleFlag bits
  int Height = 13;   // em height (character height without internal leading) in pixels
  // The text's language as a BCP 47 tag, empty for none: shaping takes its forms, and the
  // fonts that complete the face are those fontconfig ranks first for it.
  std::string Language{};
  bool operator==(const TFont&) const = default;
};

// Pixels from a point size at 96 pixels per inch.
int PointsToPixels(double points);

// The family actually used for a requested name (for tests and diagnostics).
std::string ResolvedFamily(const std::string& name, uint8_t style);
// Whether the family a name asks for is installed, itself or as the family fontconfig gives
// for it by name (as the metric aliases give Liberation Sans for Arial) or our own map does;
// else the default family draws it in its place.
bool FamilyInstalled(const std::string& name);
// How many font files have been opened so far (each once, whatever the names that use it).
int OpenedFontFiles();

// Width in pixels of text drawn in font (sum of the glyph advances, measured without
// rendering and cached per face, size and character; at most INT32_MAX).
int TextWidth(const TFont& font, const std::string& text);
// The advance width of one character in font.
int CharWidth(const TFont& font, char ch);
// Height of a line of text in font: ascent plus descent.
int TextHeight(const TFont& font);
// Draws text with its cell's top-left corner at (x, y), transparent background, clipped.
void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, const std::string& text,
             uint32_t pixel);

// How a line of a page is drawn: its paragraph's direction, and whether glyphs that carry
// colours of their own (emoji) show them; without, every glyph takes the one pixel given.
struct TLineStyle {
  bool RightToLeft = false;
  bool OwnColours = false;
};

// The same for Unicode text: the width of a piece of a line, the advance of one character,
// and a line drawn with its cell's top-left corner at (x, y). A line is cut into runs of one
// direction (ordered for display by the bidirectional algorithm, the paragraph's direction
// from the style), then into pieces of one font and one script; characters the font lacks
// come from the font fontconfig ranks first among those that have them. Characters of the
// Latin, Greek and Cyrillic scripts and the common ones (digits, punctuation, symbols), and
// ideographs, kana and Hangul syllables, that no mark follows are drawn as always, each with
// its own advance from the font's character map (no kerning, no ligatures); every other
// piece is shaped (joined, its marks placed). The width is that of the glyphs whatever their
// order. Emoji from a colour font are drawn in their own colours when the style says so.
int TextWidth(const TFont& font, std::u32string_view text);
int CharWidth(const TFont& font, char32_t ch);
void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, std::u32string_view text,
             uint32_t pixel, const TLineStyle& style = {});
// The same on a sparse picture: only the bands of rows that get a pixel take memory.
void TextOut(TSparsePicture& picture, int64_t x, int64_t y, const TFont& font,
             std::u32string_view text, uint32_t pixel, const TLineStyle& style = {});

// Where a line's ink falls when TextOut draws it at (0, 0): the box around every pixel its
// glyphs (from whichever face draws them), underline and strike-out set, right and bottom
// exclusive, and where the pen ends. Empty when nothing is drawn.
struct TLineInk {
  int64_t Advance = 0;
  bool Empty = true;
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
TLineInk LineInk(const TFont& font, std::u32string_view text, const TLineStyle& style = {});

// A line's glyphs as drawn, left to right on screen: the family each comes from, its index
// in that font, where it stands from the line's start (its pen plus its offset) and how far
// up from the baseline, and its advance (for tests and diagnostics).
struct TGlyphPlacement {
  std::string Family;
  uint32_t Glyph = 0;
  int64_t X = 0;
  int Y = 0;
  int Advance = 0;
};
std::vector<TGlyphPlacement> LineGlyphs(const TFont& font, std::u32string_view text,
                                        const TLineStyle& style = {});

// The family that draws a character in a font: the font's own when it has the character,
// else the first font of the family's sorted match that carries it (for an emoji, of the
// emoji family's first); empty when no installed font has it (it draws as the font's
// missing-glyph box).
std::string FamilyForCharacter(const TFont& font, char32_t ch);
// The characters of a text that no installed font covers (control and invisible format
// characters left out), each once, in ascending order.
std::vector<char32_t> UncoveredCharacters(const TFont& font, std::u32string_view text);

// The one colour no glyph that brings its own colours draws in (the page layer's key colour:
// such a pixel is nudged to a neighbour of it).
inline constexpr uint32_t ReservedKeyColour = 0x00FF00FF;

// The Unicode code point of a Windows-1252 byte, and back (0 when it has none).
uint32_t Cp1252ToUnicode(uint8_t ch);
uint8_t UnicodeToCp1252(uint32_t codePoint);

} // namespace od
