// The animated run inside a window that a host program owns (a screen-saver daemon makes one
// per monitor and one for its settings preview): the same scene, water, weather, pages and
// tune as the full-screen run, but the host owns input, the cursor and locking, and the window
// may be mapped late, unmapped, resized or destroyed.
#pragma once

#include "FullScreenRun.h"

namespace od {

class TWindowRun : public TFullScreenRun {
public:
  using TFullScreenRun::TFullScreenRun;

  // Input never ends the run: the host does, with a signal.
  void FormKeyDown(int32_t) override {}
  void FormMouseDown(TMouseButton, int, int) override {}
  void FormMouseMove(int, int) override {}
  // Follows the host's window before each frame: a gone window ends the run, a hidden one
  // draws nothing, a new size refits the scene and the page layer.
  uint64_t FrameHandler() override;
  // Fits the project, the generator and the page layer to a new window size, on the set-up's
  // thread: the frames wait for it.
  void Refit(int width, int height) { StartRefit(width, height); }
  // 1 when the run could not be set up (said on standard error), else 0.
  int ExitCode() const { return FExitCode; }

protected:
  // The host's window says nothing of being covered: every frame shows the whole picture.
  bool ShowsChangesOnly() const override { return false; }
  // No error box: the host holds the screen and the keyboard. A run that cannot be set up
  // says why and ends with exit 1; one that cannot be fitted to a new size ends.
  void SetUpFailed(const std::exception& error, bool first) override;

private:
  int FExitCode = 0;
};

} // namespace od
