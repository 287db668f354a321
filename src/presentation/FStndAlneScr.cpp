#include "FStndAlneScr.h"

#include "uResizer.h"
#include "uSettings.h"
#include "uSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace od {

void Compose(const TBitmap& pageLayer, const TBitmap& frame, int32_t level, TBitmap& back) {
  const uint32_t page = static_cast<uint32_t>(level), scene = static_cast<uint32_t>(100 - level);
  const int w = back.Width(), h = back.Height();
  for (int y = 0; y < h; ++y) {
    const uint32_t* o = pageLayer.ScanLine(y);
    const uint32_t* s = frame.ScanLine(y);
    uint32_t* d = back.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t ov = o[x], sv = s[x];
      if (ov == PageKeyColor) {
        d[x] = sv;
        continue;
      }
      // x div 100 is (x * 5243) >> 19 for every x up to 25500, the largest sum here.
      const uint32_t b = (((ov & 0xFF) * page + (sv & 0xFF) * scene) * 5243) >> 19;
      const uint32_t g = ((((ov >> 8) & 0xFF) * page + ((sv >> 8) & 0xFF) * scene) * 5243) >> 19;
      const uint32_t r = ((((ov >> 16) & 0xFF) * page + ((sv >> 16) & 0xFF) * scene) * 5243) >> 19;
      d[x] = (r << 16) | (g << 8) | b;
    }
  }
}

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
      } catch (...) {
        allow = true;
      }
      services.ShowCursor(false);
    } catch (...) {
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
} // namespace

TfmStndAlneScr::TfmStndAlneScr(std::string projectFileName, std::string musicFileName,
                               std::string greetingFileName, TPasswordServices& services)
    : GreetingFileName(std::move(greetingFileName)), ProjectFileName(std::move(projectFileName)),
      MusicFileName(std::move(musicFileName)), FServices(services) {}

TfmStndAlneScr::~TfmStndAlneScr() {
  // Whatever was not freed by FormClose goes in the order it depends: script, generator,
  // project, pictures, greeting (which deletes the page files).
  Script.reset();
  Generator.reset();
  Project.reset();
  PageLayer.reset();
  BackBuffer.reset();
  Greeting.reset();
}

void TfmStndAlneScr::FormShow() {
  const int w = ClientWidth(), h = ClientHeight();
  Greeting = std::make_unique<TGProject>();
  BackBuffer = std::make_unique<TBitmap>(w, h);
  BackBuffer->Fill(0);
  PageLayer = std::make_unique<TBitmap>(w, h);
  Script = std::make_unique<TPageScript>(*Greeting, *PageLayer);
  Script->BuildPageScript(GreetingFileName);
  const TSettings settings = ReadSettings(SettingsFileName(ProgramFileName()));
  SoundOn = settings.Sound;
  Project = std::make_unique<TProject>();
  Project->LoadFromFile(ProjectFileName);
  Generator = std::make_unique<TWaveGenerator>();
  FitToScreen(*Project, w, h);
  Project->SetSpeed(settings.Speed);
  Generator->SetProject(Project.get());
  Generator->Prepare();
  Generator->SetWeather(Project->Weather().Kind > 0);
  ExitRules().LastMouseX = -1;
  ExitRules().LastMouseY = -1;
  TApplication::Instance().OnIdle = [this] { return FrameHandler(); };
  PageLayer->Fill(PageKeyColor);
  Script->Start();
  // The tune starts here once music playback is built.
}

bool TfmStndAlneScr::FrameHandler() {
  if (Tag == -1) return true;
  try {
    Generator->NextFrame();
    Script->StepPageScript();
    Compose(*PageLayer, Generator->CurrentFrame(), Script->Level, *BackBuffer);
    Present(*BackBuffer);
  } catch (...) {
    return true; // the frame is dropped; frames resume after the next message
  }
  FLastFrameNs = NowNs();
  if (FrameCount++ == 0) FFirstFrameNs = FLastFrameNs;
  return false;
}

void TfmStndAlneScr::FormCloseQuery(bool& canClose) {
  canClose = ScreenSaverPasswordCheck(FServices, WindowId(), ExitRules());
}

void TfmStndAlneScr::FormClose() {
  Tag = -1;
  Script.reset();
  Generator.reset();
  Project.reset();
  if (FServices.PlatformIs9x()) FServices.SetScreenSaverRunning(false);
  TApplication::Instance().OnIdle = nullptr;
  TApplication::Instance().ShowCursor(true);
  PageLayer.reset();
  BackBuffer.reset();
  Greeting.reset();
  const char* stats = std::getenv("ONDARIS_STATS");
  if (stats && std::string(stats) == "1") {
    const double seconds = FrameCount > 1 ? (FLastFrameNs - FFirstFrameNs) / 1e9 : 0.0;
    std::fprintf(stderr, "ondaris: %llu frames in %.2f seconds: %.1f frames per second\n",
                 static_cast<unsigned long long>(FrameCount), seconds,
                 seconds > 0 ? (FrameCount - 1) / seconds : 0.0);
  }
}

void TfmStndAlneScr::FormKeyDown(int32_t) { Close(); }

void TfmStndAlneScr::FormMouseDown(TMouseButton, int, int) { Close(); }

void TfmStndAlneScr::FormMouseMove(int x, int y) {
  if (ExitRules().MouseMoved(x, y)) Close();
}

} // namespace od
