// The standard error box: a message box when a display is there; always also in the log.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace od {

class TForm;

// Shows the box and waits until it is answered; owner is the form the box belongs to (kept
// below it, and given the keyboard back afterwards), or nullptr. Other events are handled
// meanwhile as usual.
void ShowErrorBox(const std::string& title, const std::string& message, TForm* owner = nullptr);

// The error box of a run, which answers as the run does: shown above owner without a loop of
// its own (the application's goes on, and ends on a signal as usual); any key, click or close
// on it closes it and calls answered. The message is in the log as well. nullptr when no box
// can be shown (the message is then only in the log).
std::unique_ptr<TForm> ShowAnsweringErrorBox(const std::string& title, const std::string& message,
                                             TForm* owner, std::function<void()> answered);

// Makes the error box the application's report of errors that reach the top of a handler.
void InstallErrorBox();

} // namespace od
