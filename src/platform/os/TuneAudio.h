// The tune as a browser plays it: one pass rendered as the saver's player renders it, encoded
// as AAC in MP4 (an .m4a file), which every current browser plays in an <audio> element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace od {

// AAC-LC in stereo at 48 kHz and this bit rate: the demo's tune of 65 s comes to 535 KB (796 KB
// at 96 kb/s), which keeps the demo's page within its 2 MB once written out as text.
inline constexpr int TuneAudioBitRate = 64000;
// A longer pass is refused: the file grows by 8 KB a second and would outweigh the page.
inline constexpr int TuneAudioLongestSeconds = 600;

// The bytes of an .m4a file holding one pass of the Standard MIDI File midi, from its start to
// where the saver's player starts it again, rendered by FluidSynth with the sound font file
// soundFont (empty: the saver's, SoundFontFileName()). seconds, when given, receives the
// pass's length. Throws Exception when the sound font cannot be loaded, the bytes are no MIDI
// file, the pass lasts longer than TuneAudioLongestSeconds, or the encoder fails; ECancelled
// on a termination signal.
std::vector<uint8_t> EncodeTuneAudio(const std::vector<uint8_t>& midi,
                                     const std::string& soundFont = {},
                                     int bitRate = TuneAudioBitRate, double* seconds = nullptr);

} // namespace od
