#include "WindowRun.h"

#include "Log.h"

namespace od {

namespace {
// How soon a hidden host's window is looked at again.
constexpr uint64_t HiddenLookAgainNs = 50000000;
} // namespace

uint64_t TWindowRun::FrameHandler() {
  if (Closing() || SettingUp()) return TApplication::IdleAfterAnEvent;
  bool resized = false;
  TWindowState state = TWindowState::Gone;
  try {
    state = CheckWindow(resized);
    if (state == TWindowState::Visible && resized) Refit(ClientWidth(), ClientHeight());
  } catch (const std::exception& e) {
    // The window could not be taken again, or its refit not started: as good as gone.
    Log(std::string("ondaris: the run in the host's window ends: ") + e.what());
    state = TWindowState::Gone;
  }
  switch (state) {
  case TWindowState::Gone:
    Close();
    return TApplication::IdleAfterAnEvent;
  case TWindowState::NotVisible:
    // Nothing to draw on; look again soon without keeping the processor busy.
    return SteadyNanoseconds() + HiddenLookAgainNs;
  case TWindowState::Visible:
    break;
  }
  if (SettingUp()) return TApplication::IdleAfterAnEvent; // the loop waits for the refit
  return TFullScreenRun::FrameHandler();
}

void TWindowRun::SetUpFailed(const std::exception& error, bool first) {
  if (first) {
    const std::string& title = TApplication::Instance().Title;
    Log((title.empty() ? std::string("Ondaris") : title) + ": " + error.what());
    FExitCode = 1;
  } else {
    Log(std::string("ondaris: the run in the host's window ends: ") + error.what());
  }
  Close();
}

} // namespace od
