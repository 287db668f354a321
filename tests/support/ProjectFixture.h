// Small project files made by the tests themselves.
#pragma once

#include "Bitmap.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "ProjectFile.h"
#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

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

// A progressive JPEG of the picture made by cjpeg, most of whose scans refine the brightness
// band by band (each scan walks the whole picture again); each colour is refined in
// colourBands bands of coefficients: 62 scans with one, 72 with two (the saver takes at most
// 64 at large sizes).
inline std::string ProgressiveJPEG(const od::TBitmap& picture, const std::string& dir,
                                   int colourBands) {
  {
    std::ofstream ppm(dir + "/scene.ppm", std::ios::binary);
    ppm << "P6\n" << picture.Width() << " " << picture.Height() << "\n255\n";
    std::string row(static_cast<std::size_t>(picture.Width()) * 3, '\0');
    for (int y = 0; y < picture.Height(); ++y) {
      const uint32_t* in = picture.ScanLine(y);
      for (int x = 0; x < picture.Width(); ++x) {
        row[3 * x] = static_cast<char>(in[x] >> 16);
        row[3 * x + 1] = static_cast<char>(in[x] >> 8);
        row[3 * x + 2] = static_cast<char>(in[x]);
      }
      ppm.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  std::ostringstream script;
  script << "0,1,2: 0-0, 0, 1;\n0,1,2: 0-0, 1, 0;\n";
  const int bands[][2] = {{1, 3},   {4, 7},   {8, 12},  {13, 18}, {19, 25},
                          {26, 33}, {34, 41}, {42, 49}, {50, 56}, {57, 63}};
  for (const auto& b : bands) {
    script << "0: " << b[0] << "-" << b[1] << ", 0, 4;\n";
    for (int al = 4; al >= 1; --al)
      script << "0: " << b[0] << "-" << b[1] << ", " << al << ", " << al - 1 << ";\n";
  }
  for (int c = 1; c <= 2; ++c)
    for (int band = 0; band < colourBands; ++band) {
      const int first = 1 + band * 63 / colourBands, last = (band + 1) * 63 / colourBands;
      script << c << ": " << first << "-" << last << ", 0, 4;\n";
      for (int al = 4; al >= 1; --al)
        script << c << ": " << first << "-" << last << ", " << al << ", " << al - 1 << ";\n";
    }
  WriteFile(dir + "/scans.txt", script.str());
  const auto r = RunProcess({"/usr/bin/cjpeg", "-quality", "90", "-scans", dir + "/scans.txt",
                             "-outfile", dir + "/scene.jpg", dir + "/scene.ppm"},
                            {}, 120);
  ::unlink((dir + "/scene.ppm").c_str());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return ReadFile(dir + "/scene.jpg");
}

} // namespace odtest
