// A MIDI player: a thread of its own feeds the synthesiser's sound into a ring that the sound
// device only copies from; the end of the tune is reported to the user-interface thread as an
// event. No call of the player waits for the sound device or for the synthesiser.
#pragma once

#include "Application.h"
#include "TuneSynth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace od {

// The length of a Standard MIDI File in ticks (the end of its longest track); 0 for a file
// that is no MIDI file.
int64_t MidiFileLength(const std::string& fileName);

class TMediaPlayer {
public:
  TMediaPlayer();
  ~TMediaPlayer();
  TMediaPlayer(const TMediaPlayer&) = delete;
  TMediaPlayer& operator=(const TMediaPlayer&) = delete;

  std::string FileName;
  // Runs on the user-interface thread for every completion report.
  std::function<void()> OnNotify;
  // The next command reports its completion (a play always reports when the tune ends).
  bool Notify = false;

  // Opens the sound device and the tune; throws when there is no device, no sound font or
  // no readable tune. The sound font is loaded on the player's thread (a font that fails to
  // load there leaves the player silent, with a line in the log).
  void Open();
  void Play();
  void Stop();
  void Close();
  bool IsOpen() const { return FOpen; }
  // In ticks of the tune: how far it has been played (the sound a little ahead of what is
  // heard), and its length.
  int64_t Position() const;
  int64_t Length() const;

private:
  struct TShared;
  static void AudioCallback(void* data, uint8_t* stream, int len);
  static void SynthesiserThread(std::shared_ptr<TShared> shared);
  void OpenDevice();
  void ReadTune();
  void Report();
  void RegisterEvent();
  void Command(uint32_t session, std::shared_ptr<const std::string> tune);
  // Declared first, so it goes last: the synthesiser's thread may post it until it has been
  // told to quit. When it goes, a report still queued runs nothing.
  TEventHandle FEvent;
  // Shared with the synthesiser's thread (which may outlive the player while it loads the
  // sound font) and with the sound device.
  std::shared_ptr<TShared> FShared;
  std::thread FThread;
  uint32_t FDevice = 0; // the sound device, opened once and kept while the player lives
  int FSampleRate = 44100;
  bool FOpen = false;
  uint32_t FSession = 0; // the open tune's number (0: none); a new one at every open
  int64_t FLength = 0;
  // The tune last read and its length, kept while its file stays the same: a tune started
  // again as it ends reads and parses nothing.
  struct TTuneFile {
    std::string Name;
    uint64_t Device = 0, Inode = 0, Size = 0, Modified = 0;
    std::shared_ptr<const std::string> Bytes;
    int64_t Length = 0;
  } FTune;
};

} // namespace od
