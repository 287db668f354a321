// The configuration dialog's own pictures, drawn by tools/dialogart and compiled in: the
// slider's 9 x 14 thumb and 6 x 3 ruler and the push buttons' 73 x 22 face.
#pragma once

#include "Bitmap.h"

#include <cstdint>

namespace od {

struct TArt {
  int Width, Height;
  const uint32_t* Pixels; // rows top-down
};

extern const TArt ThumbArt, RulerArt, ButtonFaceArt;

TBitmap ArtPicture(const TArt& art);

} // namespace od
