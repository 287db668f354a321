// Fitting a project to the screen: the smooth 15-bit fixed-point resize of the scene, the
// nearest-neighbour stretch of the mask, and the wave fields measured in pixels.
#pragma once

#include "uBitmap.h"

#include <cstdint>

namespace od {

class TProject;

// Smooth resize of source into dest (both sized already), integer-only, on the colour bytes
// of the pixels (the top byte of the result is 0). Rows count from the bottom, as the rule
// is written: the sampling starts on the bottom row and the left column. Bands of rows go
// to the worker pool.
void SmoothResize(const TBitmap& source, TBitmap& dest);
// The same in one of the forms of its inner loop this processor runs (0 the plainest; the
// resize above takes the last, SmoothResizeForms() - 1). Every form gives the same pixels.
int SmoothResizeForms();
void SmoothResize(const TBitmap& source, TBitmap& dest, int form);

// A copy of source stretched to width x height; every pixel takes exactly one source pixel.
// An empty source gives an all-black picture.
TBitmap StretchNearest(const TBitmap& source, int width, int height);

// Stretches a loaded project's scene and mask to width x height and rescales Amplitude
// (with the width) and Scatter (with the height) of the four wave sources.
void FitToScreen(TProject& project, int width, int height);

} // namespace od
