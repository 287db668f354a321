#include "FWindowRun.h"

#include "uLog.h"

#include <chrono>
#include <thread>

namespace od {

bool TfmWindowRun::FrameHandler() {
  if (Closing()) return true;
  bool resized = false;
  TWindowState state = TWindowState::Gone;
  try {
    state = CheckWindow(resized);
    if (state == TWindowState::Visible && resized) Refit(ClientWidth(), ClientHeight());
  } catch (const std::exception& e) {
    // The window could not be taken again, or the scene not fitted to it: as good as gone.
    Log(std::string("ondaris: the run in the host's window ends: ") + e.what());
    state = TWindowState::Gone;
  }
  switch (state) {
  case TWindowState::Gone: Close(); return true;
  case TWindowState::NotVisible:
    // Nothing to draw on; look again soon without keeping the processor busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return false;
  case TWindowState::Visible: break;
  }
  return TfmStndAlneScr::FrameHandler();
}

void TfmWindowRun::Refit(int width, int height) {
  if (!Project || !Generator || !PageLayer || !Script) return;
  ChooseScreen(width, height);
  Composer = std::make_unique<TFrameComposer>(width, height);
  // The layer keeps its identity (the script draws into it), only its size changes; the
  // page showing now is drawn again at the new size.
  const bool drawn = Script->PageDrawn();
  PageLayer->SetSize(width, height);
  Script->ClearPage();
  if (drawn) Script->RenderPage(Script->TextColor());
  // Fitting changes the project: start again from the file.
  FitProjectAndGenerator(*Project, *Generator, ProjectFileName, width, height, Project->SpeedPercent());
}

} // namespace od
