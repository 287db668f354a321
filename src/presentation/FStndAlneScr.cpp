#include "FStndAlneScr.h"

#include "uFiles.h"
#include "uResizer.h"
#include "uSettings.h"
#include "uSystem.h"

#include <chrono>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <cstdlib>

namespace od {

namespace {

// One row of the blend, scalar: x div 100 is (x * 5243) >> 19 for every x up to 25500.
void ComposeRowScalar(const uint32_t* o, const uint32_t* s, uint32_t* d, int from, int to, uint32_t page,
                      uint32_t scene) {
  for (int x = from; x < to; ++x) {
    const uint32_t ov = o[x], sv = s[x];
    if (ov == PageKeyColor) {
      d[x] = sv;
      continue;
    }
    const uint32_t b = (((ov & 0xFF) * page + (sv & 0xFF) * scene) * 5243) >> 19;
    const uint32_t g = ((((ov >> 8) & 0xFF) * page + ((sv >> 8) & 0xFF) * scene) * 5243) >> 19;
    const uint32_t r = ((((ov >> 16) & 0xFF) * page + ((sv >> 16) & 0xFF) * scene) * 5243) >> 19;
    d[x] = (r << 16) | (g << 8) | b;
  }
}

} // namespace

void Compose(const TBitmap& pageLayer, const TBitmap& frame, int32_t level, TBitmap& back) {
  const uint32_t page = static_cast<uint32_t>(level), scene = static_cast<uint32_t>(100 - level);
  const int w = back.Width(), h = back.Height();
#if defined(__SSE2__)
  const __m128i key = _mm_set1_epi32(static_cast<int>(PageKeyColor));
  const __m128i pageWeight = _mm_set1_epi16(static_cast<short>(page));
  const __m128i sceneWeight = _mm_set1_epi16(static_cast<short>(scene));
  const __m128i divide = _mm_set1_epi16(5243); // (x * 5243) >> 16, then >> 3: x div 100
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
#endif
  for (int y = 0; y < h; ++y) {
    const uint32_t* o = pageLayer.ScanLine(y);
    const uint32_t* s = frame.ScanLine(y);
    uint32_t* d = back.ScanLine(y);
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time, the same integer arithmetic in 16-bit lanes.
    for (; x + 4 <= w; x += 4) {
      const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i isKey = _mm_cmpeq_epi32(ov, key);
      __m128i blend;
      if (_mm_movemask_epi8(isKey) == 0xFFFF) {
        blend = sv;
      } else {
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ov, zero), pageWeight),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), sceneWeight));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(ov, zero), pageWeight),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), sceneWeight));
        const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(lo, divide), 3);
        const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(hi, divide), 3);
        blend = _mm_and_si128(_mm_packus_epi16(qlo, qhi), colour);
        blend = _mm_or_si128(_mm_and_si128(isKey, sv), _mm_andnot_si128(isKey, blend));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), blend);
    }
#endif
    ComposeRowScalar(o, s, d, x, w, page, scene);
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
      MusicFileName(std::move(musicFileName)), FServices(services) {
  MediaPlayer.OnNotify = [this] { MediaPlayerNotify(); };
}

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
  if (FileExists(MusicFileName) && SoundOn) {
    try {
      MediaPlayer.FileName = MusicFileName;
      MediaPlayer.Notify = true;
      MediaPlayer.Open();
      MediaPlayer.Play();
    } catch (...) {
      MediaPlayer.Close(); // no device, no sound font or a damaged tune: the run goes on silently
    }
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
  } catch (...) {
    MediaPlayer.Close(); // silent from here on
  }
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
  if (MediaPlayer.IsOpen()) {
    MediaPlayer.Stop();
    MediaPlayer.Close();
  }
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
