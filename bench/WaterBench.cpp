// The water of the heavy scene at 3840 x 2160 (half the picture scattered water) and the rain
// or snow drawn over it, each read as a ratio to BM_Memcpy_2160p of the same run. One thread
// unless the name ends in _pool (the pool's default threads).
#include "BenchScene.h"
#include "Files.h"
#include "Project.h"
#include "Random.h"
#include "Resizer.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace {

std::string WriteHeavyProject() {
  static const std::string name = odbench::WriteBenchProject("heavy", odbench::HeavyProject());
  return name;
}

// The heavy scene: half the picture scattered water.
struct THeavyFrame : odbench::TSceneFrame {
  THeavyFrame(int w, int h, int kind, int count)
      : TSceneFrame(WriteHeavyProject(), w, h, kind, count) {}
};

// One frame of w x h as the full-screen run makes it: the water, and the rain or snow moved and
// drawn on the picture shown (a copy of the water, as the window's surface holds it).
void NextFrameAt(benchmark::State& state, int w, int h, int kind, int threads) {
  od::SetWorkerThreads(threads);
  THeavyFrame f(w, h, kind, 1000);
  od::TBitmap shown(w, h);
  shown.Draw(0, 0, f.Generator.WaterFrame());
  f.TimeFrames(state, shown);
  state.counters["water_px"] = static_cast<double>(f.WaterPixels);
  state.counters["threads"] = od::Workers().Threads();
  od::SetWorkerThreads(0);
}
void NextFrame2160p(benchmark::State& state, int kind, int threads) {
  NextFrameAt(state, 3840, 2160, kind, threads);
}
void BM_NextFrame_2160p_scatter(benchmark::State& state) {
  NextFrame2160p(state, 0, 1);
}
void BM_NextFrame_2160p_scatter_rain1000(benchmark::State& state) {
  NextFrame2160p(state, 2, 1);
}
void BM_NextFrame_2160p_scatter_snow1000(benchmark::State& state) {
  NextFrame2160p(state, 1, 1);
}
void BM_NextFrame_2160p_scatter_pool(benchmark::State& state) {
  NextFrame2160p(state, 0, 0);
}
BENCHMARK(BM_NextFrame_2160p_scatter);
BENCHMARK(BM_NextFrame_2160p_scatter_rain1000);
BENCHMARK(BM_NextFrame_2160p_scatter_snow1000);
BENCHMARK(BM_NextFrame_2160p_scatter_pool);

// The heavy scene's water where the pool may not pay: the settings dialog's preview (320 x
// 240) and a full-HD screen, on one thread and on the pool.
void BM_NextFrame_240p_scatter(benchmark::State& state) {
  NextFrameAt(state, 320, 240, 0, 1);
}
void BM_NextFrame_240p_scatter_pool(benchmark::State& state) {
  NextFrameAt(state, 320, 240, 0, 0);
}
void BM_NextFrame_1080p_scatter(benchmark::State& state) {
  NextFrameAt(state, 1920, 1080, 0, 1);
}
void BM_NextFrame_1080p_scatter_pool(benchmark::State& state) {
  NextFrameAt(state, 1920, 1080, 0, 0);
}
BENCHMARK(BM_NextFrame_240p_scatter);
BENCHMARK(BM_NextFrame_240p_scatter_pool);
BENCHMARK(BM_NextFrame_1080p_scatter);
BENCHMARK(BM_NextFrame_1080p_scatter_pool);

// The rain or snow alone, moved and drawn on a 3840 x 2160 picture of the water: what the
// weather adds to a frame, without the water's own spread from run to run.
template <class TWeather> void Weather2160p(benchmark::State& state) {
  THeavyFrame f(3840, 2160, 0, 0);
  od::TBitmap shown(3840, 2160);
  shown.Draw(0, 0, f.Generator.WaterFrame());
  od::TBitmapPlotter picture(shown);
  TWeather weather;
  weather.Width = shown.Width();
  weather.Height = shown.Height();
  weather.SpeedIndex = 10;
  weather.SpeedPercent = 100;
  weather.SetCount(1000);
  weather.Reset();
  if constexpr (std::is_same_v<TWeather, od::TRain>) {
    weather.DropLengthFactor = 15;
    weather.Angle = 100;
  }
  for (auto _ : state) {
    weather.Move();
    weather.Draw(picture);
    benchmark::DoNotOptimize(shown.ScanLine(0));
  }
}
void BM_Rain1000_2160p(benchmark::State& state) {
  Weather2160p<od::TRain>(state);
}
void BM_Snow1000_2160p(benchmark::State& state) {
  Weather2160p<od::TSnow>(state);
}
BENCHMARK(BM_Rain1000_2160p);
BENCHMARK(BM_Snow1000_2160p);

} // namespace
