// The water animation: each frame displaces the rows of every water region by moving
// cosines, reading the unchanged scene and writing WaterFrame; rain or snow is drawn on a
// copy of it when the project asks for weather.
#pragma once

#include "uBitmap.h"
#include "uCommonConst.h"
#include "uRain.h"
#include "uSnow.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace od {

class TProject;

class TWaveGenerator {
public:
  TWaveGenerator();
  ~TWaveGenerator();

  // Binds the project (not owned; it must outlive the generator's use of it) and copies
  // its speed percentage.
  void SetProject(TProject* project);
  // Sizes and fills the tables from the bound project, seeds the random generator from the
  // time of day and resets WaterFrame to the scene. Allocates; frames do not.
  void Prepare();
  // Switches the weather picture and the rain or snow on or off; after Prepare.
  void SetWeather(bool enabled);
  // Computes one frame.
  void NextFrame();
  // WeatherFrame while the weather is on, else WaterFrame.
  const TBitmap& CurrentFrame() const;

  const TBitmap& WaterFrame() const { return *FWaterFrame; }
  int32_t Phase(int k) const { return FPhase[k]; }
  int32_t RegionTop(int k) const { return FRegionTop[k]; }
  int32_t RegionBottom(int k) const { return FRegionBottom[k]; }
  int16_t RegionIndex(int x, int y) const { return FRegionIndex[static_cast<std::size_t>(y) * FWidth + x]; }
  int32_t ScatterRow(int k, int x) const { return FScatterRows[k][x]; }
  const TRain* Rain() const { return FRain.get(); }
  const TSnow* Snow() const { return FSnow.get(); }
  bool WeatherOn() const { return FWeatherOn; }

private:
  void WaterStep();

  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FPhase[4] = {0, 0, 0, 0};
  const TBitmap* FScene = nullptr; // the project's (not owned)
  const TBitmap* FMask = nullptr;  // the project's (not owned)
  std::unique_ptr<TBitmap> FWaterFrame;
  std::unique_ptr<TBitmap> FWeatherFrame;
  int32_t FSpeedPercent = 0;
  const uint32_t* FSceneBits = nullptr; // row access: row y at y * FWidth
  uint32_t* FWaterBits = nullptr;
  std::vector<int16_t> FRegionIndex; // FHeight rows of FWidth: source 0..3, or -1
  std::array<std::vector<int32_t>, 4> FScatterRows;
  struct TWaterRun {
    int32_t Start, End; // columns Start..End-1 of one row
    int16_t Source;
  };
  std::array<std::vector<int64_t>, 4> FRowShift;    // per source and row, set each frame
  std::array<std::vector<int64_t>, 4> FColumnShift;
  std::vector<TWaterRun> FRuns;   // every row's water runs, top row first
  std::vector<int32_t> FRowRuns;  // row y's runs are FRuns[FRowRuns[y] .. FRowRuns[y + 1])
  bool FScatterFree[4] = {true, true, true, true}; // every offset of the source is 0
  int32_t FScatterMost[4] = {0, 0, 0, 0};         // the largest offset of the source
  std::array<const TWaveParam*, 4> FParams{}; // the project's records (not owned)
  int32_t FRegionTop[4] = {50000, 50000, 50000, 50000};
  int32_t FRegionBottom[4] = {0, 0, 0, 0};
  TProject* FProject = nullptr;
  std::unique_ptr<TSnow> FSnow;
  std::unique_ptr<TRain> FRain;
  bool FWeatherOn = false;
};

} // namespace od
