// odpack project, odpack info --project and odpack render.
#pragma once

#include <string>
#include <vector>

namespace odpack {

int CmdProject(const std::vector<std::string>& args);
int InfoProject(const std::string& fileName);
int CmdRender(const std::vector<std::string>& args);

} // namespace odpack
