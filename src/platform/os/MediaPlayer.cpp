#include "MediaPlayer.h"

#include "Application.h"
#include "Errors.h"
#include "Files.h"
#include "Log.h"

#include <SDL.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace od {

namespace {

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

// FluidSynth may load and mix in OpenMP regions; their helper threads then spin after each
// region and keep cores busy for work that one thread does with ease. One thread per region
// for the thread that loads and renders (the setting is the calling thread's own).
void RenderOnThisThreadOnly() {
  using TSetThreads = void (*)(int);
  if (auto set = reinterpret_cast<TSetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

using namespace std::chrono_literals;

} // namespace

int64_t MidiFileLength(const std::string& fileName) {
  try {
    return MidiLength(ReadWholeFile(fileName));
  } catch (const Exception&) {
    return 0;
  }
}

// What the player's three threads share. The sound device's callback touches only the ring
// and the atomics beside it, never a lock; the user-interface thread and the synthesiser's
// thread exchange commands and the position under Lock, held for a few instructions and
// never while anything is rendered.
struct TMediaPlayer::TShared {
  static constexpr int BlockFrames = 256;
  static constexpr int Blocks = 32; // 186 ms at 44.1 kHz
  // How long the device takes to play blocks of the ring.
  static std::chrono::microseconds PlayTime(uint64_t blocks, int sampleRate) {
    return std::chrono::microseconds(static_cast<int64_t>(blocks) * BlockFrames * 1000000 /
                                     std::max(sampleRate, 1));
  }
  struct TBlock {
    uint32_t Session = 0; // the tune it belongs to
    std::array<int16_t, BlockFrames * 2> Samples{};
  };
  // The ring: blocks [Read, Written) are full. One writer (the synthesiser's thread), one
  // reader (the sound device).
  std::array<TBlock, Blocks> Ring;
  std::atomic<uint64_t> Written{0}, Read{0};
  std::atomic<uint32_t> Heard{0}; // the tune the device plays; blocks of others are passed over
  std::atomic<bool> Playing{false};
  std::atomic<uint64_t> Commands{0}; // counts commands, so that rendering stops for a new one
  int ReadOffset = 0;                // the device's own: frames of the front block played
  int SampleRate = 44100;

  std::mutex Lock;
  std::condition_variable Wake, Exited;
  // Under Lock:
  bool Quit = false, HasExited = false;
  uint32_t Session = 0;                    // the tune wanted (0: none)
  std::shared_ptr<const std::string> Tune; // its bytes, until the thread takes them
  int64_t Length = 0;                      // its length in ticks
  uint32_t TickSession = 0;                // the tune whose position Tick is
  int64_t Tick = 0;
  TEventPoster Completion; // the completion report
};

void TMediaPlayer::AudioCallback(void* data, uint8_t* stream, int len) {
  auto* s = static_cast<TShared*>(data);
  auto* out = reinterpret_cast<int16_t*>(stream);
  int frames = len / 4;
  if (s->Playing.load(std::memory_order_acquire)) {
    const uint32_t heard = s->Heard.load(std::memory_order_acquire);
    uint64_t read = s->Read.load(std::memory_order_relaxed);
    const uint64_t written = s->Written.load(std::memory_order_acquire);
    while (frames > 0 && read != written) {
      const TShared::TBlock& block = s->Ring[read % TShared::Blocks];
      if (block.Session != heard) { // a tune closed since
        ++read;
        s->ReadOffset = 0;
        continue;
      }
      const int n = std::min(frames, TShared::BlockFrames - s->ReadOffset);
      std::memcpy(out, block.Samples.data() + 2 * s->ReadOffset, static_cast<std::size_t>(n) * 4);
      out += 2 * n;
      frames -= n;
      s->ReadOffset += n;
      if (s->ReadOffset == TShared::BlockFrames) {
        ++read;
        s->ReadOffset = 0;
      }
    }
    s->Read.store(read, std::memory_order_release);
  }
  if (frames > 0) std::memset(out, 0, static_cast<std::size_t>(frames) * 4); // silence, or late
}

// Renders the wanted tune into the ring while there is room, and reports its end once the
// device has played it. Loads the sound font at the first tune and keeps it.
void TMediaPlayer::SynthesiserThread(std::shared_ptr<TShared> s) {
  RenderOnThisThreadOnly();
  std::unique_ptr<TTuneSynth> synth;
  bool noSynth = false, dropsSaid = false;
  uint32_t session = 0; // the tune rendered
  int64_t length = 0;
  uint64_t seen = 0;     // commands taken
  bool ended = false;    // the tune's end is in the ring
  bool reported = false; // and has been reported
  uint64_t endBlock = 0; // the ring's count at that end
  bool full = false;
  for (;;) {
    std::shared_ptr<const std::string> tune;
    {
      std::unique_lock lock(s->Lock);
      // Nothing to render: no tune, stopped, the ring full or the end in it and not yet
      // played. A full ring is filled again once the device has played half of it (it takes
      // 23 ms at a time of its 186), so that each wake renders many blocks at once rather
      // than one or two every few milliseconds; the end is looked at again when its blocks
      // should have been played.
      const bool rendering = session != 0 && synth && synth->Playing() && !reported;
      if (!rendering || full || ended || !s->Playing.load()) {
        std::chrono::microseconds wait = 200ms;
        if (rendering && s->Playing.load()) {
          const uint64_t read = s->Read.load(std::memory_order_acquire);
          const uint64_t blocks =
              ended ? (endBlock > read ? endBlock - read : 0) : TShared::Blocks / 2;
          wait = std::max<std::chrono::microseconds>(TShared::PlayTime(blocks, s->SampleRate), 2ms);
        }
        s->Wake.wait_for(lock, wait, [&] { return s->Quit || s->Commands.load() != seen; });
      }
      if (s->Quit) break;
      seen = s->Commands.load();
      if (s->Session != session) {
        session = s->Session;
        tune = std::move(s->Tune);
        length = s->Length;
        ended = reported = false;
      }
    }
    // Lines for the log, none once the player has gone (the thread may outlive it).
    auto say = [&](const std::string& line) {
      bool quit = false;
      {
        std::lock_guard lock(s->Lock);
        quit = s->Quit;
      }
      if (!quit) LogOnce(line);
    };
    if (tune) {
      if (!synth && !noSynth) {
        try {
          synth = std::make_unique<TTuneSynth>(s->SampleRate);
        } catch (const Exception& e) {
          noSynth = true;
          say(std::string("ondaris: the tune cannot be played: ") + e.what());
        }
      }
      if (synth) {
        try {
          synth->Start(std::move(tune));
        } catch (const Exception& e) {
          say(std::string("ondaris: the tune cannot be played: ") + e.what());
          synth->Stop();
        }
      }
    } else if (session == 0 && synth && synth->Playing()) {
      synth->Stop();
    }
    if (!synth || !synth->Playing() || reported) continue;

    // Into the ring while there is room; a new command stops the rendering.
    full = false;
    while (!ended && s->Commands.load() == seen) {
      const uint64_t written = s->Written.load(std::memory_order_relaxed);
      if (written - s->Read.load(std::memory_order_acquire) >= TShared::Blocks) {
        full = true;
        break;
      }
      TShared::TBlock& block = s->Ring[written % TShared::Blocks];
      const int n = synth->Render(block.Samples.data(), TShared::BlockFrames);
      std::fill(block.Samples.begin() + 2 * n, block.Samples.end(), int16_t{0});
      block.Session = session;
      if (n > 0) s->Written.store(written + 1, std::memory_order_release);
      if (synth->Ended()) {
        ended = true;
        endBlock = s->Written.load(std::memory_order_relaxed);
      }
    }
    // The position, and the end once the device has played it (or passed over it).
    const bool heard = ended && s->Read.load(std::memory_order_acquire) >= endBlock;
    const TTuneSequencer& sequencer = *synth->Sequencer();
    if (sequencer.Dropped() > 0 && !dropsSaid) {
      dropsSaid = true;
      char at[32];
      std::snprintf(at, sizeof at, "%.2f",
                    static_cast<double>(sequencer.FirstDropFrame()) / s->SampleRate);
      say(std::string("ondaris: the tune asks for more at once than can be played in time (at ") +
          at + " s); what cannot be played is dropped");
    }
    std::lock_guard lock(s->Lock);
    if (s->Session != session || s->Quit) continue;
    s->TickSession = session;
    s->Tick = heard ? length : std::min(sequencer.Tick(), length - 1);
    if (heard) {
      reported = true;
      s->Completion.Post();
    }
  }
  synth.reset();
  std::lock_guard lock(s->Lock);
  s->HasExited = true;
  s->Exited.notify_all();
}

TMediaPlayer::TMediaPlayer() : FShared(std::make_shared<TShared>()) {}

TMediaPlayer::~TMediaPlayer() {
  if (FDevice) SDL_CloseAudioDevice(FDevice); // waits for a running callback: it only copies
  if (!FThread.joinable()) return;
  std::unique_lock lock(FShared->Lock);
  FShared->Quit = true;
  FShared->Commands.fetch_add(1);
  FShared->Wake.notify_all();
  // The thread ends within a block, but the sound font's loading cannot be broken off: a
  // thread still loading is left to end by itself (it holds its share of what it uses and
  // posts nothing after the quit).
  const bool exited = FShared->Exited.wait_for(lock, 50ms, [&] { return FShared->HasExited; });
  lock.unlock();
  if (exited)
    FThread.join();
  else
    FThread.detach();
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
  want.userdata = FShared.get();
  FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!FDevice) throw Exception(std::string("no sound device: ") + SDL_GetError());
  FSampleRate = have.freq;
  SDL_PauseAudioDevice(FDevice, 0);
}

void TMediaPlayer::ReadTune() {
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0) throw Exception("no tune " + FileName);
  const auto modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                        static_cast<uint64_t>(st.st_mtim.tv_nsec);
  if (FTune.Bytes && FTune.Name == FileName && FTune.Device == st.st_dev &&
      FTune.Inode == st.st_ino && FTune.Size == static_cast<uint64_t>(st.st_size) &&
      FTune.Modified == modified)
    return;
  FTune = TTuneFile{};
  auto bytes = std::make_shared<const std::string>(ReadWholeFile(FileName));
  const int64_t length = MidiLength(*bytes);
  if (length <= 0) throw Exception("not a MIDI file: " + FileName);
  FTune = TTuneFile{FileName,
                    static_cast<uint64_t>(st.st_dev),
                    static_cast<uint64_t>(st.st_ino),
                    static_cast<uint64_t>(st.st_size),
                    modified,
                    std::move(bytes),
                    length};
}

void TMediaPlayer::Command(uint32_t session, std::shared_ptr<const std::string> tune) {
  std::lock_guard lock(FShared->Lock);
  FShared->Session = session;
  FShared->Tune = std::move(tune);
  FShared->Length = FLength;
  FShared->TickSession = session;
  FShared->Tick = 0;
  FShared->Commands.fetch_add(1);
  FShared->Wake.notify_all();
}

void TMediaPlayer::Open() {
  Close();
  if (!FileExists(FileName)) throw Exception("no tune " + FileName);
  const std::string soundFont = SoundFontFileName();
  if (!SoundFontUsable(soundFont)) throw Exception("no sound font " + soundFont);
  ReadTune();
  RegisterEvent();
  OpenDevice();
  if (!FThread.joinable()) {
    FShared->SampleRate = FSampleRate;
    FShared->Completion = FEvent.Poster();
    FThread = std::thread(&TMediaPlayer::SynthesiserThread, FShared);
  }
  FSession = FSession == UINT32_MAX ? 1 : FSession + 1;
  FLength = FTune.Length;
  FShared->Heard.store(FSession);
  Command(FSession, FTune.Bytes);
  FOpen = true;
  if (Notify) {
    Notify = false;
    Report();
  }
}

void TMediaPlayer::Play() {
  if (!FOpen) throw Exception("the player is not open");
  FShared->Playing.store(true);
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Commands.fetch_add(1);
    FShared->Wake.notify_all();
  }
  Notify = false;
}

void TMediaPlayer::Stop() {
  if (!FOpen) return;
  FShared->Playing.store(false);
  if (Notify) {
    Notify = false;
    Report();
  }
}

void TMediaPlayer::Close() {
  if (!FOpen) return;
  FOpen = false;
  FShared->Playing.store(false);
  FShared->Heard.store(0);
  Command(0, nullptr);
}

int64_t TMediaPlayer::Position() const {
  if (!FOpen) return 0;
  std::lock_guard lock(FShared->Lock);
  return FShared->TickSession == FSession ? FShared->Tick : 0;
}

int64_t TMediaPlayer::Length() const {
  return FOpen ? FLength : 0;
}

} // namespace od
