#include "FStndAlneScr.h"

#include "uFiles.h"
#include "uLog.h"
#include "uResizer.h"
#include "uSettings.h"
#include "uStartTime.h"
#include "uSystem.h"

#include "uWorkers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

bool ScreenSaverPasswordCheck(TPasswordServices& services, uintptr_t window, TExitRules& rules) {
  if (!services.PlatformIs9x()) return true;
  rules.SkipMoves = 5;
  bool allow = true;
  if (services.OpenUserKey("Control Panel\\Desktop")) {
    try {
      services.ShowCursor(true);
      try {
        if (services.ReadInteger("ScreenSaveUsePassword") != 0) {
          std::string folder = services.SystemFolder();
          if (folder.empty() || folder.back() != '/') folder += '/';
          std::unique_ptr<TLoadedLibrary> library = services.LoadLibrary(folder + "PASSWORD.CPL");
          if (library) {
            using TVerify = int32_t (*)(uintptr_t);
            auto verify = reinterpret_cast<TVerify>(library->GetProcAddress("VerifyScreenSavePwd"));
            allow = !verify || verify(window) != 0; // a missing entry point allows the close
          }
        }
      } catch (const std::exception& e) {
        Log(std::string("ondaris: the password could not be checked; the run may end: ") + e.what());
        allow = true;
      }
      services.ShowCursor(false);
    } catch (const std::exception& e) {
      Log(std::string("ondaris: the password could not be checked; the run may end: ") + e.what());
      allow = true;
    }
    services.CloseKey();
  }
  return allow;
}

namespace {
uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// How long a failed frame waits before the next is tried.
constexpr std::chrono::milliseconds FailedFrameWait{50};

// ONDARIS_STATS=1 asks for the frame figures on stderr.
bool StatsWanted() {
  const char* stats = std::getenv("ONDARIS_STATS");
  return stats && std::string(stats) == "1";
}
} // namespace

TfmStndAlneScr::TfmStndAlneScr(std::string projectFileName, std::string musicFileName,
                               std::string greetingFileName, TPasswordServices& services)
    : GreetingFileName(std::move(greetingFileName)), ProjectFileName(std::move(projectFileName)),
      MusicFileName(std::move(musicFileName)), FServices(services) {
  MediaPlayer.OnNotify = [this] { MediaPlayerNotify(); };
}

// Here, where the further displays' form is complete.
TfmStndAlneScr::~TfmStndAlneScr() = default;

void TfmStndAlneScr::FormShow() {
  const int w = ClientWidth(), h = ClientHeight();
  Greeting = std::make_unique<TGProject>();
  ChooseScreen(w, h);
  PageLayer = std::make_unique<TBitmap>(w, h);
  Script = std::make_unique<TPageScript>(*Greeting, *PageLayer);
  Script->BuildPageScript(GreetingFileName);
  const TSettings settings = SettingsOverrides.Over(ReadSaverSettings(ProgramFileName()));
  SoundOn = settings.Sound;
  Project = std::make_unique<TProject>();
  Generator = std::make_unique<TWaveGenerator>();
  FitProjectAndGenerator(*Project, *Generator, ProjectFileName, w, h, settings.Speed);
  ExitRules().LastMouseX = -1;
  ExitRules().LastMouseY = -1;
  TApplication::Instance().OnIdle = [this] { return FrameHandler(); };
  Composer = std::make_unique<TFrameComposer>(w, h);
  Script->ClearPage();
  // Every further display gets a window of its own; one whose set-up fails stays black.
  for (const TDisplayRect& display : ExtraDisplays) {
    ExtraScreens.push_back(std::make_unique<TfmExtraScreen>(*this));
    ExtraScreens.back()->ShowFullScreen("fmStndAlneScr", display);
  }
  if (!ExtraScreens.empty()) TakeFocus(); // back from the windows made after it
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

void FitProjectAndGenerator(TProject& project, TWaveGenerator& generator, const std::string& fileName, int width,
                            int height, int32_t speedPercent) {
  project.LoadFromFile(fileName);
  FitToScreen(project, width, height);
  project.SetSpeed(speedPercent);
  generator.SetProject(&project);
  generator.Prepare();
  generator.SetWeather(project.Weather().Kind > 0);
}

void TfmStndAlneScr::StartMusic() {
  FMusicDue = false;
  if (!FileExists(MusicFileName) || !SoundOn) return;
  try {
    MediaPlayer.FileName = MusicFileName;
    MediaPlayer.Notify = true;
    MediaPlayer.Open();
    MediaPlayer.Play();
  } catch (const std::exception& e) {
    // No device, no sound font or a damaged tune: the run goes on silently.
    LogOnce(std::string("ondaris: the tune cannot be played: ") + e.what());
    MediaPlayer.Close();
  }
}

void TfmStndAlneScr::MediaPlayerNotify() {
  try {
    if (!MediaPlayer.IsOpen()) return;
    if (MediaPlayer.Position() >= MediaPlayer.Length()) {
      MediaPlayer.Close();
      MediaPlayer.FileName = MusicFileName;
      MediaPlayer.Open();
      MediaPlayer.Play();
    }
    MediaPlayer.Notify = true;
  } catch (const std::exception& e) {
    LogOnce(std::string("ondaris: the tune stops: ") + e.what());
    MediaPlayer.Close(); // silent from here on
  }
}

bool TfmStndAlneScr::FrameHandler() {
  if (Closing()) return true;
  bool done = false;
  try {
    done = Frame();
  } catch (const std::exception& e) {
    // The frame is dropped; the wait keeps an error that stays from busying the processor.
    LogOnce(std::string("ondaris: a frame failed: ") + e.what());
    std::this_thread::sleep_for(FailedFrameWait);
  }
  for (auto& extra : ExtraScreens) extra->Frame(*Script);
  if (FMusicDue) StartMusic();
  return done;
}

bool TfmStndAlneScr::Frame() {
  Script->StepPageScript();
  // Into the window, or the back buffer where the window's pixels are not pixel words: the
  // water composed with the page band by band, then the rain or snow drawn through the
  // page, which gives the pixels of composing the weather frame.
  const TPixelRows screen = BackBuffer ? RowsOf(*BackBuffer) : SurfaceRows();
  if (!screen.Bits) return true;
  Composer->Frame(*Generator, *PageLayer, Script->Spans(), Script->PageVersion(), Script->Level(), screen);
  if (BackBuffer) Present(ViewOf(*BackBuffer));
  else if (!ShowsChangesOnly()) PresentSurface();
  else if (!Composer->Changed().empty()) PresentSurface(Composer->Changed());
  FLastFrameNs = NowNs();
  if (FrameCount++ == 0) {
    FFirstFrameNs = FLastFrameNs;
    if (StatsWanted())
      std::fprintf(stderr, "ondaris: first frame %lld ms after start\n",
                   static_cast<long long>(MillisecondsSinceStart()));
  }
  return false;
}

void TfmStndAlneScr::FormCloseQuery(bool& canClose) {
  canClose = ScreenSaverPasswordCheck(FServices, WindowId(), ExitRules());
}

void TfmStndAlneScr::FormClose() {
  if (MediaPlayer.IsOpen()) {
    MediaPlayer.Stop();
    MediaPlayer.Close();
  }
  // The run's parts go now rather than with the form, in the order they depend on each
  // other: the further displays' windows first, the greeting last, deleting the page files.
  ExtraScreens.clear();
  Script.reset();
  Composer.reset();
  Generator.reset();
  Project.reset();
  if (FServices.PlatformIs9x()) FServices.SetScreenSaverRunning(false);
  TApplication::Instance().OnIdle = nullptr;
  TApplication::Instance().ShowCursor(true);
  PageLayer.reset();
  BackBuffer.reset();
  Greeting.reset();
  if (StatsWanted()) {
    const double seconds = FrameCount > 1 ? (FLastFrameNs - FFirstFrameNs) / 1e9 : 0.0;
    std::fprintf(stderr, "ondaris: %llu frames in %.2f seconds: %.1f frames per second\n",
                 static_cast<unsigned long long>(FrameCount), seconds,
                 seconds > 0 ? (FrameCount - 1) / seconds : 0.0);
  }
}

TfmExtraScreen::~TfmExtraScreen() = default;

void TfmExtraScreen::FormShow() {
  const int w = ClientWidth(), h = ClientHeight();
  FBackBuffer = BackBufferFor(*this, w, h);
  FPageLayer = std::make_unique<TBitmap>(w, h);
  FPageLayer->Fill(PageKeyColor);
  FSpans.assign(static_cast<std::size_t>(h), TColumnSpan{});
  FProject = std::make_unique<TProject>();
  FGenerator = std::make_unique<TWaveGenerator>();
  FitProjectAndGenerator(*FProject, *FGenerator, FMain.ProjectFileName, w, h,
                         FMain.Project ? FMain.Project->SpeedPercent() : 100);
  FComposer = std::make_unique<TFrameComposer>(w, h);
}

void TfmExtraScreen::FormCloseQuery(bool& canClose) {
  canClose = false; // a display's window closes with the run
  FMain.Close();
}

void TfmExtraScreen::Frame(const TPageScript& script) {
  if (!FGenerator || !FComposer) return;
  if (FRetryNs != 0 && NowNs() < FRetryNs) return;
  FRetryNs = 0;
  try {
    if (script.PageVersion() != FShownVersion) {
      // The page is drawn anew at this display's size whenever the main window's is.
      if (script.PageDrawn()) od::RenderPage(*FPageLayer, script.Document(), script.TextColor());
      else FPageLayer->Fill(PageKeyColor);
      FindPageSpans(*FPageLayer, FSpans);
      FShownVersion = script.PageVersion();
      ++FVersion;
    }
    const TPixelRows screen = FBackBuffer ? RowsOf(*FBackBuffer) : SurfaceRows();
    if (!screen.Bits) return;
    FComposer->Frame(*FGenerator, *FPageLayer, FSpans, FVersion, script.Level(), screen);
    if (FBackBuffer) Present(ViewOf(*FBackBuffer));
    else if (!FComposer->Changed().empty()) PresentSurface(FComposer->Changed());
  } catch (const std::exception& e) {
    LogOnce(std::string("ondaris: a frame of a further display failed: ") + e.what());
    FRetryNs = NowNs() + static_cast<uint64_t>(std::chrono::nanoseconds(FailedFrameWait).count());
  }
}

void TfmStndAlneScr::FormKeyDown(int32_t) { Close(); }

void TfmStndAlneScr::FormMouseDown(TMouseButton, int, int) { Close(); }

void TfmStndAlneScr::FormMouseMove(int x, int y) {
  if (ExitRules().MouseMoved(x, y)) Close();
}

} // namespace od
