#include "Rain.h"

#include "EffectRecords.h"
#include "Maths.h"
#include "Random.h"

#include <algorithm>

namespace od {

void TRain::SetCount(int32_t n) {
  FCount = std::clamp(n, 0, 1000);
}

void TRain::Reset() {
  FDrops.resize(static_cast<std::size_t>(FCount));
  const int w = Width, h = Height;
  for (TDrop& d : FDrops) {
    d.X = Random(w);
    d.Y = Random(h);
    d.Speed = 2 + Random(3);
    d.Length = 1 + Random(4);
  }
}

void TRain::NextFrame(TPixelPlotter& picture) {
  Move();
  Draw(picture);
}

void TRain::Move() {
  const double u = static_cast<double>(SpeedTableAt(SpeedIndex)) / 100 * SpeedPercent / 100;
  const double slant = CosDeg(static_cast<double>(Angle));
  const int w = Width, h = Height;
  for (TDrop& d : FDrops) {
    const double y0 = d.Y;
    d.Y = d.Y + d.Speed * u * 3;
    d.X = d.X + slant * (d.Y - y0);
    if (!(d.X >= -20)) d.X = w;
    if (d.X > w + 20) d.X = -20;
    if (d.Y > h + 20) d.Y = -20;
  }
}

void TRain::Draw(TPixelPlotter& picture) const {
  const double slant = CosDeg(static_cast<double>(Angle));
  for (const TDrop& d : FDrops) {
    const int64_t x0 = Round(d.X), y0 = Round(d.Y);
    const uint32_t g = static_cast<uint32_t>(200 + 55 / (5 - d.Speed));
    const int64_t y2 =
        Round(d.Length * d.Speed * (DropLengthFactor / 10.0) + static_cast<double>(y0));
    const int64_t x2 = Round(slant * static_cast<double>(y2 - y0) + static_cast<double>(x0));
    const int64_t xm = Round(static_cast<double>(x0) + static_cast<double>(2 * (x2 - x0)) / 3);
    const int64_t ym = Round(static_cast<double>(y0) + static_cast<double>(2 * (y2 - y0)) / 3);
    DrawLine(picture, x0, y0, xm, ym, ColorToPixel(RGB(g - 60, g - 60, g - 60)));
    DrawLine(picture, xm, ym, x2, y2, ColorToPixel(RGB(g, g, g)));
  }
}

} // namespace od
