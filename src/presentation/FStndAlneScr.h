// The full-screen window of the run: the animated scene with the greeting pages over it,
// frames back to back from the idle handler, and the exit rules.
#pragma once

#include "uBitmap.h"
#include "uForms.h"
#include "uGProject.h"
#include "uMediaPlayer.h"
#include "uODProject.h"
#include "uPageScript.h"
#include "uPasswordServices.h"
#include "uWaveGenerator.h"

#include <cstdint>
#include <memory>
#include <string>

namespace od {

// Blends the page layer over the frame with opacity level (0..100): key-colour pixels let
// the frame through, others give (page * level + frame * (100 - level)) div 100 per byte.
// All three pictures have at least the size of back.
void Compose(const TBitmap& pageLayer, const TBitmap& frame, int32_t level, TBitmap& back);

// When mouse movement ends the run: the first SkipMoves events are ignored, the next records
// the position, and a later one more than 2 pixels away from the previous asks to close.
struct TExitRules {
  int32_t SkipMoves = 5;
  int32_t LastMouseX = -1;
  int32_t LastMouseY = -1;
  // Returns whether the movement asks the window to close.
  bool MouseMoved(int32_t x, int32_t y);
};

// The password check before the run may end; returns whether the close is allowed.
bool ScreenSaverPasswordCheck(TPasswordServices& services, uintptr_t window, TExitRules& rules);

class TfmStndAlneScr : public TForm {
public:
  TfmStndAlneScr(std::string projectFileName, std::string musicFileName, std::string greetingFileName,
                 TPasswordServices& services = SystemPasswordServices());
  ~TfmStndAlneScr() override;

  void FormShow() override;
  void FormActivate() override {}
  void FormCloseQuery(bool& canClose) override;
  void FormClose() override;
  void FormKeyDown(int32_t key) override;
  void FormMouseDown(TMouseButton button, int x, int y) override;
  void FormMouseMove(int x, int y) override;
  // One frame; returns whether the handler is done (the loop then waits for a message).
  virtual bool FrameHandler();
  // Every completion report of the player: a tune that has ended starts again.
  void MediaPlayerNotify();

  TMediaPlayer MediaPlayer;

  std::unique_ptr<TBitmap> BackBuffer;
  std::unique_ptr<TBitmap> PageLayer;
  std::unique_ptr<TWaveGenerator> Generator;
  std::unique_ptr<TProject> Project;
  std::unique_ptr<TGProject> Greeting;
  std::unique_ptr<TPageScript> Script;
  bool SoundOn = true;
  std::string GreetingFileName, ProjectFileName, MusicFileName;

  // Frames shown and the seconds they took, for ONDARIS_STATS.
  uint64_t FrameCount = 0;

private:
  TPasswordServices& FServices;
  uint64_t FFirstFrameNs = 0;
  uint64_t FLastFrameNs = 0;
};

// The exit rules of the running program (5 movements to skip when it starts).
TExitRules& ExitRules();

} // namespace od
