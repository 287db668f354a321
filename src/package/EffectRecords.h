// The effect records as stored in project files, byte for byte, and the speed table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace od {

// One wave source: moves the water region of mask level (source + 1).
struct TWaveParam {
  int32_t Amplitude = 0;       // largest displacement, pixels
  int32_t Frequency = 0;       // wave cycles over the picture height at Period 360
  int32_t PhaseStep = 0;       // phase change per frame at speed 100, degrees
  int32_t PhaseIncreasing = 0; // nonzero: the phase grows each frame
  uint8_t ShiftHorizontal = 0; // nonzero: pixels are taken from displaced columns
  uint8_t ShiftVertical = 0;   // nonzero: pixels are taken from displaced rows
  uint8_t Perspective = 0;     // nonzero: the waves grow towards the region's bottom
  uint8_t Padding = 0;
  int32_t Period = 0;  // modulus of the vertical displacement's angle, degrees
  int32_t Scatter = 0; // range of the random row offset per column
  int32_t Reserved = 0;
};

// The weather: snow, rain or none.
struct TWeatherParam {
  int32_t Kind = 0;       // 0 none, 1 snow, 2 rain
  int32_t Count = 0;      // flakes or drops, at most 1000 are used
  int32_t SpeedIndex = 0; // index into SpeedTable
  int32_t Angle = 0;      // rain only: direction of fall, degrees (90 straight down)
  int32_t DropLength = 0; // rain only: streak length factor, tenths
  int32_t Reserved = 0;
};

static_assert(sizeof(TWaveParam) == 32);
static_assert(offsetof(TWaveParam, Amplitude) == 0);
static_assert(offsetof(TWaveParam, Frequency) == 4);
static_assert(offsetof(TWaveParam, PhaseStep) == 8);
static_assert(offsetof(TWaveParam, PhaseIncreasing) == 12);
static_assert(offsetof(TWaveParam, ShiftHorizontal) == 16);
static_assert(offsetof(TWaveParam, ShiftVertical) == 17);
static_assert(offsetof(TWaveParam, Perspective) == 18);
static_assert(offsetof(TWaveParam, Padding) == 19);
static_assert(offsetof(TWaveParam, Period) == 20);
static_assert(offsetof(TWaveParam, Scatter) == 24);
static_assert(offsetof(TWaveParam, Reserved) == 28);
static_assert(sizeof(TWeatherParam) == 24);
static_assert(offsetof(TWeatherParam, Kind) == 0);
static_assert(offsetof(TWeatherParam, Count) == 4);
static_assert(offsetof(TWeatherParam, SpeedIndex) == 8);
static_assert(offsetof(TWeatherParam, Angle) == 12);
static_assert(offsetof(TWeatherParam, DropLength) == 16);
static_assert(offsetof(TWeatherParam, Reserved) == 20);

inline constexpr int SpeedTableSize = 21;
// Speed percentages indexed by the speed slider and by the weather's SpeedIndex.
inline constexpr int32_t SpeedTable[SpeedTableSize] = {
    10, 20, 30, 45, 50, 60, 70, 75, 80, 90, 100, 120, 140, 160, 180, 200, 220, 240, 360, 480, 500};

// SpeedTable entry for an index, clamped into the table.
inline int32_t SpeedTableAt(int32_t index) {
  if (index < 0) index = 0;
  if (index >= SpeedTableSize) index = SpeedTableSize - 1;
  return SpeedTable[index];
}

} // namespace od
