// odpack bundle and odpack info --package.
#pragma once

#include "OdpackArgs.h"

#include <string>

namespace odpack {

extern const TCommand BundleCommand;
int InfoPackage(const std::string& fileName);

} // namespace odpack
