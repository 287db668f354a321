// odpack bundle and odpack info --package.
#pragma once

#include <string>
#include <vector>

namespace odpack {

int CmdBundle(const std::vector<std::string>& args);
int InfoPackage(const std::string& fileName);

} // namespace odpack
