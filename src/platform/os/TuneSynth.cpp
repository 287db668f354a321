/*
 * Plays a tune by letting a sequencer drive FluidSynth: the constructor loads a sound font, Start
 * builds a sequencer over the tune's bytes, and Render alternates between stepping that sequencer
 * and writing the samples that result. The sequencer's events reach the synthesiser through
 * TFluid, which also owns the FluidSynth handles.
 */
#include "TuneSynth.h"

#include "Errors.h"
#include "Files.h"

#include <cstdlib>
#include <fluidsynth.h>

namespace od {

std::string SoundFontFileName() {
  const char* own = std::getenv("ONDARIS_SOUNDFONT");
  // A variable that is set but empty counts as unset.
  if (own && own[0] != '\0') return own;
  return "/usr/share/sounds/sf2/default-GM.sf2";
}

bool SoundFontUsable(const std::string& fileName) {
  return FileExists(fileName) && fluid_is_soundfont(fileName.c_str());
}

namespace {

// The synthesiser's log goes nowhere: its complaints about a tune or a font are no one's to
// read, and what matters is reported by our callers.
void SilenceFluidSynth() {
  static const bool done = [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, nullptr, nullptr);
    return true;
  }();
  (void)done;
}

} // namespace

// The synthesiser, and the sink that hands it the sequencer's events.
struct TTuneSynth::TFluid final : TTuneSink {
  fluid_settings_t* Settings = nullptr;
  fluid_synth_t* Synth = nullptr;
  int SampleRate = 44100;

  // The synth goes first, as it uses the settings it was made from. Either may still be null when
  // the constructor threw halfway.
  ~TFluid() override {
    if (Synth) delete_fluid_synth(Synth);
    if (Settings) delete_fluid_settings(Settings);
  }
  void NoteOn(int channel, int key, int velocity) override {
    fluid_synth_noteon(Synth, channel, key, velocity);
  }
  void NoteOff(int channel, int key) override { fluid_synth_noteoff(Synth, channel, key); }
  void Controller(int channel, int number, int value) override {
    fluid_synth_cc(Synth, channel, number, value);
  }
  void Program(int channel, int program) override {
    fluid_synth_program_change(Synth, channel, program);
  }
  void PitchBend(int channel, int value) override { fluid_synth_pitch_bend(Synth, channel, value); }
  void ChannelPressure(int channel, int value) override {
    fluid_synth_channel_pressure(Synth, channel, value);
  }
  void KeyPressure(int channel, int key, int value) override {
    fluid_synth_key_pressure(Synth, channel, key, value);
  }
  void SystemExclusive(const uint8_t* data, std::size_t size) override {
    fluid_synth_sysex(Synth, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr,
                      nullptr, nullptr, 0);
  }
};

TTuneSynth::TTuneSynth(int sampleRate) : TTuneSynth(sampleRate, SoundFontFileName()) {}

TTuneSynth::TTuneSynth(int sampleRate, const std::string& soundFont)
    : F(std::make_unique<TFluid>()) {
  // F is already a complete member here, so a throw below still frees whatever has been made.
  F->SampleRate = sampleRate;
  if (!SoundFontUsable(soundFont)) throw Exception("no sound font " + soundFont);
  SilenceFluidSynth();
  F->Settings = new_fluid_settings();
  if (!F->Settings) throw Exception("the synthesiser cannot be made");
  // The settings must be in place before the synth is made from them.
  fluid_settings_setnum(F->Settings, "synth.sample-rate", sampleRate);
  fluid_settings_setnum(F->Settings, "synth.gain", 0.6);
  fluid_settings_setint(F->Settings, "synth.lock-memory", 0);
  F->Synth = new_fluid_synth(F->Settings);
  if (!F->Synth || fluid_synth_sfload(F->Synth, soundFont.c_str(), 1) == FLUID_FAILED)
    throw Exception("cannot load the sound font " + soundFont);
}

TTuneSynth::~TTuneSynth() = default;

void TTuneSynth::Start(std::shared_ptr<const std::string> tune) {
  // Stopping first means that bytes the sequencer rejects leave no tune playing, not the old one.
  Stop();
  auto sequencer = std::make_unique<TTuneSequencer>(*tune, F->SampleRate);
  fluid_synth_system_reset(F->Synth);
  // Moving the pointer leaves the string where it is, so the sequencer's reference to it holds.
  FTune = std::move(tune);
  FSequencer = std::move(sequencer);
}

void TTuneSynth::Stop() {
  // The sequencer goes before the bytes it refers to.
  FSequencer.reset();
  FTune.reset();
  // Channel -1 means all channels.
  fluid_synth_all_sounds_off(F->Synth, -1);
}

int TTuneSynth::Render(int16_t* out, int frames) {
  constexpr int Step = TTuneSequencer::StepFrames;
  // Each pass writes a full step, so a partial last one would run past the buffer.
  if (frames % Step != 0) throw Exception("a tune is rendered in whole steps");
  int done = 0;
  for (; done < frames; done += Step) {
    if (FSequencer) {
      // Without a sequencer this check is skipped, and the whole buffer is filled.
      if (FSequencer->Ended()) break;
      // Events go in before the samples are written, so they sound from this step on.
      FSequencer->Step(*F);
    }
    // Two samples per frame: after 64 frames, writing resumes at out + 128, left on even places
    // and right on odd.
    int16_t* at = out + 2 * done;
    fluid_synth_write_s16(F->Synth, Step, at, 0, 2, at, 1, 2);
  }
  return done;
}

} // namespace od
