// The full-screen window of the run: the animated scene with the greeting pages over it,
// frames from the idle handler as the clock and each display allow, and the exit rules.
#pragma once

#include "Application.h"
#include "ApplicationEvents.h"
#include "Bitmap.h"
#include "FrameComposer.h"
#include "FramePacing.h"
#include "GreetingPages.h"
#include "MediaPlayer.h"
#include "PageScript.h"
#include "Project.h"
#include "Settings.h"
#include "WaveGenerator.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace od {

// When mouse movement ends the run: the first SkipMoves events are ignored, the next records
// the position, and a later one more than 2 pixels away from the previous asks to close.
struct TExitRules {
  int32_t SkipMoves = 5;
  int32_t LastMouseX = -1;
  int32_t LastMouseY = -1;
  // Returns whether the movement asks the window to close.
  bool MouseMoved(int32_t x, int32_t y);
};

class TExtraScreen;

// A black back buffer of width x height for a window whose surface cannot take frames
// directly (its pixels are not pixel words, or it is smaller); none where it can.
std::unique_ptr<TBitmap> BackBufferFor(TForm& form, int width, int height);

// Loads the project file into project, fits it to width x height at the speed percentage,
// and binds and prepares the generator with the weather the project asks for; then lets go of
// the project's mask and thumbnail, which frames do not read. Long for a large package;
// cancelled work stops it (ECancelled).
void FitProjectAndGenerator(TProject& project, TWaveGenerator& generator,
                            const std::string& fileName, int width, int height,
                            int32_t speedPercent);

// A project fitted to one window with its generator bound and prepared: what the set-up
// makes for each window of the run.
struct TFittedScene {
  std::unique_ptr<TProject> Project;
  std::unique_ptr<TWaveGenerator> Generator; // bound to Project
};
// FitProjectAndGenerator into a new project and generator.
TFittedScene FitScene(const std::string& fileName, int width, int height, int32_t speedPercent);

// Like every form, used on the main thread only; the content's set-up runs on a thread of its
// own (the page script, the settings and every window's fitted scene), the frame's bands on
// the workers.
class TFullScreenRun : public TForm {
public:
  TFullScreenRun(std::string projectFileName, std::string musicFileName,
                 std::string greetingFileName);
  ~TFullScreenRun() override;

  // Makes the page layer and opens the further displays' windows, then starts the content's
  // set-up on its own thread. The windows stay black and answer input meanwhile; the frames
  // start once the set-up is done and installed (the idle handler is set only then).
  void FormShow() override;
  void FormActivate() override {}
  // Every request to close is granted at once: the saver asks for no password of its own
  // (on Linux the session's locker does), and the exit rules stay as they are.
  void FormCloseQuery(bool& canClose) override { canClose = true; }
  void FormClose() override;
  void FormKeyDown(int32_t key) override;
  void FormMouseDown(TMouseButton button, int x, int y) override;
  void FormMouseMove(int x, int y) override;
  // The window has a new size: the scene is fitted to it anew.
  void FormResize() override;
  // The outputs changed: a new one gets a window with its fitted scene, one that went loses
  // its window, one of another size is fitted anew (its window says so itself).
  void DisplaysChanged();
  // Starts the fits that are due (a refit of the main window, further displays new or
  // resized) once no set-up runs.
  void StartDueFits();
  // The frames due now, on every screen: the animation advances 60 steps a second by the
  // clock (TStepClock), the page script with it, and each screen draws when it has a new step
  // and its display can take a frame (TScreenFrames), so a slow display holds back no other.
  // Returns when it wants to run again (TApplication::OnIdle): after an event while the
  // set-up is going or has failed. A frame that fails is dropped and said in the log, once per
  // message; that screen's next is tried after a short wait, so that an error that stays does
  // not keep the processor busy. Unpaced (TApplication::PaceHz 0), every call draws a frame of
  // one step on every screen.
  virtual uint64_t FrameHandler();
  // The run's clock, started with the first frames.
  const TStepClock& Clock() const { return FClock; }
  // The content's set-up (or a refit) is still going: no frame runs.
  bool SettingUp() const { return FSetUp.Running(); }
  // Every completion report of the player: a tune that has ended starts again.
  void MediaPlayerNotify();

  // The parts of the run, each declared after what it uses, so that they go in the order
  // they depend on each other: the further displays' windows first, the greeting (which
  // deletes the page files that the script reads) after the script.
  std::string GreetingFileName, ProjectFileName, MusicFileName;
  TSettingsOverrides SettingsOverrides; // from the command line, over the settings file
  bool SoundOn = true;
  std::unique_ptr<TGreetingPages> Greeting;
  std::unique_ptr<TBitmap> BackBuffer;
  std::unique_ptr<TSparsePicture> PageLayer;
  std::unique_ptr<TPageScript> Script; // draws the greeting's pages into PageLayer
  std::unique_ptr<TProject> Project;
  std::unique_ptr<TWaveGenerator> Generator; // bound to Project
  std::unique_ptr<TFrameComposer> Composer;
  TMediaPlayer MediaPlayer; // plays MusicFileName and reports to this form

  // Frames shown on the main window, for ONDARIS_STATS.
  uint64_t FrameCount = 0;

  // The further displays of the full-screen run, given before the window is shown; each
  // gets a window of its own at set-up, which uses the script and the project's file.
  std::vector<TDisplayRect> ExtraDisplays;
  std::vector<std::unique_ptr<TExtraScreen>> ExtraScreens;

protected:
  // Frames are composed straight into the window where its pixels are pixel words; the back
  // buffer is only made (at width x height) where they are not.
  void ChooseScreen(int width, int height) { BackBuffer = BackBufferFor(*this, width, height); }
  // Whether a frame sends only what it changed to the screen: the full-screen window learns
  // when it is uncovered and then shows its whole picture again.
  virtual bool ShowsChangesOnly() const { return true; }
  // One frame that takes steps (1 or more) of the animation and shows the last: water,
  // compose, weather, on the screen; returns whether there was nothing to draw on. What fails
  // is thrown to FrameHandler.
  virtual bool Frame(uint64_t steps);
  // Fits the scene anew to width x height on the set-up's thread (from the file, as fitting
  // changes the project); until the new fit is installed, with the page layer sized to it and
  // the page showing drawn again, no frame runs.
  void StartRefit(int width, int height);
  // A set-up that failed (first: the run's own; else a refit): by default the error box, which
  // ends the run when it is answered.
  virtual void SetUpFailed(const std::exception& error, bool first);

private:
  struct TSetUp; // what a set-up makes on its thread, for the main thread to take over
  void StartSetUp(std::unique_ptr<TSetUp> setUp);

  // On the set-up's thread: the page script and the settings (the first), the fitted scenes.
  void RunSetUp(TSetUp& setUp);
  // On the main thread, when the set-up has ended.
  void SetUpDone(std::exception_ptr error);
  void InstallSetUp(TSetUp& setUp);

  // Opens and plays the tune when the settings allow; an error is logged once and the run
  // goes on without sound.
  void StartMusic();

  bool FMusicDue = false;
  TStepClock FClock;
  TScreenFrames FFrames;     // the main window's
  uint64_t FScriptSteps = 0; // the clock's steps the page script has made
  uint64_t FRetryNs = 0;     // after a failed frame: no other before this time
  uint64_t FStepsTaken = 0;  // by the main window's frames after its first
  // Fits due once the set-up running now has ended: the main window's, and the further
  // displays' (TExtraScreen::FitDue).
  bool FMainFitDue = false;
  uint64_t FFirstFrameNs = 0;
  uint64_t FLastFrameNs = 0;
  // The frames of each whole second since the first frame, and the fewest of them so far.
  uint64_t FSecondStartNs = 0;
  uint32_t FSecondFrames = 0;
  uint32_t FFewestInASecond = UINT32_MAX;
  std::unique_ptr<TSetUp> FSetUpResult; // written by the set-up's thread until it has ended
  std::unique_ptr<TForm> FErrorBox;     // the failed set-up's box, while it shows
  // Declared last, so that it is destroyed first: the set-up's thread ends before the parts it
  // works on.
  TBackgroundWork FSetUp{ApplicationEvents()};
};

// A further display of the full-screen run: the project fitted to this display, with a
// generator and a page layer of its own (a view of the main window's script, which draws the
// page into it), showing the main window's page at the main window's level; the one tune is
// the main window's. Input on it is input on the main window.
class TExtraScreen : public TForm {
public:
  explicit TExtraScreen(TFullScreenRun& main) : FMain(main) {}
  ~TExtraScreen() override;

  // The page layer of this display's size; the scene comes with the run's set-up.
  void FormShow() override;
  // Takes over the scene that the run's set-up fitted to this display (at its size now): its
  // frames start.
  void Install(TFittedScene scene);
  // The window has a new size: the scene is fitted anew (frames of this display wait).
  void FormResize() override;
  // A fit of this display is due (it is new, or of a new size), at FitWidth x FitHeight.
  bool FitDue = false;
  void FormCloseQuery(bool& canClose) override;
  void FormKeyDown(int32_t key) override { FMain.FormKeyDown(key); }
  // Positions go over in the main window's coordinates, so a move from one display to the
  // other is a move.
  void FormMouseDown(TMouseButton button, int x, int y) override {
    FMain.FormMouseDown(button, x + Left() - FMain.Left(), y + Top() - FMain.Top());
  }
  void FormMouseMove(int x, int y) override {
    FMain.FormMouseMove(x + Left() - FMain.Left(), y + Top() - FMain.Top());
  }
  // This display's frame when one is due at nowNs (paced as the main window's, by its own
  // display), in step with the main window's page script; returns when to look again. A frame
  // that fails is dropped and said in the log, once per message; this display's next one is
  // tried after a short wait, while the other displays' frames go on.
  uint64_t Frame(const TPageScript& script, uint64_t nowNs);
  // Its frames and the seconds between its first and last, for ONDARIS_STATS.
  uint64_t FrameCount = 0;
  uint64_t FirstFrameNs = 0, LastFrameNs = 0;

private:
  TFullScreenRun& FMain;
  std::unique_ptr<TBitmap> FBackBuffer;
  std::unique_ptr<TPageView> FPage; // drawn by the main window's script
  std::unique_ptr<TProject> FProject;
  std::unique_ptr<TWaveGenerator> FGenerator;
  std::unique_ptr<TFrameComposer> FComposer;
  uint64_t FRetryNs = 0; // after a failed frame: no other before this time
  TScreenFrames FFrames;
};

// The exit rules of the running program (5 movements to skip when it starts): one for the
// process, used by the windows' input on the main thread only.
TExitRules& ExitRules();

} // namespace od
