/*
 * Resizes, overlays and fills pictures whose pixels lie in one block, row after row without gaps.
 * A new width therefore moves every row after the first.
 */
#include "uBitmap.h"

#include "uErrors.h"

#include <algorithm>
#include <cstring>

namespace od {

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  CheckPictureSize(width, height);
  // Built in full before the members change: a failed allocation leaves the old picture whole, and
  // ScanLine still steps by the old width.
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height, WhitePixel);
  int keepW = std::min(width, FWidth), keepH = std::min(height, FHeight);
  for (int y = 0; keepW > 0 && y < keepH; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, ScanLine(y), keepW * sizeof(uint32_t));
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
}

void TBitmap::Draw(int x, int y, const TBitmap& source) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Drawing 10 columns at x = -2 gives x0 = 0 and x1 = 8 at most, copied from source column 2
  // onwards.
  int x1 = std::min(x + source.Width(), FWidth), y1 = std::min(y + source.Height(), FHeight);
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row)
    std::memcpy(ScanLine(row) + x0, source.ScanLine(row - y) + (x0 - x), (x1 - x0) * sizeof(uint32_t));
}

void TBitmap::Fill(uint32_t value) { std::fill(FPixels.begin(), FPixels.end(), value); }

} // namespace od
