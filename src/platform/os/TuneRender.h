// The tune rendered offline, as the saver plays it, for a video's sound track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace od {

// The bytes of a MIDI tune rendered by FluidSynth with the saver's sound font
// (SoundFontFileName) and gain into interleaved 16-bit stereo at sampleRate: the tune again
// and again from its start, as the saver starts it again when it ends, for `frames` samples
// per channel, the last fadeMs faded out. A pass is played as the saver's player plays it
// (TTuneSequencer: a burst beyond what can be played in time is dropped), so its cost is
// bounded by its length. Throws Exception when there is no sound font or the tune cannot be
// read, ECancelled when the work is cancelled (a termination signal).
std::vector<int16_t> RenderTune(const std::string& tune, int sampleRate, int64_t frames,
                                int fadeMs);

// One pass of a tune from its start to its end, as the saver's player plays it before it
// starts the tune again, with the sound font soundFont: interleaved 16-bit stereo at
// sampleRate, at most `most` frames of it (a tune may ask for hours). Throws as RenderTune
// does.
std::vector<int16_t> RenderTunePass(const std::string& tune, int sampleRate,
                                    const std::string& soundFont, int64_t most);

} // namespace od
