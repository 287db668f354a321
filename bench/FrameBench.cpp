// Per-frame work and the loaders, each read as a ratio to BM_Memcpy_1080p (one 1920 x 1080
// 32-bit frame copied) of the same run, or to BM_Memcpy_2160p for the whole 3840 x 2160 frame.
// The 1080p benchmarks run on one thread; BM_Frame_2160p on the pool's default threads.
#include "BenchScene.h"
#include "Files.h"
#include "FrameComposer.h"
#include "Project.h"
#include "Random.h"
#include "Resizer.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

void Memcpy(benchmark::State& state, int w, int h) {
  std::vector<uint32_t> a(static_cast<std::size_t>(w) * h, 0x123456),
      b(static_cast<std::size_t>(w) * h);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
void BM_Memcpy_1080p(benchmark::State& state) {
  Memcpy(state, 1920, 1080);
}
void BM_Memcpy_2160p(benchmark::State& state) {
  Memcpy(state, 3840, 2160);
}
BENCHMARK(BM_Memcpy_1080p);
BENCHMARK(BM_Memcpy_2160p);

// The single-threaded benchmarks, and the pool as the program makes it.
void OneThread() {
  od::SetWorkerThreads(1);
}
void DefaultThreads() {
  od::SetWorkerThreads(0);
}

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
  static const std::string name = odbench::WriteBenchProject("typical", odbench::TypicalProject());
  return name;
}

void BM_FitToScreen_1024x768_to_1920x1080(benchmark::State& state) {
  OneThread();
  od::TProject loaded;
  loaded.LoadFromFile(WriteTypicalProject());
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
    od::TProject project;
    project.LoadFromFile(name);
    benchmark::DoNotOptimize(project.Scene().ScanLine(0));
  }
  state.counters["bytes"] = static_cast<double>(od::ReadWholeFile(name).size());
}
BENCHMARK(BM_LoadProject_typical)->Unit(benchmark::kMillisecond);

// A scene fitted from 1024 x 768, about 35 % water in four regions.
struct TBenchFrame : odbench::TSceneFrame {
  TBenchFrame(int w, int h, int kind, int count)
      : TSceneFrame(WriteTypicalProject(), w, h, kind, count) {}
};

// One frame of the generator as the full-screen run makes it at 1920 x 1080: the water, and
// the rain or snow moved and drawn on the picture shown (no copy of the water frame).
void NextFrame1080p(benchmark::State& state, int kind) {
  OneThread();
  TBenchFrame f(1920, 1080, kind, 1000);
  od::TBitmap shown(1920, 1080);
  f.TimeFrames(state, shown);
}
void BM_NextFrame_1080p_water(benchmark::State& state) {
  NextFrame1080p(state, 0);
}
void BM_NextFrame_1080p_rain1000(benchmark::State& state) {
  NextFrame1080p(state, 2);
}
void BM_NextFrame_1080p_snow1000(benchmark::State& state) {
  NextFrame1080p(state, 1);
}
BENCHMARK(BM_NextFrame_1080p_water);
BENCHMARK(BM_NextFrame_1080p_rain1000);
BENCHMARK(BM_NextFrame_1080p_snow1000);

// A page layer of w x h, 90 % key colour: a block of text-like stripes and a solid band,
// each a tenth of the height.
od::TSparsePicture BenchPage(int w, int h) {
  od::TBitmap page(w, h);
  page.Fill(od::PageKeyColor);
  for (int y = h / 10; y < h / 10 + h / 10; ++y)
    for (int x = 0; x < w; ++x)
      page.SetPixel(x, y, (x / 7) % 3 ? 0x00FFFF00 : od::PageKeyColor);
  for (int y = 4 * h / 10; y < 5 * h / 10; ++y)
    for (int x = 0; x < w; ++x)
      page.SetPixel(x, y, 0x00FFFF00);
  od::TSparsePicture layer;
  layer.Assign(page, od::PageKeyColor);
  return layer;
}

// The page at level over a 1080p frame, the whole picture.
void ComposePage1080p(benchmark::State& state, int level) {
  OneThread();
  const od::TSparsePicture page = BenchPage(1920, 1080);
  od::TBitmap frame(1920, 1080), back(1920, 1080);
  frame.Fill(0x00336699);
  std::vector<od::TColumnSpan> spans;
  od::FindPageSpans(page, spans);
  for (auto _ : state) {
    od::Compose(page, spans, frame, level, od::RowsOf(back));
    benchmark::DoNotOptimize(back.ScanLine(0));
  }
}
void BM_Compose_1080p(benchmark::State& state) {
  ComposePage1080p(state, 50);
}
BENCHMARK(BM_Compose_1080p);
// At level 0: the copy alone.
void BM_Compose_1080p_level0(benchmark::State& state) {
  ComposePage1080p(state, 0);
}
BENCHMARK(BM_Compose_1080p_level0);

// A whole frame of the full-screen run at 3840 x 2160 on the pool's default threads: water,
// rain 1000, and the page composed while it fades (its level changes every frame, so its
// rows are composed every frame), onto a picture that keeps the last frame as the window's
// surface does.
void BM_Frame_2160p(benchmark::State& state) {
  DefaultThreads();
  TBenchFrame f(3840, 2160, 2, 1000);
  const od::TSparsePicture page = BenchPage(3840, 2160);
  od::TBitmap screen(3840, 2160);
  std::vector<od::TColumnSpan> spans;
  od::FindPageSpans(page, spans);
  od::TFrameComposer composer(3840, 2160);
  int level = 50;
  for (auto _ : state) {
    level = 99 - level;
    composer.Frame(f.Generator, page, spans, 1, level, od::RowsOf(screen));
    benchmark::DoNotOptimize(screen.ScanLine(0));
  }
  state.counters["threads"] = od::Workers().Threads();
}
BENCHMARK(BM_Frame_2160p);

} // namespace

BENCHMARK_MAIN();
