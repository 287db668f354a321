/*
 * Reset sizes the flake list from the count and scatters it, so a new count shows only after the
 * next Reset; Move then advances that list and Draw reads it.
 */
#include "Snow.h"

#include "EffectRecords.h"
#include "Maths.h"
#include "Random.h"

#include <algorithm>

namespace od {

void TSnow::SetCount(int32_t n) {
  FCount = std::clamp(n, 0, 1000);
}

void TSnow::Reset() {
  FFlakes.resize(static_cast<std::size_t>(FCount));
  const int w = Width, h = Height;
  for (TFlake& f : FFlakes) {
    f.X = Random(w);
    f.Y = Random(h);
    f.Drift = 1 - Random(3);
    f.Size = 2 + Random(3);
  }
}

void TSnow::NextFrame(TPixelPlotter& picture) {
  Move();
  Draw(picture);
}

void TSnow::Move() {
  // A table value of 150 at 50 percent gives u = 0.75, so a flake of size 4 falls 3 pixels.
  const double u = static_cast<double>(SpeedTableAt(SpeedIndex)) / 100 * SpeedPercent / 100;
  const int w = Width, h = Height;
  for (TFlake& f : FFlakes) {
    f.Y = f.Y + f.Size * u;
    f.X = f.X + f.Drift * u;
    // The new size first affects the fall in the next Move; the clamp below turns 4 + 1 back into
    // 4.
    if (Random(20) == 0) f.Size = f.Size + Random(3) - 1;
    // The negated test also catches NaN.
    if (!(f.X >= 0)) f.X = w;
    if (f.X > w) f.X = 0;
    f.Size = std::clamp(f.Size, 2, 4);
    if (f.Y > h - 1) f.Y = 0;
  }
}

void TSnow::Draw(TPixelPlotter& picture) const {
  const uint32_t rim = ColorToPixel(RGB(225, 225, 225)), fill = ColorToPixel(RGB(255, 255, 255));
  for (const TFlake& f : FFlakes) {
    const int x0 = static_cast<int>(Round(f.X)), y0 = static_cast<int>(Round(f.Y));
    DrawEllipse(picture, x0, y0, x0 + f.Size, y0 + f.Size, rim, fill);
  }
}

} // namespace od
