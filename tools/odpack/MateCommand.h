// odpack mate: the theme file by which MATE's screen saver lists a saver and runs it in its
// window.
#pragma once

#include "CommandLine.h"

#include <string>

namespace odpack {

extern const TCommand MateCommand;

// The theme of a saver run as saverFile (an absolute name), with the project's title and
// credit (UTF-8 or the engine's Windows-1252).
std::string MateTheme(const std::string& name, const std::string& saverFile,
                      const std::string& title, const std::string& credit);

} // namespace odpack
