#include "Canvas.h"

#include <algorithm>
#include <cstdlib>

namespace od {

namespace {

// The line walk steps once per pixel along its major axis (the longer of dx, dy) and steps
// the minor axis when the error term says so. After i steps the minor axis has moved
// max(0, ceil((2 i minor - major) / (2 major))) times, which lets the walk start and stop
// at the picture's edges and give exactly the pixels of the full walk. 128-bit products:
// the end points may be far outside the picture.
int64_t MinorSteps(int64_t i, int64_t major, int64_t minor) {
  const __int128 num = static_cast<__int128>(2) * i * minor - major,
                 den = static_cast<__int128>(2) * major;
  if (num <= 0) return 0;
  return static_cast<int64_t>((num + den - 1) / den);
}

// The first step in [lo, hi) whose minor coordinate m0 + sm * MinorSteps(i) is >= limit
// (sm = +1) or < limit (sm = -1); hi when none. The minor coordinate is monotone in i.
int64_t FirstStep(int64_t lo, int64_t hi, int64_t m0, int sm, int64_t major, int64_t minor,
                  int64_t limit) {
  auto past = [&](int64_t i) {
    const int64_t m = m0 + sm * MinorSteps(i, major, minor);
    return sm > 0 ? m >= limit : m < limit;
  };
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (past(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

} // namespace

void DrawLine(TPixelPlotter& target, int64_t x0, int64_t y0, int64_t x, int64_t y, uint32_t pixel) {
  const int64_t dx = x > x0 ? x - x0 : x0 - x, dy = y > y0 ? y - y0 : y0 - y;
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  const int64_t steps = std::max(dx, dy); // pixels set: every one but the end point
  if (steps == 0) return;
  const int64_t w = target.Width(), h = target.Height();
  if (w == 0 || h == 0) return;
  // Major and minor axes: x-major when dx >= dy.
  const bool xMajor = dx >= dy;
  const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  const int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
  const int sa = xMajor ? sx : sy, sb = xMajor ? sy : sx;
  const int64_t aLimit = xMajor ? w : h, bLimit = xMajor ? h : w;

  int64_t first = 0, last = steps;
  // A line whose box lies inside the target is walked whole; others only where inside.
  const bool inside =
      std::min(x0, x) >= 0 && std::max(x0, x) < w && std::min(y0, y) >= 0 && std::max(y0, y) < h;
  if (!inside) {
    // Steps whose major coordinate a0 + sa * i lies in [0, aLimit).
    if (sa > 0) {
      first = std::max<int64_t>(first, -a0);
      last = std::min<int64_t>(last, aLimit - a0);
    } else {
      first = std::max<int64_t>(first, a0 - (aLimit - 1));
      last = std::min<int64_t>(last, a0 + 1);
    }
    if (first >= last) return;
    // Then those whose minor coordinate lies in [0, bLimit).
    if (sb > 0) {
      first = FirstStep(first, last, b0, 1, major, minor, 0);
      last = FirstStep(first, last, b0, 1, major, minor, bLimit);
    } else {
      first = FirstStep(first, last, b0, -1, major, minor, bLimit);
      last = FirstStep(first, last, b0, -1, major, minor, 0);
    }
    if (first >= last) return;
  }

  // Walk the inside part with the error term the full walk would have there.
  int64_t a = a0 + sa * first, moved = first == 0 ? 0 : MinorSteps(first, major, minor),
          b = b0 + sb * moved;
  int64_t err =
      major - minor - first * minor + moved * major; // 2 * err < major: the minor axis steps
  for (int64_t i = first; i < last; ++i) {
    if (xMajor)
      target.Plot(static_cast<int>(a), static_cast<int>(b), pixel);
    else
      target.Plot(static_cast<int>(b), static_cast<int>(a), pixel);
    if (2 * err < major) {
      err += major;
      b += sb;
    }
    err -= minor;
    a += sa;
  }
}

void DrawEllipse(TPixelPlotter& target, int x1, int y1, int x2, int y2, uint32_t pen,
                 uint32_t brush) {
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
  const int cx0 = std::max(x1, 0), cx1 = std::min(x2, target.Width());
  const int cy0 = std::max(y1, 0), cy1 = std::min(y2, target.Height());
  for (int y = cy0; y < cy1; ++y) {
    const int j = y - y1;
    for (int x = cx0; x < cx1; ++x) {
      const int i = x - x1;
      if (!isInside(i, j)) continue;
      bool rim =
          !isInside(i - 1, j) || !isInside(i + 1, j) || !isInside(i, j - 1) || !isInside(i, j + 1);
      target.Plot(x, y, rim ? pen : brush);
    }
  }
}

void TCanvas::LineTo(int64_t x, int64_t y) {
  TBitmapPlotter target(FBitmap);
  DrawLine(target, FPenX, FPenY, x, y, ColorToPixel(PenColor));
  FPenX = x;
  FPenY = y;
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  TBitmapPlotter target(FBitmap);
  DrawEllipse(target, x1, y1, x2, y2, ColorToPixel(PenColor), ColorToPixel(BrushColor));
}

void TCanvas::FillRect(int x1, int y1, int x2, int y2) {
  const uint32_t brush = ColorToPixel(BrushColor);
  const int cx0 = std::max(x1, 0), cx1 = std::min(x2, FBitmap.Width());
  const int cy0 = std::max(y1, 0), cy1 = std::min(y2, FBitmap.Height());
  if (cx0 >= cx1) return; // wholly left or right of the picture, or empty
  for (int y = cy0; y < cy1; ++y)
    std::fill(FBitmap.ScanLine(y) + cx0, FBitmap.ScanLine(y) + cx1, brush);
}

} // namespace od
