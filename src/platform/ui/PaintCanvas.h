// Drawing for the dialog's controls: a canvas on a picture with its own origin and clipping
// rectangle, so that every control paints in its own coordinates and never outside itself.
// Colours may be system colours; text goes through the fonts layer without antialiasing.
#pragma once

#include "Bitmap.h"
#include "Canvas.h"
#include "Fonts.h"
#include "Pixels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace od {

// DrawText options.
enum TTextFlag : uint32_t {
  dtLeft = 0,
  dtCenter = 1,    // each line centred in the rectangle
  dtVCenter = 2,   // the text block centred vertically
  dtWordBreak = 4, // lines wrap at blanks to the rectangle's width
  dtNoPrefix = 8,  // "&" is drawn as it is
  dtRight = 16,    // each line against the rectangle's right edge
};

class TPaintCanvas {
public:
  // The whole picture, origin at its top-left corner.
  explicit TPaintCanvas(TBitmap& target);
  // Local (0, 0) at (originX, originY) of the picture; nothing is drawn outside clip (given in
  // the picture's coordinates, and kept inside the picture).
  TPaintCanvas(TBitmap& target, int originX, int originY, const TRect& clip);

  TColor PenColor = RGB(0, 0, 0);
  TColor BrushColor = RGB(255, 255, 255);
  TFont Font;
  TColor FontColor = RGB(0, 0, 0);

  TBitmap& Target() { return FTarget; }
  // The clipping rectangle in local coordinates.
  TRect ClipRect() const { return FClip.Offset(-FOriginX, -FOriginY); }

  void SetPixel(int x, int y, TColor color);
  uint32_t PixelWord(int x, int y) const; // 0 outside the picture
  void MoveTo(int x, int y) {
    FPenX = x;
    FPenY = y;
  }
  // A line in the pen colour; the end point is not set and becomes the pen position.
  void LineTo(int x, int y);
  void FillRect(const TRect& r);
  // A one-pixel frame in the pen colour around a fill in the brush colour.
  void Rectangle(const TRect& r);
  // Top-left lines in one colour, bottom-right lines in the other (a 3-D edge).
  void Frame3D(const TRect& r, TColor topLeft, TColor bottomRight);
  // Every other pixel of the rectangle's outline inverted (the focus rectangle).
  void DrawFocusRect(const TRect& r);

  void Draw(int x, int y, const TBitmap& picture);
  // Draws part of a picture leaving out the pixels of key colour (a pixel word).
  void DrawKeyed(int x, int y, const TBitmap& picture, const TRect& part, uint32_t key);
  // Draws a picture with its bottom-left pixel's colour left out; part defaults to all of it.
  void DrawTransparent(int x, int y, const TBitmap& picture);
  void DrawTransparent(int x, int y, const TBitmap& picture, const TRect& part);
  // Stretches a picture into the rectangle: each pixel takes the nearest source pixel (rows and
  // columns dropped or repeated). An empty picture draws nothing.
  void StretchDraw(const TRect& dest, const TBitmap& picture);
  // Combines a picture with the canvas by a bitwise AND of the colour values.
  void AndDraw(int x, int y, const TBitmap& picture);
  // Fills, with the brush colour, the 4-connected area around (x, y) whose pixels all differ
  // from the border colour. Nothing happens when (x, y) has the border colour.
  void FloodFill(int x, int y, TColor border);

  int TextWidth(const std::string& text) const;
  int TextHeight() const;
  // Text in the font colour with its cell's top-left at (x, y), transparent background.
  void TextOut(int x, int y, const std::string& text);
  // Text in a rectangle by the flags; lines break at CR LF (and at blanks with dtWordBreak).
  // Unless dtNoPrefix, "&x" draws x underlined and "&&" draws "&". Returns the height used.
  int DrawText(const TRect& r, const std::string& text, uint32_t flags);

private:
  void TextSegment(int x, int y, const std::string& text, uint8_t extraStyle);
  TBitmap& FTarget;
  int FOriginX = 0, FOriginY = 0;
  TRect FClip; // picture coordinates
  int FPenX = 0, FPenY = 0;
};

// The text without its "&" prefixes, as DrawText shows it ("&&" gives "&").
std::string StripPrefixes(const std::string& text);
// The character after the first single "&" of a caption, or 0.
char AcceleratorOf(const std::string& caption);
// The lines DrawText makes of text in a font: broken at CR LF (or LF), and with wordBreak at
// the last blank that keeps a line within width (a word wider than width stays whole).
std::vector<std::string> TextLines(const TFont& font, const std::string& text, int width,
                                   bool wordBreak, bool prefixes);

} // namespace od
