// The standard error box: a message box when a display is there; always also on stderr.
#pragma once

#include <string>

namespace od {

// parentWindow: the SDL window the box belongs to (kept above it), or nullptr.
void ShowErrorBox(const std::string& title, const std::string& message, void* parentWindow = nullptr);

} // namespace od
