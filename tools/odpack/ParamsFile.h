// The params file of odpack project: [Wave0]...[Wave3] and [Weather] with the record field
// names as keys, read by the rules of INI files (names in any case, the first value of a key
// counts) and checked line by line; and the kinds of water that --waves names.
#pragma once

#include "EffectRecords.h"

#include <array>
#include <string>
#include <vector>

namespace odpack {

struct TParams {
  std::array<od::TWaveParam, 4> Waves{};
  od::TWeatherParam Weather{};
};

// Reads a params file over base: each key given replaces that one value. A value that is not
// a number or is outside what the saver can use is an error ("lake.ini line 7: Amplitude=abc
// is not a number"); unknown sections and keys, and lines that are neither, are warnings on
// standard error and are not used. Keys that are missing keep base's values.
TParams ReadParams(const std::string& fileName, const TParams& base = {});

// Every key of the records, section by section in the order ReadParams knows them, as a params
// file gives them (a Reserved key only where it is not 0), so that ReadParams reads them back.
std::string ParamsKeys(const TParams& params);

// The kinds of water of --waves, from the stillest: calm, gentle, lively, stormy.
const std::vector<std::string>& WavePresetNames();
inline constexpr char DefaultWavePreset[] = "gentle";
// The values of a kind of water for one wave source of a scene of that size, chosen to move
// visibly on a 1920x1080 screen (the amplitude is in pixels of the scene, at least 1); false
// for a name that is none of the kinds.
bool WavePreset(const std::string& name, int sceneWidth, int sceneHeight, od::TWaveParam& wave);

// Whether a wave source moves its water at all: it needs an amplitude, a period, a phase
// step and at least one shift.
bool MovesWater(const od::TWaveParam& wave);

} // namespace odpack
