// A synthesiser with the saver's sound font that plays one tune at a time, in whole steps of
// the tune's sequencer: what the saver's player and the offline render both play.
#pragma once

#include "TuneSequencer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace od {

// The sound font: ONDARIS_SOUNDFONT when set, else the system's General MIDI font.
std::string SoundFontFileName();
// Whether the sound font is there and is one (the synthesiser's own test, without loading
// it: loading a file that is no sound font makes its loaders complain on stderr).
bool SoundFontUsable(const std::string& fileName);

class TTuneSynth {
public:
  // Loads the sound font (SoundFontFileName) at the sample rate; throws Exception when it
  // cannot. Takes about a tenth of a second for the system's General MIDI font.
  explicit TTuneSynth(int sampleRate);
  // The same with another sound font file.
  TTuneSynth(int sampleRate, const std::string& soundFont);
  ~TTuneSynth();
  TTuneSynth(const TTuneSynth&) = delete;
  TTuneSynth& operator=(const TTuneSynth&) = delete;

  // Plays the tune from its start, every sound of the one before silenced and every channel
  // reset; throws Exception when the bytes are no Standard MIDI File. The synthesiser keeps
  // the bytes while it plays them.
  void Start(std::shared_ptr<const std::string> tune);
  // Plays no tune (renders silence).
  void Stop();
  // Renders whole steps (frames a multiple of TTuneSequencer::StepFrames) of interleaved
  // 16-bit stereo; returns the frames written, fewer only when the tune ended meanwhile.
  int Render(int16_t* out, int frames);
  bool Playing() const { return FSequencer != nullptr; }
  bool Ended() const { return FSequencer && FSequencer->Ended(); }
  int64_t Tick() const { return FSequencer ? FSequencer->Tick() : 0; }
  const TTuneSequencer* Sequencer() const { return FSequencer.get(); }

private:
  struct TFluid;
  std::unique_ptr<TFluid> F;
  std::shared_ptr<const std::string> FTune;
  std::unique_ptr<TTuneSequencer> FSequencer; // declared last: it refers to FTune's bytes
};

} // namespace od
