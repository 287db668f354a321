#include "FStndAlneScr.h"

#include "uFiles.h"
#include "uResizer.h"
#include "uSettings.h"
#include "uStartTime.h"
#include "uSystem.h"

#include "uWorkers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace od {

namespace {

// Blends count pixels of the page over the frame into dest, scalar.
void BlendRowPlain(const uint32_t* o, const uint32_t* s, uint32_t* d, int count, uint32_t level) {
  for (int x = 0; x < count; ++x) d[x] = BlendPixel(o[x], s[x], level);
}

#if defined(__SSE2__)
// Four pixels at a time, the same integer arithmetic in 16-bit lanes.
void BlendRowSse2(const uint32_t* o, const uint32_t* s, uint32_t* d, int count, uint32_t level) {
  const __m128i key = _mm_set1_epi32(static_cast<int>(PageKeyColor));
  const __m128i pageWeight = _mm_set1_epi16(static_cast<short>(level));
  const __m128i sceneWeight = _mm_set1_epi16(static_cast<short>(100 - level));
  const __m128i divide = _mm_set1_epi16(5243); // (x * 5243) >> 16, then >> 3: x div 100
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    const __m128i isKey = _mm_cmpeq_epi32(ov, key);
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ov, zero), pageWeight),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), sceneWeight));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(ov, zero), pageWeight),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), sceneWeight));
    const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(lo, divide), 3);
    const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(hi, divide), 3);
    const __m128i blend = _mm_and_si128(_mm_packus_epi16(qlo, qhi), colour);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                     _mm_or_si128(_mm_and_si128(isKey, sv), _mm_andnot_si128(isKey, blend)));
  }
  BlendRowPlain(o + x, s + x, d + x, count - x, level);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time where the processor has AVX2: page and frame bytes side by side, so
// that one multiply-add per channel gives page * level + frame * (100 - level).
__attribute__((target("avx2"))) void BlendRowAvx2(const uint32_t* o, const uint32_t* s, uint32_t* d, int count,
                                                   uint32_t level) {
  const __m256i key = _mm256_set1_epi32(static_cast<int>(PageKeyColor));
  const __m256i weights = _mm256_set1_epi16(static_cast<short>(level | (100 - level) << 8));
  const __m256i divide = _mm256_set1_epi16(5243);
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i ov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + x));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(ov, sv), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(ov, sv), weights);
    const __m256i qlo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, divide), 3);
    const __m256i qhi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, divide), 3);
    const __m256i blend = _mm256_and_si256(_mm256_packus_epi16(qlo, qhi), colour);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_blendv_epi8(blend, sv, _mm256_cmpeq_epi32(ov, key)));
  }
  BlendRowPlain(o + x, s + x, d + x, count - x, level);
}
#endif

// Copies count pixels. Plain vector moves: the string copy that the C library picks for
// rows of this length is many times slower on some processors when source and destination
// sit at certain distances apart, as two pictures of the screen's size often do.
void CopyRow(const uint32_t* s, uint32_t* d, int count) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= count; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 8));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 12), e);
  }
#endif
  for (; x < count; ++x) d[x] = s[x];
}

using TBlendRow = void (*)(const uint32_t*, const uint32_t*, uint32_t*, int, uint32_t);

TBlendRow ChooseBlendRow() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return BlendRowAvx2;
#endif
#if defined(__SSE2__)
  return BlendRowSse2;
#else
  return BlendRowPlain;
#endif
}

} // namespace

void Compose(const TBitmap& pageLayer, const std::vector<TPageSpan>& spans, const TBitmap& frame, int32_t level,
             const TPixelRows& back) {
  static const TBlendRow blendRow = ChooseBlendRow();
  const uint32_t page = static_cast<uint32_t>(std::clamp(level, 0, 100));
  const int w = back.Width;
  Workers().ForRows(back.Height, 64, [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      const uint32_t* o = pageLayer.ScanLine(y);
      const uint32_t* s = frame.ScanLine(y);
      uint32_t* d = back.Row(y);
      // Outside the row's span, and everywhere at level 0, the frame shows as it is.
      const TPageSpan span = spans[static_cast<std::size_t>(y)];
      const int start = page == 0 ? w : std::clamp(span.Start, 0, w), end = std::clamp(span.End, start, w);
      CopyRow(s, d, start);
      if (start < end) blendRow(o + start, s + start, d + start, end - start, page);
      CopyRow(s + end, d + end, w - end);
    }
  });
}

TPagePlotter::TPagePlotter(const TBitmap& pageLayer, int32_t level, const TPixelRows& back)
    : FPage(pageLayer), FLevel(static_cast<uint32_t>(std::clamp(level, 0, 100))), FBack(back),
      FWidth(std::min(pageLayer.Width(), back.Width)), FHeight(std::min(pageLayer.Height(), back.Height)) {}

void TPagePlotter::Plot(int x, int y, uint32_t pixel) {
  FBack.Row(y)[x] = BlendPixel(FPage.ScanLine(y)[x], pixel, FLevel);
}

int FramePaceHz(int refreshRate) {
  const char* vsync = std::getenv("ONDARIS_VSYNC");
  if (vsync && std::string(vsync) == "0") return 0;
  return refreshRate > 0 ? refreshRate : 60;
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
  // Frames are composed straight into the window where its pixels are pixel words; the back
  // buffer is only made where they are not.
  const TPixelRows surface = SurfaceRows();
  if (!surface.Bits || surface.Width < w || surface.Height < h) {
    BackBuffer = std::make_unique<TBitmap>(w, h);
    BackBuffer->Fill(0);
  }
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
  Script->ClearPage();
  Script->Start();
  // Loading the sound font takes longer than making a frame: the tune starts right after the
  // first frame is shown.
  FMusicDue = true;
}

void TfmStndAlneScr::StartMusic() {
  FMusicDue = false;
  if (!FileExists(MusicFileName) || !SoundOn) return;
  try {
    MediaPlayer.FileName = MusicFileName;
    MediaPlayer.Notify = true;
    MediaPlayer.Open();
    MediaPlayer.Play();
  } catch (...) {
    MediaPlayer.Close(); // no device, no sound font or a damaged tune: the run goes on silently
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
  const bool done = Frame();
  if (FMusicDue) StartMusic();
  return done;
}

bool TfmStndAlneScr::Frame() {
  try {
    Generator->NextWaterFrame();
    Script->StepPageScript();
    // The water frame composed with the page into the window (or the back buffer), then the
    // rain or snow drawn over it through the page: the pixels of composing the weather frame.
    const TBitmap& frame = Generator->WaterFrame();
    TPixelRows screen = BackBuffer ? RowsOf(*BackBuffer) : SurfaceRows();
    if (!screen.Bits) return true;
    screen.Width = std::min({screen.Width, frame.Width(), PageLayer->Width()});
    screen.Height = std::min({screen.Height, frame.Height(), PageLayer->Height()});
    Compose(*PageLayer, Script->Spans, frame, Script->Level, screen);
    TPagePlotter weather(*PageLayer, Script->Level, screen);
    Generator->DrawWeather(weather);
    if (BackBuffer) Present(*BackBuffer);
    else PresentSurface();
  } catch (...) {
    return true; // the frame is dropped; frames resume after the next message
  }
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
  if (StatsWanted()) {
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
