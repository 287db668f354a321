// The standard error box: a message box when a display is there; always also on stderr.
#pragma once

#include <string>

namespace od {

void ShowErrorBox(const std::string& title, const std::string& message);

} // namespace od
