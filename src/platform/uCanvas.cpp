#include "uCanvas.h"

#include <algorithm>
#include <cstdlib>

namespace od {

void TCanvas::LineTo(int x, int y) {
  int x0 = FPenX, y0 = FPenY;
  FPenX = x;
  FPenY = y;
  const int dx = std::abs(x - x0), dy = std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  const int steps = std::max(dx, dy); // pixels set: every one but the end point
  if (steps == 0) return;
  const uint32_t pixel = ColorToPixel(PenColor);
  const int l = FClipLeft, t = FClipTop, r = ClipRight(), b = ClipBottom();
  // Clip once: a line whose box lies inside the clipping rectangle needs no test per pixel.
  const bool inside = std::min(x0, x) >= l && std::max(x0, x) < r && std::min(y0, y) >= t && std::max(y0, y) < b;
  int err = dx - dy;
  for (int i = 0; i < steps; ++i) {
    if (inside || (x0 >= l && x0 < r && y0 >= t && y0 < b)) FBitmap.ScanLine(y0)[x0] = pixel;
    int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const int w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return;
  // Pixel (i, j) of the box is inside when its centre lies in the inscribed ellipse:
  // (2i + 1 - w)^2 * h^2 + (2j + 1 - h)^2 * w^2 <= w^2 * h^2, in integers.
  const int64_t ww = static_cast<int64_t>(w) * w, hh = static_cast<int64_t>(h) * h, lim = ww * hh;
  auto isInside = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= w || j >= h) return false;
    int64_t a = 2 * i + 1 - w, b = 2 * j + 1 - h;
    return a * a * hh + b * b * ww <= lim;
  };
  const uint32_t pen = ColorToPixel(PenColor), brush = ColorToPixel(BrushColor);
  const int cx0 = std::max(x1, FClipLeft), cx1 = std::min(x2, ClipRight());
  const int cy0 = std::max(y1, FClipTop), cy1 = std::min(y2, ClipBottom());
  for (int y = cy0; y < cy1; ++y) {
    uint32_t* row = FBitmap.ScanLine(y);
    const int j = y - y1;
    for (int x = cx0; x < cx1; ++x) {
      const int i = x - x1;
      if (!isInside(i, j)) continue;
      bool rim = !isInside(i - 1, j) || !isInside(i + 1, j) || !isInside(i, j - 1) || !isInside(i, j + 1);
      row[x] = rim ? pen : brush;
    }
  }
}

void TCanvas::FillRect(int x1, int y1, int x2, int y2) {
  const uint32_t brush = ColorToPixel(BrushColor);
  const int cx0 = std::max(x1, FClipLeft), cx1 = std::min(x2, ClipRight());
  const int cy0 = std::max(y1, FClipTop), cy1 = std::min(y2, ClipBottom());
  if (cx0 >= cx1) return; // wholly left or right of the clipping rectangle
  for (int y = cy0; y < cy1; ++y) std::fill(FBitmap.ScanLine(y) + cx0, FBitmap.ScanLine(y) + cx1, brush);
}

void TCanvas::SetClipRect(int left, int top, int right, int bottom) {
  FClipLeft = std::max(left, 0);
  FClipTop = std::max(top, 0);
  FClipRight = right;
  FClipBottom = bottom;
}

} // namespace od
