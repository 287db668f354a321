// The params file of odpack project: [Wave0]...[Wave3] and [Weather] with the record field
// names as keys, read by the rules of INI files (names in any case, the first value of a key
// counts) and checked line by line.
#pragma once

#include "uCommonConst.h"

#include <array>
#include <string>

namespace odpack {

struct TParams {
  std::array<od::TWaveParam, 4> Waves{};
  od::TWeatherParam Weather{};
};

// Reads a params file. A value that is not a number or is outside what the saver can use is
// an error ("lake.ini line 7: Amplitude=abc is not a number"); unknown sections and keys, and
// lines that are neither, are warnings on standard error and are not used. Missing keys are 0.
TParams ReadParams(const std::string& fileName);

} // namespace odpack
