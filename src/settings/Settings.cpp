/*
 * Works out which of two .ini files holds the settings and moves Speed and Sound between it and
 * TSettings. ReadSaverSettings and WriteSaverSettings start from the program file and ask
 * SettingsFiles, which probes the disk and passes bare facts to ChooseSettingsPlaces, a decision
 * made without touching any file. The places are probed afresh at each call, so the first write
 * can change which file the next read takes.
 */
#include "Settings.h"

#include "IniFile.h"

#include <cstdlib>

namespace od {

std::string SettingsFileName(const std::string& programFile) {
  std::size_t slash = programFile.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : programFile.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  // The dot is looked for in the name alone, so "/opt/a.b/saver" gives "/opt/a.b/saver.ini"; a
  // name such as ".saver" is cut to nothing and gives ".ini".
  if (dot != std::string::npos) name.resize(dot);
  return folder + name + ".ini";
}

std::string ConfigSettingsFileName(const std::string& programFile) {
  // Keeps the joins below to one slash: a HOME of "/" gives "/.config/ondaris/".
  auto withoutEndSlashes = [](std::string path) { // "/" becomes ""
    while (!path.empty() && path.back() == '/')
      path.pop_back();
    return path;
  };
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = withoutEndSlashes(config);
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = withoutEndSlashes(home) + "/.config";
  }
  const std::string beside = SettingsFileName(programFile);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  return base + "/ondaris/" + beside.substr(beside.find_last_of('/') + 1);
}

TSettingsPlaces ChooseSettingsPlaces(const TSettingsPlaceFacts& facts) {
  TSettingsPlaces places;
  const bool besideWritable = facts.FolderWritable || facts.BesideWritable;
  places.Write =
      besideWritable || !facts.ConfigKnown ? TSettingsPlace::Beside : TSettingsPlace::Config;
  const bool configThere = facts.ConfigKnown && facts.ConfigExists;
  // Must come before the test of BesideExists: with a read-only .ini beside the program, reads
  // take that one until a write has made the other.
  if (places.Write == TSettingsPlace::Config && configThere)
    places.Read = TSettingsPlace::Config;
  else if (facts.BesideExists)
    places.Read = TSettingsPlace::Beside;
  else if (configThere)
    places.Read = TSettingsPlace::Config;
  else
    places.Read = places.Write;
  return places;
}

TSettingsFiles SettingsFiles(const std::string& programFile) {
  const std::string beside = SettingsFileName(programFile),
                    config = ConfigSettingsFileName(programFile);
  const TIniFilePlace besidePlace = ProbeIniFilePlace(beside);
  TSettingsPlaceFacts facts;
  facts.BesideExists = besidePlace.Exists;
  facts.BesideWritable = besidePlace.FileWritable;
  facts.FolderWritable = besidePlace.FolderWritable;
  facts.ConfigKnown = !config.empty();
  // An empty name is never probed.
  facts.ConfigExists = facts.ConfigKnown && ProbeIniFilePlace(config).Exists;
  const TSettingsPlaces places = ChooseSettingsPlaces(facts);
  return {places.Read == TSettingsPlace::Beside ? beside : config,
          places.Write == TSettingsPlace::Beside ? beside : config};
}

TSettings ReadSettings(const std::string& iniFileName) {
  TIniFile ini(iniFileName);
  TSettings s;
  s.Speed = ini.ReadInteger("Config", "Speed", 100);
  s.Sound = ini.ReadBool("Config", "Sound", true);
  return s;
}

void WriteSettings(const std::string& iniFileName, const TSettings& settings) {
  TIniFile ini(iniFileName);
  ini.WriteInteger("Config", "Speed", settings.Speed);
  ini.WriteBool("Config", "Sound", settings.Sound);
}

TSettings ReadSaverSettings(const std::string& programFile) {
  return ReadSettings(SettingsFiles(programFile).Read);
}

std::string WriteSaverSettings(const std::string& programFile, const TSettings& settings) {
  const std::string file = SettingsFiles(programFile).Write;
  // The names differ only when the configuration folder was chosen; its folders must be there
  // before the write.
  if (file != SettingsFileName(programFile)) MakeIniFileFolders(file);
  WriteSettings(file, settings);
  return file;
}

} // namespace od
