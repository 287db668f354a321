// A frame to the X server through the full-screen window's real path: the frame written into
// the window's picture and put on the screen, every pixel changed, at 3840 x 2160. Read as a
// ratio to BM_Memcpy_2160p of the same run. Needs an X display of at least that size (Xvfb
// -screen 0 3840x2160x24); without one it is skipped with a message. ONDARIS_SHM=0 measures
// the display system's own surface instead of our shared pictures.
#include "Application.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class TPresentWindow final : public od::TForm {};

void BM_Present_2160p(benchmark::State& state) {
  constexpr int W = 3840, H = 2160;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display ||
      (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"))) {
    state.SkipWithError("no X display: run it under Xvfb -screen 0 3840x2160x24");
    return;
  }
  const std::vector<od::TDisplayRect> displays = od::DisplayRects();
  if (displays.empty() || displays.front().Width < W || displays.front().Height < H) {
    state.SkipWithError(
        "the X display is smaller than 3840 x 2160: run it under Xvfb -screen 0 3840x2160x24");
    return;
  }
  // Two frames that differ in every pixel, shown in turn.
  std::vector<uint32_t> frames[2] = {std::vector<uint32_t>(static_cast<std::size_t>(W) * H),
                                     std::vector<uint32_t>(static_cast<std::size_t>(W) * H)};
  for (std::size_t i = 0; i < frames[0].size(); ++i) {
    frames[0][i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFF;
    frames[1][i] = ~frames[0][i] & 0x00FFFFFF;
  }
  TPresentWindow window;
  window.ShowFullScreen("present bench", {0, 0, W, H, 60});
  const std::vector<od::TRect> all{{0, 0, W, H}};
  std::size_t n = 0;
  for (auto _ : state) {
    const od::TPixelRows rows = window.SurfaceRows();
    if (!rows.Bits || rows.Width < W || rows.Height < H) {
      state.SkipWithError("the window has no picture of pixel words to draw in");
      break;
    }
    const std::vector<uint32_t>& frame = frames[n++ % 2];
    for (int y = 0; y < H; ++y)
      std::memcpy(rows.Row(y), frame.data() + static_cast<std::size_t>(y) * W,
                  static_cast<std::size_t>(W) * 4);
    window.PresentSurface(all);
  }
  window.Close();
  const char* shm = std::getenv("ONDARIS_SHM");
  state.SetLabel(shm && std::string(shm) == "0" ? "display system's surface" : "shared pictures");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 4);
}
// Real time: a frame that waits for the server to give a picture back waits without the
// processor.
BENCHMARK(BM_Present_2160p)->UseRealTime();

} // namespace
