// The WebAssembly player's engine: the scene fitted to the canvas, the water, rain and snow
// stepped as the saver steps them, each frame handed to the page's script as RGBA, and the
// page timeline. The script gives the scene's pixels, the mask code and the records once
// (od_load), then fits (od_fit) at every new canvas size and steps.
#include "EffectRecords.h"
#include "Errors.h"
#include "MaskCode.h"
#include "PageTimeline.h"
#include "Project.h"
#include "Random.h"
#include "Resizer.h"
#include "WaveGenerator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the file gives, kept to fit again at every canvas size.
struct TSource {
  od::TBitmap Scene, Mask;
  std::array<od::TWaveParam, 4> Waves{};
  od::TWeatherParam Weather{};
  int32_t Speed = 100;
};

struct TPlayer {
  TSource Source;
  bool Loaded = false;
  std::unique_ptr<od::TProject> Project;
  std::unique_ptr<od::TWaveGenerator> Generator;
  int32_t Frames = 0; // since the fit
  std::vector<uint8_t> Rgba;
  od::TPageTimeline Timeline;
  std::vector<int32_t> PageSeconds;
  bool Loop = false, Pulse = false;
  std::string Error;
};

TPlayer& Player() {
  static TPlayer player;
  return player;
}

// Runs work; an error is kept for od_error and the call answers 0.
template <class F> int Guarded(F&& work) {
  try {
    work();
    return 1;
  } catch (const std::exception& e) {
    Player().Error = e.what();
    return 0;
  }
}

// The page's scripts pass the records as the project file stores them, byte for byte.
template <class T> T RecordAt(const uint8_t* bytes) {
  T record;
  std::memcpy(&record, bytes, sizeof(T));
  return record;
}

} // namespace

extern "C" {

void* od_alloc(int bytes) {
  return std::malloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1));
}

void od_free(void* block) {
  std::free(block);
}

const char* od_error() {
  return Player().Error.c_str();
}

// The scene as RGBA rows, the mask code (width, height, then runs) and the records: the four
// wave records then the weather record (4 * 32 + 24 bytes).
int od_load(const uint8_t* rgba, int width, int height, const int32_t* maskCode, int maskCount,
            const uint8_t* records, int speed) {
  return Guarded([&] {
    TPlayer& p = Player();
    p.Loaded = false;
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
      throw od::Exception("the scene's size " + std::to_string(width) + "x" +
                          std::to_string(height) + " is out of bounds");
    TSource& s = p.Source;
    s.Scene = od::TBitmap(width, height);
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
      uint32_t* out = s.Scene.ScanLine(y);
      for (int x = 0; x < width; ++x, in += 4)
        out[x] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    }
    od::DecodeMask(od::TDynIntArray(maskCode, maskCode + (maskCount > 0 ? maskCount : 0)), s.Mask);
    // As the project's load does: a mask of another size is brought to the scene's.
    if (s.Mask.Width() != width || s.Mask.Height() != height)
      s.Mask = od::StretchNearest(s.Mask, width, height);
    for (std::size_t k = 0; k < 4; ++k)
      s.Waves[k] = RecordAt<od::TWaveParam>(records + k * sizeof(od::TWaveParam));
    s.Weather = RecordAt<od::TWeatherParam>(records + 4 * sizeof(od::TWaveParam));
    s.Speed = speed;
    p.Loaded = true;
  });
}

// Fits the scene to width x height and prepares the water and weather, with the random
// numbers from seed: the state odpack render --fit WxH --seed S starts its frames from.
int od_fit(int width, int height, uint32_t seed) {
  return Guarded([&] {
    TPlayer& p = Player();
    if (!p.Loaded) throw od::Exception("no scene is loaded");
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
      throw od::Exception("the canvas's size " + std::to_string(width) + "x" +
                          std::to_string(height) + " is out of bounds");
    od::SetFixedRandomSeed(seed);
    p.Generator.reset();
    p.Project = std::make_unique<od::TProject>();
    od::TProject& project = *p.Project;
    project.Scene() = p.Source.Scene;
    project.Mask() = p.Source.Mask;
    for (int k = 0; k < 4; ++k)
      project.GetWaveParam(k) = p.Source.Waves[static_cast<std::size_t>(k)];
    project.Weather() = p.Source.Weather;
    od::FitToScreen(project, width, height);
    project.SetSpeed(p.Source.Speed);
    p.Generator = std::make_unique<od::TWaveGenerator>();
    p.Generator->SetProject(&project);
    p.Generator->Prepare();
    p.Generator->SetWeather(project.Weather().Kind > 0);
    p.Frames = 0;
    p.Rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
  });
}

// Runs count frames of the water and weather.
int od_frames(int count) {
  return Guarded([&] {
    TPlayer& p = Player();
    if (!p.Generator) throw od::Exception("the scene is not fitted");
    for (int i = 0; i < count; ++i)
      p.Generator->NextFrame();
    p.Frames += count > 0 ? count : 0;
  });
}

int od_frame_count() {
  return Player().Frames;
}

// The last frame (the fitted scene before any) as RGBA rows of the fitted size; 0 when none.
uint8_t* od_pixels() {
  TPlayer& p = Player();
  if (!p.Generator) return nullptr;
  const od::TBitmap& frame = p.Frames == 0 ? p.Project->Scene() : p.Generator->CurrentFrame();
  const std::size_t count =
      static_cast<std::size_t>(frame.Width()) * static_cast<std::size_t>(frame.Height());
  if (p.Rgba.size() < count * 4) return nullptr;
  const uint32_t* in = frame.ScanLine(0);
  uint8_t* out = p.Rgba.data();
  // 0x00RRGGBB words to R, G, B, 255 bytes; the alpha bytes stay 255 from the fit.
  for (std::size_t i = 0; i < count; ++i, out += 4) {
    const uint32_t v = in[i];
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
  }
  return p.Rgba.data();
}

// The pages' timeline: each page's seconds (-1 for ever), and how the pages end.
int od_pages(const int32_t* seconds, int count, int loop, int pulse) {
  return Guarded([&] {
    TPlayer& p = Player();
    if (count < 0 || count > 20) throw od::Exception("a greeting has 1 to 20 pages");
    p.PageSeconds.assign(seconds, seconds + count);
    p.Loop = loop != 0;
    p.Pulse = pulse != 0;
  });
}

// Starts the timeline anew at the clock's time now (milliseconds).
void od_pages_start(uint32_t now) {
  TPlayer& p = Player();
  p.Timeline = od::TPageTimeline();
  if (p.PageSeconds.empty()) return;
  p.Timeline.Build(p.PageSeconds, p.Loop, p.Pulse);
  p.Timeline.Start(1, now);
}

// One step of the timeline at now; the page it shows after (0 for none).
int od_pages_step(uint32_t now) {
  TPlayer& p = Player();
  if (p.PageSeconds.empty()) return 0;
  p.Timeline.Step([now] { return now; }, [](int32_t) { return true; }, [] {});
  return p.Timeline.PageNumber();
}

// The shown page's opacity, 0..100.
int od_pages_level() {
  return Player().Timeline.Level();
}

} // extern "C"
