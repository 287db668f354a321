/*
 * Plays a tune through a synthesiser block by block into memory: RenderTunePass yields a single
 * pass, and RenderTune repeats that pass to the length asked for and fades out its end.
 */
#include "TuneRender.h"

#include "Errors.h"
#include "System.h"
#include "TuneSynth.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace od {

std::vector<int16_t> RenderTunePass(const std::string& tune, int sampleRate,
                                    const std::string& soundFont, int64_t most) {
  auto bytes = std::make_shared<const std::string>(tune);
  if (MidiLength(*bytes) <= 0) throw Exception("the tune is no MIDI file");
  TTuneSynth synth(sampleRate, soundFont);
  synth.Start(std::move(bytes));
  constexpr int Block = 1024;
  std::vector<int16_t> pass;
  while (static_cast<int64_t>(pass.size() / 2) < most && !synth.Ended()) {
    ThrowIfCancelled();
    const std::size_t at = pass.size();
    pass.resize(at + Block * 2);
    // Cut to the frames that Render reports, so a short last block leaves no silence behind. Whole
    // blocks may carry the pass up to 1023 frames beyond most.
    pass.resize(at + 2 * static_cast<std::size_t>(synth.Render(pass.data() + at, Block)));
  }
  return pass;
}

std::vector<int16_t> RenderTune(const std::string& tune, int sampleRate, int64_t frames,
                                int fadeMs) {
  // One pass of the tune; later passes repeat it, as each new start of the saver's player
  // begins from the same silence.
  const std::vector<int16_t> pass = RenderTunePass(tune, sampleRate, SoundFontFileName(), frames);
  std::vector<int16_t> out(static_cast<std::size_t>(frames) * 2);
  // A pass longer than out is cut; an empty one leaves silence and must not reach the modulo,
  // which would divide by zero.
  for (std::size_t i = 0; i < out.size() && !pass.empty(); ++i)
    out[i] = pass[i % pass.size()];
  const int64_t fade = std::min<int64_t>(frames, int64_t{sampleRate} * fadeMs / 1000);
  for (int64_t i = 0; i < fade; ++i) {
    const int64_t at = frames - fade + i;
    // A fade of 4 frames has the gains 1, 0.75, 0.5 and 0.25.
    const double gain = static_cast<double>(fade - i) / static_cast<double>(fade);
    for (int c = 0; c < 2; ++c) {
      int16_t& v = out[static_cast<std::size_t>(at * 2 + c)];
      v = static_cast<int16_t>(v * gain);
    }
  }
  return out;
}

} // namespace od
