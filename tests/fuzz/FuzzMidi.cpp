// The tune's checks before it is played: the length of a Standard MIDI File in ticks.
#include "FuzzSupport.h"
#include "MediaPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string file = odfuzz::WriteInput("tune.mid", data, size);
  const int64_t length = od::MidiFileLength(file);
  odfuzz::Require(length >= 0, "a tune's length is never negative");
  return 0;
}
