// The settings file beside the program: section "Config" with "Speed" and "Sound".
#pragma once

#include <cstdint>
#include <string>

namespace od {

// The program file's folder and name up to its last "." (the whole name when it has
// none), with ".ini".
std::string SettingsFileName(const std::string& programFile);

struct TSettings {
  int32_t Speed = 100; // percent, any 32-bit value is taken as it is
  bool Sound = true;
};

// Reads the two settings; anything missing or unreadable gives its default.
TSettings ReadSettings(const std::string& iniFileName);
// Writes "Speed" and then "Sound"; "Unable to write to <file>" on failure.
void WriteSettings(const std::string& iniFileName, const TSettings& settings);

} // namespace od
