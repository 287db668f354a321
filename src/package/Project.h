// The loaded project: scene, thumbnail, water mask, four wave sources, weather, texts and
// the speed percentage of the animation.
#pragma once

#include "Bitmap.h"
#include "EffectRecords.h"

#include <array>
#include <cstdint>
#include <string>

namespace od {

// The parts are members of the project and keep their addresses while it lives: a load or a
// fit changes them in place, so what a generator binds stays there. Not copied or moved for
// the same reason.
class TProject {
public:
  TProject() = default;
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  // Replaces the content with that of a project file. On failure the pictures and records
  // copied so far stay (empty ones when the file itself could not be read); the texts and
  // the speed keep their old values.
  void LoadFromFile(const std::string& fileName);

  TWaveParam& GetWaveParam(int index) { return FWaveParams.at(static_cast<std::size_t>(index)); }
  const TWaveParam& GetWaveParam(int index) const {
    return FWaveParams.at(static_cast<std::size_t>(index));
  }
  void SetSpeed(int32_t value) { FSpeedPercent = value; }
  int32_t SpeedPercent() const { return FSpeedPercent; }

  TBitmap& Scene() { return FScene; }
  const TBitmap& Scene() const { return FScene; }
  TBitmap& Thumbnail() { return FThumbnail; }
  const TBitmap& Thumbnail() const { return FThumbnail; }
  TBitmap& Mask() { return FMask; }
  const TBitmap& Mask() const { return FMask; }
  TWeatherParam& Weather() { return FWeather; }
  const TWeatherParam& Weather() const { return FWeather; }

  const std::string& FileName() const { return FFileName; }
  const std::string& Title() const { return FTitle; }
  const std::string& Credit() const { return FCredit; }
  const std::string& ExtraText() const { return FExtraText; }

private:
  friend void FitToScreen(TProject& project, int width, int height);

  std::string FFileName;
  TBitmap FScene;
  TBitmap FThumbnail;
  TBitmap FMask;
  std::array<TWaveParam, 4> FWaveParams{};
  TWeatherParam FWeather{};
  std::string FTitle, FCredit;
  int32_t FSpeedPercent = 100;
  std::string FExtraText;
};

// Stretches a loaded project's scene and mask to width x height and rescales Amplitude
// (with the width) and Scatter (with the height) of the four wave sources.
void FitToScreen(TProject& project, int width, int height);

} // namespace od
