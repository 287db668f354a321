// The settings of a saver: section "Config" with "Speed" and "Sound", in a file beside the
// program, or in the user's configuration folder where the program's folder cannot be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace od {

// The program file's folder and name up to its last "." (the whole name when it has
// none), with ".ini".
std::string SettingsFileName(const std::string& programFile);

// The same name in the user's configuration folder: $XDG_CONFIG_HOME/ondaris/ (when that
// is an absolute path), else $HOME/.config/ondaris/; empty without an absolute HOME.
std::string ConfigSettingsFileName(const std::string& programFile);

// What is known of the two places when one is chosen.
struct TSettingsPlaceFacts {
  bool BesideExists = false;   // something has the name beside the program
  bool BesideWritable = false; // that file may be written
  bool FolderWritable = false; // the program's folder may be written in
  bool ConfigKnown = false;    // the user has a configuration folder
  bool ConfigExists = false;   // and the settings file is there
};
enum class TSettingsPlace { Beside, Config };
struct TSettingsPlaces {
  TSettingsPlace Read = TSettingsPlace::Beside;
  TSettingsPlace Write = TSettingsPlace::Beside;
};
// Writes go beside the program when its folder or the file there may be written (or the user
// has no configuration folder), else to the configuration folder. Reads take the file beside
// the program when it is there, else the one in the configuration folder, else the place of
// the writes; but where writes cannot go beside, a file that they made in the configuration
// folder is the one read, or what OK stored there would never be seen.
TSettingsPlaces ChooseSettingsPlaces(const TSettingsPlaceFacts& facts);

// The files that the saver's settings are read from and written to now.
struct TSettingsFiles {
  std::string Read, Write;
};
TSettingsFiles SettingsFiles(const std::string& programFile);

struct TSettings {
  int32_t Speed = 100; // percent, any 32-bit value is taken as it is
  bool Sound = true;
};

// Settings given on a command line, which win over those of the file.
struct TSettingsOverrides {
  std::optional<int32_t> Speed;
  std::optional<bool> Sound;
  TSettings Over(TSettings settings) const {
    if (Speed) settings.Speed = *Speed;
    if (Sound) settings.Sound = *Sound;
    return settings;
  }
};

// Reads the two settings; anything missing or unreadable gives its default.
TSettings ReadSettings(const std::string& iniFileName);
// Writes "Speed" and then "Sound"; "Unable to write to <file>: <reason>" on failure.
void WriteSettings(const std::string& iniFileName, const TSettings& settings);

// The saver's settings from where they are read now.
TSettings ReadSaverSettings(const std::string& programFile);
// Writes the saver's settings where they can go, making the configuration folders (mode
// 0700) when they go there; returns the file written.
std::string WriteSaverSettings(const std::string& programFile, const TSettings& settings);

} // namespace od
