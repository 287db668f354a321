// The events of a Standard MIDI File in time order, handed to a synthesiser step by step with
// a bounded amount of work per step: what a tune asks for at one moment beyond what can be
// played in time is played late, then dropped.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace od {

// The length of a Standard MIDI File in ticks (the end of its longest track); 0 for bytes
// that are no MIDI file.
int64_t MidiLength(const std::string& bytes);

// What the sequencer sends on: channel messages (channels 0 to 15, data 0 to 127, pitch bends
// 0 to 16383) and system-exclusive messages (without their F0 and F7 bytes).
class TTuneSink {
public:
  virtual ~TTuneSink() = default;
  virtual void NoteOn(int channel, int key, int velocity) = 0;
  virtual void NoteOff(int channel, int key) = 0;
  virtual void Controller(int channel, int number, int value) = 0;
  virtual void Program(int channel, int program) = 0;
  virtual void PitchBend(int channel, int value) = 0;
  virtual void ChannelPressure(int channel, int value) = 0;
  virtual void KeyPressure(int channel, int key, int value) = 0;
  virtual void SystemExclusive(const uint8_t* data, std::size_t size) = 0;
};

// Plays the tracks of a tune together, from its start, in steps of StepFrames frames at the
// sample rate. Each step sends the events due by its end, at most EventsPerStep of them; the
// rest wait for the next step, and an event that has waited longer than LateMilliseconds is
// dropped. The release of a sounding note is never dropped nor held back (there are at most
// as many as notes were started), and a release of a note that does not sound costs nothing.
// At most ReadsPerStep events are read in a step, whatever they are, so that tempo changes and
// dropped events cost a bounded time too. A damaged track ends where it is damaged.
class TTuneSequencer {
public:
  static constexpr int StepFrames = 64;
  static constexpr int EventsPerStep = 32;
  static constexpr int ReadsPerStep = 16384;
  static constexpr int LateMilliseconds = 50;
  // A pass of a tune lasts at least this long, however short its events make it.
  static constexpr int ShortestPassMilliseconds = 250;

  // Reads the header and finds the tracks; throws Exception when the bytes are no Standard
  // MIDI File. The bytes are kept by reference: they must outlive the sequencer.
  TTuneSequencer(const std::string& tune, int sampleRate);
  TTuneSequencer(std::string&& tune, int sampleRate) = delete;

  // Sends what is due in the next step; nothing once the tune has ended.
  void Step(TTuneSink& sink);
  // Passes over the steps before the next one that has something to do (for a look at the
  // whole tune without playing it); false when that step is beyond any time a tune plays.
  bool SkipIdleSteps();
  bool Ended() const { return FEnded; }
  // Frames played so far (StepFrames for every step).
  int64_t Frame() const { return FFrame; }
  // The tune's position: the tick of the time played, never past an event not yet read; the
  // last tick once the tune has ended.
  int64_t Tick() const;
  // Events dropped because they were too late, and the frame of the step that dropped the first
  // (-1 while none was).
  int64_t Dropped() const { return FDropped; }
  int64_t FirstDropFrame() const { return FFirstDropFrame; }

private:
  struct TTrack {
    std::size_t Pos = 0, End = 0; // the next event's first byte after its delta time; the end
    int64_t Tick = 0;             // of the next event
    uint8_t RunningStatus = 0;
    // The next event, read ahead: its status, data bytes, or the place of its payload.
    uint8_t Status = 0, Data1 = 0, Data2 = 0, MetaType = 0;
    std::size_t Payload = 0, PayloadSize = 0, Next = 0;
  };
  // Reads the next event of a track (its delta time and body); false at the track's end or
  // where it is damaged.
  bool ReadEvent(TTrack& track);
  void Advance(); // the front track's event is done: the next of that track, or the track ends
  double DueFrame(int64_t tick) const;
  void SetTempo(int64_t tick, uint32_t microsecondsPerBeat);
  bool Earlier(uint32_t a, uint32_t b) const;

  const std::string& FTune;
  int FSampleRate;
  uint32_t FDivision = 480;
  bool FFrames = false; // the division counts SMPTE frames, and tempo changes do not count
  std::vector<TTrack> FTracks;
  std::vector<uint32_t> FHeap; // tracks with events left, earliest first (a binary heap)
  int64_t FAnchorTick = 0;
  double FAnchorFrame = 0, FFramesPerTick = 0;
  int64_t FFrame = 0;
  int64_t FLastTick = 0;
  double FLastDue = 0;
  int64_t FLateFrames, FShortestFrames;
  bool FEnded = false;
  int64_t FDropped = 0, FFirstDropFrame = -1;
  std::array<std::bitset<128>, 16> FSounding;
};

// What one pass of a tune drops, as the saver plays it at 44.1 kHz: how many events, and when
// the first went (in seconds from the start). The tune's time is passed over where it has
// nothing to do, so the look costs what its events cost.
struct TTuneBursts {
  int64_t Dropped = 0;
  double FirstDropSeconds = 0;
};
// Throws Exception when the bytes are no Standard MIDI File.
TTuneBursts FindTuneBursts(const std::string& tune);

} // namespace od
