/*
 * Renders one pass of a tune to samples, hands them whole to an encoder set up for sound alone,
 * and returns the finished file's bytes.
 */
#include "TuneAudio.h"

#include "Errors.h"
#include "TuneRender.h"
#include "TuneSynth.h"
#include "VideoEncoder.h"

#include <utility>

namespace od {

std::vector<uint8_t> EncodeTuneAudio(const std::vector<uint8_t>& midi, const std::string& soundFont,
                                     int bitRate, double* seconds) {
  TVideoOptions options;
  options.Kind = TVideoKind::M4a;
  options.AudioBitRate = bitRate;
  TVideoEncoder encoder("", options);
  const int rate = encoder.SampleRate();
  const int64_t longest = int64_t{rate} * TuneAudioLongestSeconds;
  // One frame beyond the limit is asked for, so that a pass of exactly the longest length is told
  // from one that was still going on.
  std::vector<int16_t> pass =
      RenderTunePass(std::string(midi.begin(), midi.end()), rate,
                     soundFont.empty() ? SoundFontFileName() : soundFont, longest + 1);
  const auto frames = static_cast<int64_t>(pass.size() / 2);
  if (frames > longest)
    throw Exception("the tune plays for longer than " +
                    std::to_string(TuneAudioLongestSeconds / 60) + " minutes");
  if (seconds) *seconds = static_cast<double>(frames) / rate;
  encoder.SetAudio(std::move(pass));
  encoder.Finish();
  return encoder.TakeFile();
}

} // namespace od
