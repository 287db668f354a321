#include "FullScreenRun.h"

#include "ErrorBox.h"
#include "Errors.h"
#include "Files.h"
#include "Log.h"
#include "Resizer.h"
#include "Settings.h"
#include "StartTime.h"
#include "System.h"

#include "WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace od {

bool TExitRules::MouseMoved(int32_t x, int32_t y) {
  if (SkipMoves > 0) {
    --SkipMoves;
    return false;
  }
  if (LastMouseX == -1) LastMouseX = x;
  if (LastMouseY == -1) LastMouseY = y;
  const bool close = std::abs(x - LastMouseX) > 2 || std::abs(y - LastMouseY) > 2;
  LastMouseX = x;
  LastMouseY = y;
  return close;
}

TExitRules& ExitRules() {
  static TExitRules rules;
  return rules;
}

namespace {
uint64_t NowNs() {
  return SteadyNanoseconds();
}

// How long a failed frame waits before the next is tried.
constexpr uint64_t FailedFrameWaitNs = 50000000;

// How a window's frames are paced: by the loop's pace, the window's display, its rate.
TPaceOfScreen PaceOf(const TForm& form) {
  const int pace = TApplication::Instance().PaceHz;
  TPaceOfScreen p;
  p.Paced = pace > 0;
  p.ByDisplay = form.PacedByDisplay();
  p.DisplayWants = form.FrameWanted();
  p.RefreshRate = form.RefreshRate() > 0 ? form.RefreshRate() : pace;
  return p;
}

// The rate at which a window's frames come, for the composer's choice of threads: its
// display's, at most one frame a step.
int FramesPerSecond(const TForm& form) {
  const TPaceOfScreen p = PaceOf(form);
  if (!p.Paced) return 0;
  return std::min<int>(p.RefreshRate > 0 ? p.RefreshRate : 60,
                       static_cast<int>(TStepClock::StepsPerSecond));
}

// ONDARIS_STATS=1 asks for the frame figures on stderr.
bool StatsWanted() {
  const char* stats = std::getenv("ONDARIS_STATS");
  return stats && std::string(stats) == "1";
}
} // namespace

TFullScreenRun::TFullScreenRun(std::string projectFileName, std::string musicFileName,
                               std::string greetingFileName)
    : GreetingFileName(std::move(greetingFileName)), ProjectFileName(std::move(projectFileName)),
      MusicFileName(std::move(musicFileName)) {
  MediaPlayer.OnNotify = [this] { MediaPlayerNotify(); };
}

// Here, where the further displays' form and the set-up's are complete.
TFullScreenRun::~TFullScreenRun() = default;

// The set-up of a run, or of a refit to a new size: made on the main thread, filled on the
// set-up's thread, taken over on the main thread when it has ended.
struct TFullScreenRun::TSetUp {
  bool First = false;  // the run's first: it also builds the page script and reads the settings
  bool FitMain = true; // the main window's scene is fitted (else only further displays')
  int Width = 0, Height = 0;
  int32_t Speed = 100;
  TSettings Settings;
  TFittedScene Main;
  struct TExtra {
    bool Wanted = false;            // the display's window is open
    TExtraScreen* Screen = nullptr; // whose scene it is (main thread only; it may go meanwhile)
    int Width = 0, Height = 0;
    TFittedScene Scene;
    std::exception_ptr Error; // its own failure leaves only this display black
  };
  std::vector<TExtra> Extras;
};

void TFullScreenRun::FormShow() {
  const int w = ClientWidth(), h = ClientHeight();
  Greeting = std::make_unique<TGreetingPages>();
  ChooseScreen(w, h);
  PageLayer = std::make_unique<TSparsePicture>(w, h, PageKeyColor);
  Script = std::make_unique<TPageScript>(*Greeting, *PageLayer);
  ExitRules().LastMouseX = -1;
  ExitRules().LastMouseY = -1;
  auto setUp = std::make_unique<TSetUp>();
  setUp->First = true;
  setUp->Width = w;
  setUp->Height = h;
  // Every further display gets a window of its own, black until the set-up is done; one
  // whose window cannot be opened is said in a box, and the others go on.
  for (const TDisplayRect& display : ExtraDisplays) {
    ExtraScreens.push_back(std::make_unique<TExtraScreen>(*this));
    TExtraScreen& screen = *ExtraScreens.back();
    TSetUp::TExtra& extra = setUp->Extras.emplace_back();
    extra.Screen = &screen;
    screen.Guarded([&] {
      screen.ShowFullScreen("fmStndAlneScr", display);
      extra.Wanted = true;
    });
    extra.Width = screen.ClientWidth();
    extra.Height = screen.ClientHeight();
  }
  if (!ExtraScreens.empty()) TakeFocus(); // back from the windows made after it
  TApplication::Instance().OnDisplaysChanged = [this] { DisplaysChanged(); };
  StartSetUp(std::move(setUp));
}

void TFullScreenRun::FormResize() {
  FMainFitDue = true;
  StartDueFits();
}

void TFullScreenRun::DisplaysChanged() {
  if (Closing()) return;
  const std::vector<TDisplayRect> now = ScreenWindows(DisplayRects());
  auto present = [&](uint32_t id) {
    return std::any_of(now.begin(), now.end(), [&](const TDisplayRect& d) { return d.Id == id; });
  };
  // A display that went takes its window along; the run goes on on the others.
  ExtraScreens.erase(std::remove_if(ExtraScreens.begin(), ExtraScreens.end(),
                                    [&](const std::unique_ptr<TExtraScreen>& screen) {
                                      return screen->DisplayId() != 0 &&
                                             !present(screen->DisplayId());
                                    }),
                     ExtraScreens.end());
  // A new one gets a window of its own, black until its scene is fitted.
  bool opened = false;
  for (const TDisplayRect& display : now) {
    if (display.Id == 0 || display.Id == DisplayId()) continue;
    if (std::any_of(
            ExtraScreens.begin(), ExtraScreens.end(),
            [&](const std::unique_ptr<TExtraScreen>& s) { return s->DisplayId() == display.Id; }))
      continue;
    ExtraScreens.push_back(std::make_unique<TExtraScreen>(*this));
    TExtraScreen& screen = *ExtraScreens.back();
    screen.Guarded([&] {
      screen.ShowFullScreen("fmStndAlneScr", display);
      screen.FitDue = true;
    });
    opened = true;
  }
  if (opened) TakeFocus();
  StartDueFits();
}

void TFullScreenRun::StartDueFits() {
  // The first set-up fits every window there is; later ones wait for the running one.
  if (Closing() || SettingUp() || !Composer) return;
  auto setUp = std::make_unique<TSetUp>();
  setUp->FitMain = FMainFitDue;
  setUp->Width = ClientWidth();
  setUp->Height = ClientHeight();
  setUp->Speed = Project ? Project->SpeedPercent() : 100;
  for (auto& screen : ExtraScreens) {
    if (!screen->FitDue) continue;
    screen->FitDue = false;
    TSetUp::TExtra& extra = setUp->Extras.emplace_back();
    extra.Wanted = true;
    extra.Screen = screen.get();
    extra.Width = screen->ClientWidth();
    extra.Height = screen->ClientHeight();
  }
  if (!setUp->FitMain && setUp->Extras.empty()) return;
  FMainFitDue = false;
  StartSetUp(std::move(setUp));
}

void TFullScreenRun::StartRefit(int width, int height) {
  auto setUp = std::make_unique<TSetUp>();
  setUp->FitMain = true;
  setUp->Width = width;
  setUp->Height = height;
  setUp->Speed = Project ? Project->SpeedPercent() : 100;
  StartSetUp(std::move(setUp));
}

void TFullScreenRun::StartSetUp(std::unique_ptr<TSetUp> setUp) {
  // A set-up starts only when the last one has ended (frames, which start refits, wait).
  FSetUpResult = std::move(setUp);
  TSetUp* work = FSetUpResult.get();
  FSetUp.Start([this, work] { RunSetUp(*work); },
               [this](std::exception_ptr error) { SetUpDone(error); });
}

void TFullScreenRun::RunSetUp(TSetUp& setUp) {
  if (setUp.First) {
    // The page files are written here; the script is read by frames only, which start later.
    Script->BuildPageScript(GreetingFileName);
    setUp.Settings = SettingsOverrides.Over(ReadSaverSettings(ProgramFileName()));
    setUp.Speed = setUp.Settings.Speed;
  }
  if (setUp.FitMain) setUp.Main = FitScene(ProjectFileName, setUp.Width, setUp.Height, setUp.Speed);
  // One display after the other: one large picture in memory at a time.
  for (TSetUp::TExtra& extra : setUp.Extras) {
    if (!extra.Wanted) continue;
    try {
      extra.Scene = FitScene(ProjectFileName, extra.Width, extra.Height, setUp.Speed);
    } catch (const ECancelled&) {
      throw;
    } catch (const std::exception&) { // said on the main thread, on that display's behalf
      extra.Error = std::current_exception();
    }
  }
}

void TFullScreenRun::SetUpDone(std::exception_ptr error) {
  const std::unique_ptr<TSetUp> setUp = std::move(FSetUpResult);
  if (Closing() || !setUp) return;
  try {
    if (error) std::rethrow_exception(error);
    InstallSetUp(*setUp);
  } catch (const ECancelled&) {
    // Stopped for the end of the program: nothing to say.
    return;
  } catch (const std::exception& e) {
    SetUpFailed(e, setUp->First);
  }
  StartDueFits();
}

void TFullScreenRun::SetUpFailed(const std::exception& error, bool) {
  TApplication& app = TApplication::Instance();
  if (!app.OnError) {
    app.ReportError(error.what(), this); // no box wanted: the log only
    return;
  }
  // The box answers as the run does: any key or click ends the run, and the loop goes on
  // meanwhile, so that a signal ends it too.
  FErrorBox = ShowAnsweringErrorBox(app.Title.empty() ? "Ondaris" : app.Title, error.what(), this,
                                    [this] { Close(); });
}

void TFullScreenRun::InstallSetUp(TSetUp& setUp) {
  const int w = setUp.Width, h = setUp.Height;
  // The further displays' scenes, to the windows that are still there.
  auto installExtras = [&] {
    for (TSetUp::TExtra& extra : setUp.Extras) {
      const auto alive = std::find_if(
          ExtraScreens.begin(), ExtraScreens.end(),
          [&](const std::unique_ptr<TExtraScreen>& s) { return s.get() == extra.Screen; });
      if (alive == ExtraScreens.end()) continue;
      TExtraScreen& screen = **alive;
      if (extra.Error) {
        screen.Guarded([&] { std::rethrow_exception(extra.Error); });
      } else if (extra.Wanted &&
                 (extra.Width != screen.ClientWidth() || extra.Height != screen.ClientHeight())) {
        // The display changed its size while this fit ran: the fit of the size it has now
        // follows, and this one is not shown meanwhile.
        screen.FitDue = true;
      } else if (extra.Wanted) {
        screen.Install(std::move(extra.Scene));
      }
    }
  };
  if (!setUp.First) {
    installExtras();
    if (!setUp.FitMain) return;
    // A refit: the layer keeps its identity (the script draws into it), only its size
    // changes; the page showing now is drawn again at the new size on the page's thread,
    // and shows from the frame after it is done.
    ChooseScreen(w, h);
    Composer = std::make_unique<TFrameComposer>(w, h);
    Composer->PicturesShowTheScreen(!BackBuffer && SurfaceShowsTheWindow());
    PageLayer->SetSize(w, h, PageKeyColor);
    Script->PageLayerResized();
    // The old generator is destroyed before the project it is bound to.
    Generator = std::move(setUp.Main.Generator);
    Project = std::move(setUp.Main.Project);
    FFrames.Restart(FClock, NowNs());
    return;
  }
  Generator = std::move(setUp.Main.Generator);
  Project = std::move(setUp.Main.Project);
  SoundOn = setUp.Settings.Sound;
  TApplication::Instance().OnIdle = [this] { return FrameHandler(); };
  // The animation's clock starts with the frames.
  FClock.Start(NowNs());
  FFrames.Restart(FClock, NowNs());
  FScriptSteps = 0;
  Composer = std::make_unique<TFrameComposer>(w, h);
  Composer->PicturesShowTheScreen(!BackBuffer && SurfaceShowsTheWindow());
  Script->ClearPage();
  installExtras();
  // The page script's clock starts with the frames: the timeline is the frames' own.
  Script->ReadAhead(true);
  Script->Start();
  // Loading the sound font takes longer than making a frame: the tune starts right after the
  // first frame is shown.
  FMusicDue = true;
}

std::unique_ptr<TBitmap> BackBufferFor(TForm& form, int width, int height) {
  const TPixelRows surface = form.SurfaceRows();
  if (surface.Bits && surface.Width >= width && surface.Height >= height) return nullptr;
  auto buffer = std::make_unique<TBitmap>(width, height);
  buffer->Fill(0);
  return buffer;
}

void FitProjectAndGenerator(TProject& project, TWaveGenerator& generator,
                            const std::string& fileName, int width, int height,
                            int32_t speedPercent) {
  project.LoadFromFile(fileName);
  FitToScreen(project, width, height);
  project.SetSpeed(speedPercent);
  // Frames show no thumbnail, and the generator reads the mask into its plan: both go as soon
  // as they may (a load or fit later brings them back, and is followed by a Prepare).
  project.Thumbnail() = TBitmap();
  generator.SetProject(&project);
  generator.Prepare(true);
  generator.SetWeather(project.Weather().Kind > 0);
}

TFittedScene FitScene(const std::string& fileName, int width, int height, int32_t speedPercent) {
  TFittedScene scene{std::make_unique<TProject>(), std::make_unique<TWaveGenerator>()};
  FitProjectAndGenerator(*scene.Project, *scene.Generator, fileName, width, height, speedPercent);
  return scene;
}

void TFullScreenRun::StartMusic() {
  FMusicDue = false;
  if (!FileExists(MusicFileName) || !SoundOn) return;
  try {
    MediaPlayer.FileName = MusicFileName;
    MediaPlayer.Notify = true;
    MediaPlayer.Open();
    MediaPlayer.Play();
  } catch (const ECancelled&) {
    MediaPlayer.Close(); // the program is ending
  } catch (const std::exception& e) {
    // No device, no sound font or a damaged tune: the run goes on silently.
    LogOnce(std::string("ondaris: the tune cannot be played: ") + e.what());
    MediaPlayer.Close();
  }
}

void TFullScreenRun::MediaPlayerNotify() {
  try {
    if (!MediaPlayer.IsOpen()) return;
    if (MediaPlayer.Position() >= MediaPlayer.Length()) {
      MediaPlayer.Close();
      MediaPlayer.FileName = MusicFileName;
      MediaPlayer.Open();
      MediaPlayer.Play();
    }
    MediaPlayer.Notify = true;
  } catch (const ECancelled&) {
    MediaPlayer.Close(); // the program is ending
  } catch (const std::exception& e) {
    LogOnce(std::string("ondaris: the tune stops: ") + e.what());
    MediaPlayer.Close(); // silent from here on
  }
}

uint64_t TFullScreenRun::FrameHandler() {
  if (Closing() || SettingUp() || !Composer) return TApplication::IdleAfterAnEvent;
  const bool paced = TApplication::Instance().PaceHz > 0;
  uint64_t now = NowNs();
  uint64_t wake = TApplication::IdleAfterAnEvent;
  try {
    // The page script follows the clock, whichever screen draws: once for each new step.
    const uint64_t due = paced ? FClock.StepsDue(now) : FScriptSteps + 1;
    if (due > FScriptSteps) {
      FScriptSteps = due;
      Script->StepPageScript();
    }
    if (FRetryNs != 0 && now < FRetryNs) {
      wake = FRetryNs;
    } else {
      FRetryNs = 0;
      const uint64_t steps = FFrames.StepsNow(FClock, now, PaceOf(*this), wake);
      if (steps > 0 && Frame(steps)) wake = TApplication::IdleAfterAnEvent;
    }
  } catch (const ECancelled&) {
    return TApplication::IdleAfterAnEvent; // the program is ending: the loop is about to close
  } catch (const std::exception& e) {
    // The frame is dropped; the wait keeps an error that stays from busying the processor.
    LogOnce(std::string("ondaris: a frame failed: ") + e.what());
    FRetryNs = NowNs() + FailedFrameWaitNs;
    wake = FRetryNs;
  }
  now = NowNs();
  for (auto& extra : ExtraScreens)
    wake = std::min(wake, extra->Frame(*Script, now));
  if (FMusicDue) StartMusic();
  return wake;
}

bool TFullScreenRun::Frame(uint64_t steps) {
  // Into the window, or the back buffer where the window's pixels are not pixel words: the
  // water composed with the page band by band, then the rain or snow drawn through the
  // page, which gives the pixels of composing the weather frame. The steps before the last
  // advance the animation without a frame.
  const TPixelRows screen = BackBuffer ? RowsOf(*BackBuffer) : SurfaceRows();
  if (!screen.Bits) return true;
  Composer->SetPace(FramesPerSecond(*this));
  for (uint64_t i = 1; i < steps; ++i)
    Composer->Step(*Generator, screen);
  Composer->Frame(*Generator, *PageLayer, Script->Spans(), Script->PageVersion(), Script->Level(),
                  screen);
  if (BackBuffer)
    Present(ViewOf(*BackBuffer));
  else if (!ShowsChangesOnly())
    PresentSurface();
  else if (!Composer->Changed().empty())
    PresentSurface(Composer->Changed());
  FLastFrameNs = NowNs();
  if (FrameCount > 0 && FLastFrameNs - FSecondStartNs >= 1000000000) {
    const uint64_t seconds = (FLastFrameNs - FSecondStartNs) / 1000000000;
    // Seconds passed over without a frame had none.
    FFewestInASecond = std::min(FFewestInASecond, seconds > 1 ? 0u : FSecondFrames);
    FSecondStartNs += 1000000000 * seconds;
    FSecondFrames = 0;
  }
  ++FSecondFrames;
  if (FrameCount > 0) FStepsTaken += steps;
  if (FrameCount++ == 0) {
    FFirstFrameNs = FSecondStartNs = FLastFrameNs;
    if (StatsWanted())
      std::fprintf(stderr, "ondaris: first frame %lld ms after start\n",
                   static_cast<long long>(MillisecondsSinceStart()));
  }
  return false;
}

void TFullScreenRun::FormClose() {
  // The set-up stops first (at its next check): its thread works on the parts that go here.
  FSetUp.Cancel();
  FSetUpResult.reset();
  if (FErrorBox && !FErrorBox->Closing()) FErrorBox->Close();
  if (MediaPlayer.IsOpen()) {
    MediaPlayer.Stop();
    MediaPlayer.Close();
  }
  // The run's parts go now rather than with the form, in the order they depend on each
  // other: the further displays' windows first, the greeting last, deleting the page files.
  if (StatsWanted())
    for (std::size_t i = 0; i < ExtraScreens.size(); ++i) {
      const TExtraScreen& extra = *ExtraScreens[i];
      const double seconds =
          extra.FrameCount > 1 ? (extra.LastFrameNs - extra.FirstFrameNs) / 1e9 : 0.0;
      std::fprintf(stderr,
                   "ondaris: display %zu: %llu frames in %.2f seconds: %.1f frames per second\n",
                   i + 2, static_cast<unsigned long long>(extra.FrameCount), seconds,
                   seconds > 0 ? (extra.FrameCount - 1) / seconds : 0.0);
    }
  ExtraScreens.clear();
  Script.reset();
  Composer.reset();
  Generator.reset();
  Project.reset();
  TApplication::Instance().OnIdle = nullptr;
  TApplication::Instance().OnDisplaysChanged = nullptr;
  TApplication::Instance().ShowCursor(true);
  const uint64_t puts = SurfacePuts(); // before the window goes
  PageLayer.reset();
  BackBuffer.reset();
  Greeting.reset();
  if (StatsWanted()) {
    const double seconds = FrameCount > 1 ? (FLastFrameNs - FFirstFrameNs) / 1e9 : 0.0;
    std::fprintf(stderr, "ondaris: %llu frames in %.2f seconds: %.1f frames per second\n",
                 static_cast<unsigned long long>(FrameCount), seconds,
                 seconds > 0 ? (FrameCount - 1) / seconds : 0.0);
    // The animation's steps over the same seconds: 60 a second whatever the display's rate
    // (fewer after a stall, whose steps past the most a frame takes are dropped).
    const uint64_t steps = FStepsTaken;
    std::fprintf(stderr, "ondaris: %llu steps in %.2f seconds: %.1f steps per second\n",
                 static_cast<unsigned long long>(steps), seconds,
                 seconds > 0 ? static_cast<double>(steps) / seconds : 0.0);
    if (FFewestInASecond != UINT32_MAX)
      std::fprintf(stderr, "ondaris: the slowest whole second had %u frames\n", FFewestInASecond);
    if (puts > 0 && FrameCount > 0)
      std::fprintf(stderr, "ondaris: %llu puts to the X server, %.1f per frame\n",
                   static_cast<unsigned long long>(puts),
                   static_cast<double>(puts) / static_cast<double>(FrameCount));
  }
}

TExtraScreen::~TExtraScreen() {
  if (FPage && FMain.Script) FMain.Script->RemoveView(*FPage);
}

void TExtraScreen::FormShow() {
  const int w = ClientWidth(), h = ClientHeight();
  FBackBuffer = BackBufferFor(*this, w, h);
  FPage = std::make_unique<TPageView>(w, h);
  // The script draws the page for this display too, off this thread.
  if (FMain.Script) FMain.Script->AddView(*FPage);
}

void TExtraScreen::FormResize() {
  // No frame of this display until its scene has the new size.
  FComposer.reset();
  FitDue = true;
  FMain.StartDueFits();
}

void TExtraScreen::Install(TFittedScene scene) {
  if (!FPage) return; // the window never opened
  const int w = ClientWidth(), h = ClientHeight();
  // The page is drawn again at this size on the page's thread.
  if ((FPage->Layer().Width() != w || FPage->Layer().Height() != h) && FMain.Script)
    FMain.Script->ResizeView(*FPage, w, h);
  FBackBuffer = BackBufferFor(*this, w, h);
  FComposer.reset(); // before the generator it has seen
  FGenerator = std::move(scene.Generator);
  FProject = std::move(scene.Project);
  FComposer = std::make_unique<TFrameComposer>(ClientWidth(), ClientHeight());
  FComposer->PicturesShowTheScreen(!FBackBuffer && SurfaceShowsTheWindow());
  FFrames.Restart(FMain.Clock(), NowNs());
}

void TExtraScreen::FormCloseQuery(bool& canClose) {
  canClose = false; // a display's window closes with the run
  FMain.Close();
}

uint64_t TExtraScreen::Frame(const TPageScript& script, uint64_t nowNs) {
  if (!FGenerator || !FComposer) return TApplication::IdleAfterAnEvent;
  if (FRetryNs != 0 && nowNs < FRetryNs) return FRetryNs;
  FRetryNs = 0;
  uint64_t wake = TApplication::IdleAfterAnEvent;
  const uint64_t steps = FFrames.StepsNow(FMain.Clock(), nowNs, PaceOf(*this), wake);
  if (steps == 0) return wake;
  try {
    const TPixelRows screen = FBackBuffer ? RowsOf(*FBackBuffer) : SurfaceRows();
    if (!screen.Bits) return wake;
    FComposer->SetPace(FramesPerSecond(*this));
    for (uint64_t i = 1; i < steps; ++i)
      FComposer->Step(*FGenerator, screen);
    // The script has drawn the page into this display's layer: the frame only shows it.
    FComposer->Frame(*FGenerator, FPage->Layer(), FPage->Spans(), FPage->Version(), script.Level(),
                     screen);
    if (FBackBuffer)
      Present(ViewOf(*FBackBuffer));
    else if (!FComposer->Changed().empty())
      PresentSurface(FComposer->Changed());
    LastFrameNs = NowNs();
    if (FrameCount++ == 0) FirstFrameNs = LastFrameNs;
  } catch (const ECancelled&) {
    // The program is ending.
  } catch (const std::exception& e) {
    LogOnce(std::string("ondaris: a frame of a further display failed: ") + e.what());
    FRetryNs = NowNs() + FailedFrameWaitNs;
    return FRetryNs;
  }
  return wake;
}

void TFullScreenRun::FormKeyDown(int32_t) {
  Close();
}

void TFullScreenRun::FormMouseDown(TMouseButton, int, int) {
  Close();
}

void TFullScreenRun::FormMouseMove(int x, int y) {
  if (ExitRules().MouseMoved(x, y)) Close();
}

} // namespace od
