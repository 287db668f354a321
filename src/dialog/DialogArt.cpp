/*
 * Builds a fresh bitmap from a compiled-in pixel array.
 */
#include "DialogArt.h"

#include <algorithm>

namespace od {

TBitmap ArtPicture(const TArt& art) {
  TBitmap b(art.Width, art.Height);
  // Source rows are unpadded: at width 9, row 2 starts at 18.
  for (int y = 0; y < art.Height; ++y)
    std::copy_n(art.Pixels + y * art.Width, art.Width, b.ScanLine(y));
  return b;
}

} // namespace od
