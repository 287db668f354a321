// Per-frame work and the loaders, each read as a ratio to BM_Memcpy_1080p (one 1920 x 1080
// 32-bit frame copied) of the same run.
#include "BenchScene.h"
#include "FStndAlneScr.h"
#include "uFiles.h"
#include "uODProject.h"
#include "uRandom.h"
#include "uResizer.h"
#include "uWaveGenerator.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

void BM_Memcpy_1080p(benchmark::State& state) {
  std::vector<uint32_t> a(1920 * 1080, 0x123456), b(1920 * 1080);
  for (auto _ : state) {
    // Four bytes a pixel, 8294400 in each iteration. The two calls after the copy make the
    // compiler treat b as read, so that it cannot drop the copy as unused.
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy_1080p);

void BM_DecodeMask_1024x768(benchmark::State& state) {
  od::TDynIntArray code = od::EncodeMask(odbench::Mask1024());
  od::TBitmap mask(1024, 768);
  for (auto _ : state) {
    od::DecodeMask(code, mask);
    benchmark::DoNotOptimize(mask.ScanLine(0));
  }
  state.counters["runs"] = static_cast<double>(code.size() - 2);
}
BENCHMARK(BM_DecodeMask_1024x768);

std::string WriteTypicalProject() {
  // Written by the first caller and shared by the later ones; the process id keeps two
  // simultaneous runs apart. The string is static so that the exit handler can name it without a
  // capture, and it is constructed before the handler is registered, so the handler runs before
  // its destructor.
  static std::string name;
  if (name.empty()) {
    name = "/tmp/ondaris-bench-" + std::to_string(::getpid()) + ".odp";
    od::WriteWholeFile(name, od::BuildProjectFile(odbench::TypicalProject()));
    std::atexit([] { od::DeleteFile(name); });
  }
  return name;
}

void BM_FitToScreen_1024x768_to_1920x1080(benchmark::State& state) {
  od::TProject loaded;
  loaded.LoadFromFile(WriteTypicalProject());
  // Held by value, because the fit works on the project's own pictures: each iteration puts these
  // back with the timer stopped, or the second one would start from a scene already at 1920 x
  // 1080.
  const od::TBitmap scene = loaded.Scene(), mask = loaded.Mask();
  for (auto _ : state) {
    state.PauseTiming();
    loaded.Scene() = scene;
    loaded.Mask() = mask;
    state.ResumeTiming();
    od::FitToScreen(loaded, 1920, 1080);
    benchmark::DoNotOptimize(loaded.Scene().ScanLine(0));
  }
}
BENCHMARK(BM_FitToScreen_1024x768_to_1920x1080)->Unit(benchmark::kMillisecond);

void BM_LoadProject_typical(benchmark::State& state) {
  std::string name = WriteTypicalProject();
  for (auto _ : state) {
    // Constructed inside the loop, so that every load starts from a new project; its construction
    // and destruction are part of the time.
    od::TProject project;
    project.LoadFromFile(name);
    benchmark::DoNotOptimize(project.Scene().ScanLine(0));
  }
  state.counters["bytes"] = static_cast<double>(od::ReadWholeFile(name).size());
}
BENCHMARK(BM_LoadProject_typical)->Unit(benchmark::kMillisecond);

// A 1920 x 1080 scene fitted from 1024 x 768, about 35 % water in four regions; kind 0
// is water only, 1 snow and 2 rain, each with 1000 particles.
void NextFrame1080p(benchmark::State& state, int kind) {
  od::TProject project;
  project.LoadFromFile(WriteTypicalProject());
  od::FitToScreen(project, 1920, 1080);
  project.Weather() = od::TWeatherParam{kind, 1000, 10, 80, 15, 0};
  // Declared after the project it gets a pointer to, and so destroyed before it.
  od::TWaveGenerator generator;
  generator.SetProject(&project);
  // Seeded before Prepare, so that random numbers drawn from there on repeat from run to run.
  od::SetFixedRandomSeed(1);
  generator.Prepare();
  generator.SetWeather(kind > 0);
  for (auto _ : state) {
    generator.NextFrame();
    benchmark::DoNotOptimize(generator.CurrentFrame().ScanLine(0));
  }
}
void BM_NextFrame_1080p_water(benchmark::State& state) { NextFrame1080p(state, 0); }
void BM_NextFrame_1080p_rain1000(benchmark::State& state) { NextFrame1080p(state, 2); }
void BM_NextFrame_1080p_snow1000(benchmark::State& state) { NextFrame1080p(state, 1); }
BENCHMARK(BM_NextFrame_1080p_water);
BENCHMARK(BM_NextFrame_1080p_rain1000);
BENCHMARK(BM_NextFrame_1080p_snow1000);

// The page layer 90 % key colour (a text block of 10 %), Level 50, over a 1080p frame.
void BM_Compose_1080p(benchmark::State& state) {
  od::TBitmap page(1920, 1080), frame(1920, 1080), back(1920, 1080);
  page.Fill(od::PageKeyColor);
  for (int y = 100; y < 100 + 108; ++y)
    for (int x = 0; x < 1920; ++x) page.SetPixel(x, y, (x / 7) % 3 ? 0x00FFFF00 : od::PageKeyColor);
  for (int y = 400; y < 400 + 108; ++y)
    for (int x = 0; x < 1920; ++x) page.SetPixel(x, y, 0x00FFFF00);
  frame.Fill(0x00336699);
  std::vector<od::TColumnSpan> spans;
  // The spans describe the finished page, so they are found after its last pixel is set, and once,
  // outside the timing.
  od::FindPageSpans(page, spans);
  for (auto _ : state) {
    od::Compose(page, spans, frame, 50, od::RowsOf(back));
    benchmark::DoNotOptimize(back.ScanLine(0));
  }
}
BENCHMARK(BM_Compose_1080p);

} // namespace

BENCHMARK_MAIN();
