// Drawing on a TBitmap: solid one-pixel lines (start pixel set, end pixel not), filled
// ellipses with a one-pixel outline, filled rectangles. Every call clips to the picture.
#pragma once

#include "Bitmap.h"

#include <cstdint>

namespace od {

// A colour value 0x00BBGGRR (red in the lowest byte), as texts, pens, brushes and the page
// records name colours; a top byte of 0xFF names a system colour (SystemColors.h). A type of
// its own, so that it cannot be taken for a pixel word (0x00RRGGBB, plain uint32_t) or the
// other way round: ColorToPixel converts.
struct TColor {
  uint32_t Value = 0;
  constexpr TColor() = default;
  constexpr explicit TColor(uint32_t value) : Value(value) {}
  friend constexpr bool operator==(TColor, TColor) = default;
};

constexpr TColor RGB(uint32_t r, uint32_t g, uint32_t b) {
  return TColor((b << 16) | (g << 8) | r);
}
// The pixel word (0x00RRGGBB) of a colour value.
constexpr uint32_t ColorToPixel(TColor c) {
  return ((c.Value & 0xFF) << 16) | (c.Value & 0xFF00) | ((c.Value >> 16) & 0xFF);
}

// Where the pixels of lines and ellipses go: one call per pixel inside Width x Height, in
// drawing order, so that a target may do more than store the word (a blend with a layer).
class TPixelPlotter {
public:
  virtual ~TPixelPlotter() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void Plot(int x, int y, uint32_t pixel) = 0;
};

// Stores the pixel words in a bitmap.
class TBitmapPlotter final : public TPixelPlotter {
public:
  explicit TBitmapPlotter(TBitmap& bitmap) : FBitmap(bitmap) {}
  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  void Plot(int x, int y, uint32_t pixel) override { FBitmap.ScanLine(y)[x] = pixel; }

private:
  TBitmap& FBitmap;
};

// A solid one-pixel line from (x0, y0) to (x1, y1): the start pixel is set, the end pixel
// not. Only the part inside the target is walked, so the cost is bounded by the target
// whatever the end points.
void DrawLine(TPixelPlotter& target, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              uint32_t pixel);
// The ellipse inscribed in (x1, y1)-(x2, y2), right and bottom edges excluded: a one-pixel
// outline of pen around a fill of brush (pixel words).
void DrawEllipse(TPixelPlotter& target, int x1, int y1, int x2, int y2, uint32_t pen,
                 uint32_t brush);

class TCanvas {
public:
  explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}

  TColor PenColor = RGB(0, 0, 0);
  TColor BrushColor = RGB(255, 255, 255);

  void MoveTo(int64_t x, int64_t y) {
    FPenX = x;
    FPenY = y;
  }
  // A line from the pen position to (x, y) in the pen colour; (x, y) itself is not set and
  // becomes the pen position. Only the part inside the picture is walked, so the cost is
  // bounded by the picture whatever the end points.
  void LineTo(int64_t x, int64_t y);
  // The ellipse inscribed in (x1, y1)-(x2, y2), right and bottom edges excluded: a one-pixel
  // outline in the pen colour around a fill in the brush colour.
  void Ellipse(int x1, int y1, int x2, int y2);
  // Fills (x1, y1)-(x2, y2), right and bottom edges excluded, with the brush colour.
  void FillRect(int x1, int y1, int x2, int y2);

private:
  TBitmap& FBitmap;
  int64_t FPenX = 0, FPenY = 0;
};

} // namespace od
