// The full-screen window of the run: the animated scene with the greeting pages over it,
// frames back to back from the idle handler, and the exit rules.
#pragma once

#include "uBitmap.h"
#include "uCanvas.h"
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
#include <vector>

namespace od {

// One pixel of the page over one of the frame at opacity level (0..100): the key colour lets
// the frame through, other pixels give (page * level + frame * (100 - level)) div 100 per
// byte (x div 100 is (x * 5243) >> 19 for every x up to 25500); the top byte is 0.
inline uint32_t BlendPixel(uint32_t page, uint32_t frame, uint32_t level) {
  if (page == PageKeyColor) return frame;
  const uint32_t scene = 100 - level;
  const uint32_t b = (((page & 0xFF) * level + (frame & 0xFF) * scene) * 5243) >> 19;
  const uint32_t g = ((((page >> 8) & 0xFF) * level + ((frame >> 8) & 0xFF) * scene) * 5243) >> 19;
  const uint32_t r = ((((page >> 16) & 0xFF) * level + ((frame >> 16) & 0xFF) * scene) * 5243) >> 19;
  return (r << 16) | (g << 8) | b;
}

// Blends the page layer over the frame, pixel by pixel as BlendPixel does, into back. spans
// (FindPageSpans of the layer) say where the layer holds more than the key colour; the
// layer and the frame have at least the size of back. Bands of rows go to the worker pool.
void Compose(const TBitmap& pageLayer, const std::vector<TPageSpan>& spans, const TBitmap& frame, int32_t level,
             const TPixelRows& back);

// Draws on a composed picture as if on the frame below the page: a pixel drawn there gets
// the blend with the page pixel above it, the same as composing the frame with that pixel.
class TPagePlotter final : public TPixelPlotter {
public:
  TPagePlotter(const TBitmap& pageLayer, int32_t level, const TPixelRows& back);
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void Plot(int x, int y, uint32_t pixel) override;

private:
  const TBitmap& FPage;
  uint32_t FLevel;
  TPixelRows FBack;
  int FWidth, FHeight;
};

// The rate in Hz that frames are paced to: the display's refresh rate, 60 where the display
// reports none (0), and 0 (no pacing, for measuring) when ONDARIS_VSYNC is 0.
int FramePaceHz(int refreshRate);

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
  bool FrameHandler();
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
  // One frame: water, page script, compose, weather, on the screen; whether done (failed).
  bool Frame();
  // Opens and plays the tune when the settings allow; errors are dropped.
  void StartMusic();

  TPasswordServices& FServices;
  bool FMusicDue = false;
  uint64_t FFirstFrameNs = 0;
  uint64_t FLastFrameNs = 0;
};

// The exit rules of the running program (5 movements to skip when it starts).
TExitRules& ExitRules();

} // namespace od
