#include "TuneRender.h"

#include "Errors.h"
#include "Files.h"
#include "MediaPlayer.h"

#include <algorithm>
#include <fluidsynth.h>
#include <memory>

namespace od {

namespace {

struct TSynth {
  fluid_settings_t* Settings = new_fluid_settings();
  fluid_synth_t* Synth = nullptr;
  fluid_player_t* Player = nullptr;
  ~TSynth() {
    if (Player) delete_fluid_player(Player);
    if (Synth) delete_fluid_synth(Synth);
    delete_fluid_settings(Settings);
  }
};

} // namespace

std::vector<int16_t> RenderTune(const std::string& tune, int sampleRate, int64_t frames,
                                int fadeMs) {
  const std::string soundFont = SoundFontFileName();
  if (!FileExists(soundFont) || !fluid_is_soundfont(soundFont.c_str()))
    throw Exception("no sound font " + soundFont);
  if (MidiLength(tune) <= 0) throw Exception("the tune is no MIDI file");
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, nullptr, nullptr);
  // One pass of the tune, rendered the way the player renders it; later passes repeat it, as
  // each new start of the saver's player begins from the same silence.
  TSynth s;
  fluid_settings_setnum(s.Settings, "synth.sample-rate", sampleRate);
  fluid_settings_setnum(s.Settings, "synth.gain", 0.6);
  fluid_settings_setstr(s.Settings, "player.timing-source", "sample");
  fluid_settings_setint(s.Settings, "synth.lock-memory", 0);
  s.Synth = new_fluid_synth(s.Settings);
  if (!s.Synth || fluid_synth_sfload(s.Synth, soundFont.c_str(), 1) == FLUID_FAILED)
    throw Exception("cannot load the sound font " + soundFont);
  s.Player = new_fluid_player(s.Synth);
  if (!s.Player || fluid_player_add_mem(s.Player, tune.data(), tune.size()) != FLUID_OK)
    throw Exception("cannot read the tune");
  fluid_player_play(s.Player);
  constexpr int Block = 1024;
  std::vector<int16_t> pass;
  while (static_cast<int64_t>(pass.size() / 2) < frames) {
    const std::size_t at = pass.size();
    pass.resize(at + Block * 2);
    fluid_synth_write_s16(s.Synth, Block, pass.data() + at, 0, 2, pass.data() + at, 1, 2);
    // The saver's player stops at the tune's last tick and starts it again.
    const int total = fluid_player_get_total_ticks(s.Player);
    if (fluid_player_get_status(s.Player) != FLUID_PLAYER_PLAYING ||
        (total > 0 && fluid_player_get_current_tick(s.Player) >= total))
      break;
  }
  std::vector<int16_t> out(static_cast<std::size_t>(frames) * 2);
  for (std::size_t i = 0; i < out.size() && !pass.empty(); ++i)
    out[i] = pass[i % pass.size()];
  const int64_t fade = std::min<int64_t>(frames, int64_t{sampleRate} * fadeMs / 1000);
  for (int64_t i = 0; i < fade; ++i) {
    const int64_t at = frames - fade + i;
    const double gain = static_cast<double>(fade - i) / static_cast<double>(fade);
    for (int c = 0; c < 2; ++c) {
      int16_t& v = out[static_cast<std::size_t>(at * 2 + c)];
      v = static_cast<int16_t>(v * gain);
    }
  }
  return out;
}

} // namespace od
