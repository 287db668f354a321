#include "WindowRun.h"

#include "Log.h"

#include <chrono>
#include <thread>

namespace od {

bool TWindowRun::FrameHandler() {
  if (Closing() || SettingUp()) return true;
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
    return true;
  case TWindowState::NotVisible:
    // Nothing to draw on; look again soon without keeping the processor busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return false;
  case TWindowState::Visible:
    break;
  }
  if (SettingUp()) return true; // the loop waits for the refit to be done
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
