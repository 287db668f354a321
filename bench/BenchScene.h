// Scenes and masks for the benchmarks: a 1024 x 768 picture with detail and a water mask of
// about 35 % in all four regions with a wavy shore (a few thousand runs).
#pragma once

#include "Bitmap.h"
#include "Canvas.h"
#include "Files.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "Project.h"
#include "ProjectFile.h"
#include "Random.h"
#include "WaveGenerator.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace odbench {

inline od::TBitmap Scene1024() {
  od::TBitmap b(1024, 768);
  uint32_t noise = 12345;
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint32_t n = (noise >> 16) & 31;
      uint32_t r = (x / 4 + n) & 255, g = (y / 3 + n) & 255, bl = (128 + (x ^ y) / 8 + n) & 255;
      b.SetPixel(x, y, (r << 16) | (g << 8) | bl);
    }
  return b;
}

inline od::TBitmap Mask1024() {
  od::TBitmap m(1024, 768);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      double shore = 500 + 20 * std::sin(x / 23.0) + 9 * std::sin(x / 5.0 + y / 40.0);
      bool water = y > shore;
      m.SetPixel(x, y, water ? od::MaskColors[(x * 4 / 1024 + (y / 97)) % 4] : 0u);
    }
  return m;
}

inline od::TProjectFileContent TypicalProject() {
  od::TProjectFileContent c;
  c.Title = "Benchmark lake";
  c.SceneJPEG = od::EncodeJPEG(Scene1024(), 60);
  c.ThumbnailJPEG = od::EncodeJPEG(od::TBitmap(80, 60), 75);
  c.MaskCode = od::EncodeMask(Mask1024());
  for (int i = 0; i < 4; ++i) {
    od::TWaveParam& w = c.Waves[i];
    w.Amplitude = 3 + i;
    w.Frequency = 8 + 3 * i;
    w.PhaseStep = 4 + i;
    w.PhaseIncreasing = i % 2;
    w.Period = i == 3 ? 180 : 360;
    w.ShiftHorizontal = i < 2;
    w.ShiftVertical = 1;
    w.Perspective = i == 1;
    w.Scatter = (i == 0 || i == 2) ? 44 : 0;
  }
  c.Tail = std::string(2048, '\0');
  return c;
}

// The heavy scene's mask: the lower half of the picture is water with a wavy shore, in blocks
// of 128 rows and half the width that alternate between sources 0 and 2, both scattered in
// HeavyProject, so that the blocks' edges hold pixels that two sources can write.
inline od::TBitmap HeavyMask1024() {
  od::TBitmap m(1024, 768);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      double shore = 384 + 16 * std::sin(x / 29.0) + 7 * std::sin(x / 6.0 + y / 35.0);
      bool water = y > shore;
      m.SetPixel(x, y, water ? od::MaskColors[((x * 2 / 1024) + y / 128) % 2 * 2] : 0u);
    }
  return m;
}

// TypicalProject's scene and waves on HeavyMask1024: half the picture scattered water.
inline od::TProjectFileContent HeavyProject() {
  od::TProjectFileContent c = TypicalProject();
  c.Title = "Benchmark heavy lake";
  c.MaskCode = od::EncodeMask(HeavyMask1024());
  return c;
}

// Writes a project file for the benchmarks to load, named by tag, removed at exit.
inline std::string WriteBenchProject(const std::string& tag,
                                     const od::TProjectFileContent& content) {
  static std::vector<std::string> written;
  const std::string name = "/tmp/ondaris-bench-" + tag + "-" + std::to_string(::getpid()) + ".odp";
  od::WriteWholeFile(name, od::BuildProjectFile(content));
  if (written.empty())
    std::atexit([] {
      for (const std::string& n : written)
        od::RemoveFile(n);
    });
  written.push_back(name);
  return name;
}

// A project file's scene fitted to w x h with its generator prepared from a fixed seed; kind
// 0 is water only, 1 snow and 2 rain, with count particles.
struct TSceneFrame {
  od::TProject Project;
  od::TWaveGenerator Generator;
  std::size_t WaterPixels = 0; // of the fitted mask
  TSceneFrame(const std::string& projectFile, int w, int h, int kind, int count) {
    Project.LoadFromFile(projectFile);
    od::FitToScreen(Project, w, h);
    const od::TBitmap& mask = Project.Mask();
    for (int y = 0; y < mask.Height(); ++y)
      for (int x = 0; x < mask.Width(); ++x)
        WaterPixels += od::MaskLevel(mask.Pixel(x, y)) > 0;
    Project.Weather() = od::TWeatherParam{kind, count, 10, 80, 15, 0};
    Generator.SetProject(&Project);
    od::SetFixedRandomSeed(1);
    Generator.Prepare();
    Generator.SetWeather(kind > 0);
  }

  // Frames timed as the full-screen run makes them: the water, then the rain or snow moved
  // and drawn on shown (the picture the window holds).
  void TimeFrames(benchmark::State& state, od::TBitmap& shown) {
    od::TBitmapPlotter picture(shown);
    for (auto _ : state) {
      Generator.NextWaterFrame();
      Generator.DrawWeather(picture);
      benchmark::DoNotOptimize(Generator.WaterFrame().ScanLine(0));
      benchmark::DoNotOptimize(shown.ScanLine(0));
    }
  }
};

} // namespace odbench
