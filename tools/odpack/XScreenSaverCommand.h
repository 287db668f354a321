// odpack xscreensaver: the description of a saver that the screen-saver daemon's settings
// program reads (its name, what it is, its command and its settings as controls).
#pragma once

#include "CommandLine.h"

#include <string>

namespace odpack {

extern const TCommand XScreenSaverCommand;

// Where the daemon's settings program reads the descriptions.
inline constexpr const char* DaemonDescriptionFolder = "/usr/share/xscreensaver/config/";

// The description of a saver named name (its file's name) with the project's title and
// credit, which may be UTF-8 or the engine's Windows-1252.
std::string SaverDescription(const std::string& name, const std::string& title,
                             const std::string& credit);

// The entry of the saver's command in the programs: list of ~/.xscreensaver, music on.
std::string DaemonProgramLine(const std::string& label, const std::string& saverFile);

} // namespace odpack
