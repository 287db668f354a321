// The standard error box: a message box when a display is there; always also in the log.
#pragma once

#include <string>

namespace od {

class TForm;

// Shows the box and waits until it is answered; owner is the form the box belongs to (kept
// below it, and given the keyboard back afterwards), or nullptr. Other events are handled
// meanwhile as usual.
void ShowErrorBox(const std::string& title, const std::string& message, TForm* owner = nullptr);

// Makes the error box the application's report of errors that reach the top of a handler.
void InstallErrorBox();

} // namespace od
