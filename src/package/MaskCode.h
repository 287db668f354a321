// The water mask's run-length code and its five pixel values.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <vector>

namespace od {

using TDynIntArray = std::vector<int32_t>;

// Pixel words of mask levels 1..4 (blue, magenta, red, yellow); level 0 is black.
inline constexpr uint32_t MaskColors[4] = {0x000000FF, 0x00FF00FF, 0x00FF0000, 0x00FFFF00};

struct TMaskRun {
  int32_t Count;
  int32_t Level;
};

// count = v div 10, level = v mod 10, both truncating towards zero.
inline TMaskRun SplitRun(int32_t v) {
  return {v / 10, v % 10};
}

// The pixel word of a level 0..4; any other level is treated as 0 (not water).
inline uint32_t MaskColor(int32_t level) {
  return (level >= 1 && level <= 4) ? MaskColors[level - 1] : 0x00000000;
}

// The level 1..4 of a mask pixel word, 0 for any other word.
inline int32_t MaskLevel(uint32_t pixel) {
  for (int i = 0; i < 4; ++i)
    if (pixel == MaskColors[i]) return i + 1;
  return 0;
}

// Decodes a mask code (width, height, then runs of count * 10 + level in reading order,
// crossing row ends) into bitmap. Pixels no run reaches stay white; runs past the last
// pixel are ignored; a code of fewer than two elements gives an empty mask. Cancelled work
// stops it (ECancelled).
void DecodeMask(const TDynIntArray& code, TBitmap& bitmap);

// The mask code of a mask picture, with runs that cross row ends (what the authoring tool
// writes). Pixels that are not one of the four level colours are level 0.
TDynIntArray EncodeMask(const TBitmap& mask);

} // namespace od
