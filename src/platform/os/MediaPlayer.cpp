#include "MediaPlayer.h"

#include "Application.h"
#include "Errors.h"
#include "Files.h"

#include <SDL.h>
#include <cstdlib>
#include <dlfcn.h>
#include <fluidsynth.h>

namespace od {

std::string SoundFontFileName() {
  const char* own = std::getenv("ONDARIS_SOUNDFONT");
  if (own && own[0] != '\0') return own;
  return "/usr/share/sounds/sf2/default-GM.sf2";
}

namespace {

uint32_t BigEndian(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// ALSA prints its own complaints on stderr when a machine has no sound card; a missing device
// is silence without a message here, so its error handler is replaced (when ALSA is there).
void AlsaQuiet(const char*, int, const char*, int, const char*, ...) {}
void SilenceAlsa() {
  static bool done = false;
  if (done) return;
  done = true;
  // Kept loaded: SDL loads the same library, which then uses this handler.
  if (void* alsa = dlopen("libasound.so.2", RTLD_NOW)) {
    using TSetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<TSetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
      set(AlsaQuiet);
  }
}

void SilenceFluidSynth() {
  static bool done = false;
  if (done) return;
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, nullptr, nullptr);
  done = true;
}

} // namespace

int64_t MidiFileLength(const std::string& fileName) {
  try {
    return MidiLength(ReadWholeFile(fileName));
  } catch (const Exception&) {
    return 0;
  }
}

int64_t MidiLength(const std::string& b) {
  if (b.size() < 14 || b.compare(0, 4, "MThd") != 0) return 0;
  std::size_t pos = 8 + BigEndian(b, 4, 4);
  int64_t longest = 0;
  while (pos + 8 <= b.size()) {
    const uint32_t length = BigEndian(b, pos + 4, 4);
    const bool track = b.compare(pos, 4, "MTrk") == 0;
    std::size_t p = pos + 8, end = std::min<std::size_t>(b.size(), pos + 8 + length);
    pos = end;
    if (!track) continue;
    int64_t ticks = 0;
    uint8_t status = 0;
    auto vlq = [&](std::size_t& at) {
      uint32_t v = 0;
      for (int i = 0; i < 4 && at < end; ++i) {
        uint8_t c = static_cast<uint8_t>(b[at++]);
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) break;
      }
      return v;
    };
    while (p < end) {
      ticks += vlq(p);
      if (p >= end) break;
      uint8_t c = static_cast<uint8_t>(b[p]);
      if (c & 0x80) {
        status = c;
        ++p;
      }
      if (status == 0xFF) { // meta event
        if (p >= end) break;
        ++p;
        uint32_t n = vlq(p);
        p += n;
        status = 0;
      } else if (status == 0xF0 || status == 0xF7) {
        uint32_t n = vlq(p);
        p += n;
        status = 0;
      } else if (status >= 0x80) {
        const uint8_t kind = status & 0xF0;
        p += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      } else {
        break; // data without a status: a damaged track
      }
    }
    longest = std::max(longest, ticks);
  }
  return longest;
}

// The synthesizer and the player of one open tune; replaced only while the device is locked,
// so the audio callback never sees them being made or freed.
struct TMediaPlayer::TState {
  fluid_settings_t* Settings = nullptr;
  fluid_synth_t* Synth = nullptr;
  fluid_player_t* Player = nullptr;
  int64_t FileLength = 0;
  std::string Tune; // the file's bytes, read once by us: the player never opens the file
  bool Playing = false;
  bool Rendered = false;

  ~TState() {
    if (Player) delete_fluid_player(Player);
    if (Synth) delete_fluid_synth(Synth);
    if (Settings) delete_fluid_settings(Settings);
  }
};

// Pulls one block from the synthesizer (silence when no tune is open) and reports the end of
// the tune once. SDL holds the device lock while this runs.
namespace {

// FluidSynth may load and mix in OpenMP regions; their helper threads then spin after each
// region and keep cores busy for work that one thread does with ease. One thread per region
// for the threads that load and render (the setting is the calling thread's own).
void RenderOnThisThreadOnly() {
  using TSetThreads = void (*)(int);
  if (auto set = reinterpret_cast<TSetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

} // namespace

void TMediaPlayer::AudioCallback(void* data, uint8_t* stream, int len) {
  static thread_local const bool oneThread = (RenderOnThisThreadOnly(), true);
  (void)oneThread;
  auto* self = static_cast<TMediaPlayer*>(data);
  TState* s = self->F.get();
  if (!s || !s->Playing) {
    SDL_memset(stream, 0, static_cast<std::size_t>(len));
    return;
  }
  fluid_synth_write_s16(s->Synth, len / 4, stream, 0, 2, stream, 1, 2);
  s->Rendered = true;
  const int total = fluid_player_get_total_ticks(s->Player);
  if (total > 0 && fluid_player_get_current_tick(s->Player) >= total) {
    s->Playing = false;
    self->FEvent.Post();
  }
}

TMediaPlayer::TMediaPlayer() = default;

TMediaPlayer::~TMediaPlayer() {
  if (FDevice) SDL_CloseAudioDevice(FDevice); // waits for a running callback to end
  F.reset();
}

bool TMediaPlayer::IsOpen() const {
  return F != nullptr;
}

void TMediaPlayer::Report() {
  RegisterEvent();
  FEvent.Post();
}

void TMediaPlayer::RegisterEvent() {
  if (!FEvent)
    FEvent = TApplication::Instance().RegisterEvent([this] {
      if (OnNotify) OnNotify();
    });
}

void TMediaPlayer::OpenDevice() {
  if (FDevice) return;
  SilenceAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    throw Exception(std::string("no sound: ") + SDL_GetError());
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &TMediaPlayer::AudioCallback;
  want.userdata = this;
  FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!FDevice) throw Exception(std::string("no sound device: ") + SDL_GetError());
  FSampleRate = have.freq;
  SDL_PauseAudioDevice(FDevice, 0);
}

void TMediaPlayer::Open() {
  Close();
  if (!FileExists(FileName)) throw Exception("no tune " + FileName);
  const std::string soundFont = SoundFontFileName();
  // FluidSynth's own test first: loading a file that is no sound font makes its loaders
  // print their complaints, and a missing font is silence without a word.
  if (!FileExists(soundFont) || !fluid_is_soundfont(soundFont.c_str()))
    throw Exception("no sound font " + soundFont);
  std::string tune = ReadWholeFile(FileName);
  const int64_t length = MidiLength(tune);
  if (length <= 0) throw Exception("not a MIDI file: " + FileName);
  RegisterEvent();
  OpenDevice();
  SilenceFluidSynth();

  RenderOnThisThreadOnly();
  auto state = std::make_unique<TState>();
  state->FileLength = length;
  state->Tune = std::move(tune);
  state->Settings = new_fluid_settings();
  fluid_settings_setnum(state->Settings, "synth.sample-rate", FSampleRate);
  fluid_settings_setnum(state->Settings, "synth.gain", 0.6);
  state->Synth = new_fluid_synth(state->Settings);
  if (!state->Synth || fluid_synth_sfload(state->Synth, soundFont.c_str(), 1) == FLUID_FAILED)
    throw Exception("cannot load the sound font " + soundFont);
  state->Player = new_fluid_player(state->Synth);
  if (!state->Player ||
      fluid_player_add_mem(state->Player, state->Tune.data(), state->Tune.size()) != FLUID_OK)
    throw Exception("cannot read the tune " + FileName);
  SDL_LockAudioDevice(FDevice);
  F = std::move(state);
  SDL_UnlockAudioDevice(FDevice);
  if (Notify) {
    Notify = false;
    Report();
  }
}

void TMediaPlayer::Play() {
  if (!F) throw Exception("the player is not open");
  SDL_LockAudioDevice(FDevice);
  fluid_player_play(F->Player);
  F->Playing = true;
  SDL_UnlockAudioDevice(FDevice);
  Notify = false;
}

void TMediaPlayer::Stop() {
  if (!F) return;
  SDL_LockAudioDevice(FDevice);
  F->Playing = false;
  fluid_player_stop(F->Player);
  SDL_UnlockAudioDevice(FDevice);
  if (Notify) {
    Notify = false;
    Report();
  }
}

void TMediaPlayer::Close() {
  if (!F) return;
  std::unique_ptr<TState> old;
  SDL_LockAudioDevice(FDevice);
  old = std::move(F);
  SDL_UnlockAudioDevice(FDevice);
}

int64_t TMediaPlayer::Position() const {
  if (!F) return 0;
  SDL_LockAudioDevice(FDevice);
  const int64_t tick = fluid_player_get_current_tick(F->Player);
  SDL_UnlockAudioDevice(FDevice);
  return tick;
}

int64_t TMediaPlayer::Length() const {
  if (!F) return 0;
  SDL_LockAudioDevice(FDevice);
  // FluidSynth knows the length only once it has rendered; the file's own count before.
  const int64_t total = F->Rendered ? fluid_player_get_total_ticks(F->Player) : 0;
  SDL_UnlockAudioDevice(FDevice);
  return total > 0 ? total : F->FileLength;
}

} // namespace od
