// A MIDI player: FluidSynth renders the tune into SDL audio; the end of the tune is reported
// to the user-interface thread as an event.
#pragma once

#include "Application.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace od {

// The sound font: ONDARIS_SOUNDFONT when set, else the system's General MIDI font.
std::string SoundFontFileName();

// The length of a Standard MIDI File in ticks (the end of its longest track); 0 for a file
// that is no MIDI file.
int64_t MidiFileLength(const std::string& fileName);
// The same for the bytes of a file.
int64_t MidiLength(const std::string& bytes);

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
  // no readable tune.
  void Open();
  void Play();
  void Stop();
  void Close();
  bool IsOpen() const;
  // In ticks of the tune.
  int64_t Position() const;
  int64_t Length() const;

private:
  struct TState;
  static void AudioCallback(void* data, uint8_t* stream, int len);
  void OpenDevice();
  void Report();
  void RegisterEvent();
  // Declared first, so it goes last: the device (closed first) may post it until then. When
  // it goes, a report still queued runs nothing.
  TEventHandle FEvent;
  std::unique_ptr<TState> F;
  uint32_t FDevice = 0; // the sound device, opened once and kept while the player lives
  int FSampleRate = 44100;
};

} // namespace od
