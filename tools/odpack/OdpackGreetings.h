// odpack greetings, odpack info --greetings and odpack render-page.
#pragma once

#include <string>
#include <vector>

namespace odpack {

int CmdGreetings(const std::vector<std::string>& args);
int InfoGreetings(const std::string& fileName);
int CmdRenderPage(const std::vector<std::string>& args);

} // namespace odpack
