/*
 * Derives the .ini name from the program file's path and carries Speed and Sound between a named
 * file and TSettings, opening a TIniFile for each call.
 */
#include "uSettings.h"

#include "uIniFile.h"

namespace od {

std::string SettingsFileName(const std::string& programFile) {
  std::size_t slash = programFile.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : programFile.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return folder + name + ".ini";
}

TSettings ReadSettings(const std::string& iniFileName) {
  TIniFile ini(iniFileName);
  TSettings s;
  // The fallbacks here and below repeat the initial values in TSettings; change both together.
  s.Speed = ini.ReadInteger("Config", "Speed", 100);
  s.Sound = ini.ReadBool("Config", "Sound", true);
  return s;
}

void WriteSettings(const std::string& iniFileName, const TSettings& settings) {
  TIniFile ini(iniFileName);
  ini.WriteInteger("Config", "Speed", settings.Speed);
  ini.WriteBool("Config", "Sound", settings.Sound);
}

} // namespace od
