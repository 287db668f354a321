// Fitting a project to the screen: the smooth 15-bit fixed-point resize of the scene, the
// nearest-neighbour stretch of the mask, and the wave fields measured in pixels.
#pragma once

#include "uBitmap.h"

#include <cstdint>
#include <vector>

namespace od {

class TProject;

// A 24-bit picture (blue, green, red per pixel); row 0 is the bottom row.
class TFastBMP {
public:
  TFastBMP(int width, int height)
      : FWidth(width), FHeight(height), FBits(static_cast<std::size_t>(width) * height * 3) {}
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  uint8_t* Row(int fromBottom) { return FBits.data() + static_cast<std::size_t>(fromBottom) * FWidth * 3; }
  const uint8_t* Row(int fromBottom) const {
    return FBits.data() + static_cast<std::size_t>(fromBottom) * FWidth * 3;
  }
  // Takes a 32-bit picture's colours (the top byte is dropped).
  static TFastBMP FromBitmap(const TBitmap& bitmap);
  // Writes the picture into bitmap at (0, 0), one pixel per pixel.
  void DrawInto(TBitmap& bitmap) const;

private:
  int FWidth, FHeight;
  std::vector<uint8_t> FBits;
};

// Smooth resize of source into dest (both sized already), integer-only.
void SmoothResize(const TFastBMP& source, TFastBMP& dest);

// A copy of source stretched to width x height; every pixel takes exactly one source pixel.
// An empty source gives an all-black picture.
TBitmap StretchNearest(const TBitmap& source, int width, int height);

// Stretches a loaded project's scene and mask to width x height and rescales Amplitude
// (with the width) and Scatter (with the height) of the four wave sources.
void FitToScreen(TProject& project, int width, int height);

} // namespace od
