// The animated run inside a window that a host program owns (a screen-saver daemon makes one
// per monitor and one for its settings preview): the same scene, water, weather, pages and
// tune as the full-screen run, but the host owns input, the cursor and locking, and the window
// may be mapped late, unmapped, resized or destroyed.
#pragma once

#include "FStndAlneScr.h"

namespace od {

class TfmWindowRun : public TfmStndAlneScr {
public:
  using TfmStndAlneScr::TfmStndAlneScr;

  // Input never ends the run: the host does, with a signal.
  void FormKeyDown(int32_t) override {}
  void FormMouseDown(TMouseButton, int, int) override {}
  void FormMouseMove(int, int) override {}
  void FormCloseQuery(bool& canClose) override { canClose = true; }
  // Follows the host's window before each frame: a gone window ends the run, a hidden one
  // draws nothing, a new size refits the scene and the page layer.
  bool FrameHandler() override;
  // Fits the project, the generator and the page layer to a new window size.
  void Refit(int width, int height);
};

} // namespace od
