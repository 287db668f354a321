// odpack bundle and odpack info --package.
#pragma once

#include "CommandLine.h"

#include <string>

namespace odpack {

extern const TCommand BundleCommand;
int InfoPackage(const std::string& fileName);
// The refusal of a file that carries no package, saying what it is instead.
[[noreturn]] void RefuseWithoutPackage(const std::string& fileName);
// The names of a saver's three entries, in order: "project", "greetings", "tune".
extern const char* const EntryNames[3];

} // namespace odpack
