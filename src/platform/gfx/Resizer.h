// Resizing pictures: the smooth 15-bit fixed-point resize (the scene fitted to the screen,
// thumbnails) and the nearest-pixel stretch (the mask, previews, the dialog's pictures).
#pragma once

#include "Bitmap.h"

#include <cstdint>

namespace od {

// Smooth resize of source into dest (both sized already), integer-only, on the colour bytes
// of the pixels (the top byte of the result is 0). Rows count from the bottom, as the rule
// is written: the sampling starts on the bottom row and the left column. Bands of rows go
// to the worker pool; cancelled work stops it (ECancelled) within a row.
void SmoothResize(const TBitmap& source, TBitmap& dest);
// The same in one of the variants of its inner loop this processor runs (0 the plainest; the
// resize above takes the last, SmoothResizeVariants() - 1). Every variant gives the same pixels.
int SmoothResizeVariants();
void SmoothResize(const TBitmap& source, TBitmap& dest, int variant);

// Stretches the whole of source into the rectangle dest of target; every pixel takes exactly
// one source pixel (column i of dest takes column i * source width / dest width, rows alike).
// Only the pixels inside clip (and the target) are written.
void StretchNearestInto(const TBitmap& source, TBitmap& target, const TRect& dest,
                        const TRect& clip);

// A copy of source stretched to width x height; every pixel takes exactly one source pixel.
// An empty source gives an all-black picture. Bands of rows go to the worker pool; cancelled
// work stops it (ECancelled) within a few rows.
TBitmap StretchNearest(const TBitmap& source, int width, int height);

} // namespace od
