// Handing a web address to the desktop's opener.
#pragma once

#include <string>

namespace od {

// Starts "xdg-open" (found on PATH) with the address as its one argument, without a shell, and
// does not wait for it; returns whether it could be started. The child is reaped in the
// background.
bool OpenWebAddress(const std::string& address);

} // namespace od
