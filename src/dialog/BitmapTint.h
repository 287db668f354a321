// The colour arithmetic of the dialog's controls: a tint that darkens a colour by the
// complement of another, a blend of two colours, and the tint of a whole picture that spares
// its key colour (the bottom-left pixel).
#pragma once

#include "Bitmap.h"
#include "Canvas.h"

#include <cstdint>

namespace od {

// Pixel darkened by the complement of Color, Intensity percent of it; channel by channel
// 255 - (((255 - T) * Intensity + (255 - P) * 100) div 100), limited to 0..255.
TColor TintColor(TColor color, TColor pixel, int32_t intensity);
// Percent percent of Color1 with 100 - Percent percent of Color2, by the complements, limited.
TColor BlendColors(TColor color1, TColor color2, int32_t percent);
// Tints every pixel whose colour differs from the bottom-left pixel's, row by row. Pictures
// here always have 32-bit pixels, so the dialog's routine and the button's (which keeps the
// pixel format) are one.
void TintBitmap(TBitmap& picture, TColor color, int32_t intensity);

} // namespace od
