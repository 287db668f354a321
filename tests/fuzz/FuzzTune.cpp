// A tune as the saver's player plays it: the first block of sound the sound device asks for
// (1024 frames, 23 ms at 44.1 kHz) rendered by the synthesiser with the saver's sound font.
// However the tune is made, the block takes a bounded time: past 100 ms is a finding (a
// burst that would hold the sound, the frames or the end of the run).
#include "FuzzSupport.h"
#include "TuneSynth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

od::TTuneSynth& Synth() {
  static std::unique_ptr<od::TTuneSynth> synth = [] {
    try {
      return std::make_unique<od::TTuneSynth>(44100);
    } catch (const od::Exception& e) {
      std::fprintf(stderr, "ondaris fuzz: %s\n", e.what()); // the target needs a sound font
      std::abort();
    }
  }();
  return *synth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  od::TTuneSynth& synth = Synth();
  auto tune = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  std::vector<int16_t> block(1024 * 2);
  const auto start = std::chrono::steady_clock::now();
  odfuzz::Refusable([&] {
    synth.Start(tune);
    const int frames = synth.Render(block.data(), 1024);
    odfuzz::Require(frames >= 0 && frames <= 1024, "a block holds at most the frames asked for");
    odfuzz::Require(synth.Tick() >= 0, "a tune's position is never negative");
  });
  const auto took = std::chrono::steady_clock::now() - start;
  synth.Stop();
  odfuzz::Require(took < std::chrono::milliseconds(100), "a block of a tune takes at most 100 ms");
  return 0;
}
