// Small project files made by the tests themselves.
#pragma once

#include "Bitmap.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "ProjectFile.h"

#include <string>

namespace odtest {

// A picture of w x h filled with one pixel word.
inline od::TBitmap Filled(int w, int h, uint32_t pixel) {
  od::TBitmap b(w, h);
  b.Fill(pixel);
  return b;
}

// How many pixels of a picture differ from the pixel word.
inline int CountNot(const od::TBitmap& b, uint32_t value) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      n += b.Pixel(x, y) != value;
  return n;
}

// A picture with a smooth colour pattern (JPEG-friendly, every pixel different enough).
inline od::TBitmap PatternPicture(int w, int h) {
  od::TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));
      uint32_t g = static_cast<uint32_t>(y * 255 / (h > 1 ? h - 1 : 1));
      uint32_t bl = static_cast<uint32_t>((x + y) * 3 % 256);
      b.SetPixel(x, y, (r << 16) | (g << 8) | bl);
    }
  return b;
}

// A mask with water of level 1 in the lower half and level 2 in the lower right quarter.
inline od::TBitmap HalfWaterMask(int w, int h) {
  od::TBitmap m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.SetPixel(x, y, y < h / 2 ? 0u : (x < w / 2 ? od::MaskColors[0] : od::MaskColors[1]));
  return m;
}

inline od::TProjectFileContent ProjectContent(const od::TBitmap& scene, const od::TBitmap& mask) {
  od::TProjectFileContent c;
  c.Title = "A title";
  c.Credit = "Made here";
  c.SceneJPEG = od::EncodeJPEG(scene, 90);
  c.ThumbnailJPEG = od::EncodeJPEG(od::TBitmap(8, 6), 75);
  c.MaskCode = od::EncodeMask(mask);
  c.Waves[0].Amplitude = 6;
  c.Waves[0].Frequency = 12;
  c.Waves[0].Period = 360;
  c.Waves[0].ShiftVertical = 1;
  c.Waves[1].Amplitude = 2;
  c.Waves[1].Scatter = 44;
  c.Waves[1].Perspective = 1;
  c.Waves[1].Period = 180;
  c.Waves[2].Amplitude = 5;
  c.Weather.Kind = 2;
  c.Weather.Count = 300;
  c.Weather.SpeedIndex = 10;
  c.Weather.Angle = 80;
  c.Weather.DropLength = 15;
  return c;
}

// A 320 x 240 project of ProjectContent with no weather and water that moves visibly: the
// scene the end-to-end runs look for.
inline od::TProjectFileContent MovingWaterContent() {
  od::TProjectFileContent content =
      ProjectContent(PatternPicture(320, 240), HalfWaterMask(320, 240));
  content.Weather = od::TWeatherParam{};
  content.Waves[0].PhaseStep = 7;
  content.Waves[1].PhaseStep = 5;
  content.Waves[1].Frequency = 6;
  content.Waves[1].ShiftVertical = 1;
  return content;
}

} // namespace odtest
