/*
 * Reads each track of a MIDI file one event ahead and merges the tracks by time through a heap of
 * track numbers. Step takes the front track's event, turns its tick into a frame with DueFrame,
 * sends, drops or skips it, and has Advance read that track's next event and put the track back in
 * order. Tempo events move the anchor that DueFrame counts from, so events have to be handled in
 * tick order. FindTuneBursts runs the same steps without sound, with SkipIdleSteps jumping the
 * gaps. MidiLength walks the bytes by itself and shares no state with the sequencer.
 */
#include "TuneSequencer.h"

#include "Errors.h"

#include <algorithm>
#include <cmath>

namespace od {

namespace {

// The caller makes sure that the bytes lie within b. The cast to uint8_t keeps a byte of 80 or
// more from spreading its sign: 01 E0 gives 480.
uint32_t BigEndian(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A variable-length number of at most four bytes; false when the bytes end first.
bool ReadNumber(const std::string& b, std::size_t& at, std::size_t end, uint32_t& value) {
  // Seven bits a byte, highest first, and a set top bit announces another byte: 83 60 gives 3 *
  // 128 + 96 = 480.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const auto c = static_cast<uint8_t>(b[at++]);
    value = value << 7 | (c & 0x7F);
    if (!(c & 0x80)) return true;
  }
  return true;
}

// More tracks than a file's header can count are not read.
constexpr std::size_t MostTracks = 65535;

} // namespace

int64_t MidiLength(const std::string& b) {
  if (b.size() < 14 || b.compare(0, 4, "MThd") != 0) return 0;
  std::size_t pos = 8 + BigEndian(b, 4, 4);
  int64_t longest = 0;
  while (pos + 8 <= b.size()) {
    const uint32_t length = BigEndian(b, pos + 4, 4);
    const bool track = b.compare(pos, 4, "MTrk") == 0;
    std::size_t p = pos + 8, end = std::min<std::size_t>(b.size(), pos + 8 + length);
    // The next chunk is found from this one's length, not from where its events stop, so a damaged
    // track does not hide those after it.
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
        // Running status does not outlast this event: a data byte coming next ends the track.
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

TTuneSequencer::TTuneSequencer(const std::string& tune, int sampleRate)
    : FTune(tune), FSampleRate(sampleRate),
      FLateFrames(int64_t{sampleRate} * LateMilliseconds / 1000),
      FShortestFrames(int64_t{sampleRate} * ShortestPassMilliseconds / 1000) {
  const std::string& b = FTune;
  if (b.size() < 14 || b.compare(0, 4, "MThd") != 0) throw Exception("the tune is no MIDI file");
  const uint32_t headerSize = BigEndian(b, 4, 4);
  // The subtraction cannot wrap, as b holds at least 14 bytes here.
  if (headerSize < 6 || headerSize > b.size() - 8)
    throw Exception("the tune's MIDI header is cut short");
  const uint32_t division = BigEndian(b, 12, 2);
  if (division & 0x8000) {
    // Frames a second (a negative byte; 29 stands for 29.97) and ticks a frame.
    const int fps = -static_cast<int8_t>(division >> 8),
              perFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || perFrame == 0) throw Exception("the tune's MIDI header gives no time unit");
    FFrames = true;
    // With the division E7 28, which is -25 and 40, a second has 25 * 40 = 1000 ticks, so at 44100
    // Hz a tick lasts 44.1 sample frames.
    FFramesPerTick = sampleRate / ((fps == 29 ? 29.97 : fps) * perFrame);
  } else {
    if (division == 0) throw Exception("the tune's MIDI header gives 0 ticks per beat");
    FDivision = division;
    // 120 beats a minute holds until the tune sets a tempo. FDivision must be set first, since
    // SetTempo divides by it.
    SetTempo(0, 500000);
  }
  for (std::size_t pos = 8 + headerSize; pos + 8 <= b.size() && FTracks.size() < MostTracks;) {
    const std::size_t start = pos + 8,
                      end = std::min<std::size_t>(b.size(), start + BigEndian(b, pos + 4, 4));
    const bool track = b.compare(pos, 4, "MTrk") == 0;
    pos = end;
    if (!track) continue;
    TTrack t;
    t.Pos = start;
    t.End = end;
    if (!ReadEvent(t)) continue; // a track without events
    FTracks.push_back(t);
  }
  FHeap.reserve(FTracks.size());
  for (uint32_t i = 0; i < FTracks.size(); ++i) {
    FHeap.push_back(i);
    // The arguments are swapped because the standard heap keeps the largest element in front, and
    // here the earliest track belongs there.
    std::push_heap(FHeap.begin(), FHeap.end(),
                   [this](uint32_t x, uint32_t y) { return Earlier(y, x); });
  }
}

// At the same tick the lower track number goes first, so a program change in track 0 comes before
// a note in track 1, whatever the heap's layout.
bool TTuneSequencer::Earlier(uint32_t a, uint32_t b) const {
  const int64_t x = FTracks[a].Tick, y = FTracks[b].Tick;
  return x < y || (x == y && a < b);
}

// On false, t may be half filled, so both callers leave such a track out of the heap.
bool TTuneSequencer::ReadEvent(TTrack& t) {
  const std::string& b = FTune;
  uint32_t delta = 0;
  if (!ReadNumber(b, t.Pos, t.End, delta) || t.Pos >= t.End) return false;
  t.Tick += delta;
  const auto c = static_cast<uint8_t>(b[t.Pos]);
  if (c & 0x80) {
    t.Status = c;
    ++t.Pos;
  } else if (t.RunningStatus != 0) {
    t.Status = t.RunningStatus;
  } else {
    return false; // data without a status byte
  }
  uint32_t size = 0;
  if (t.Status == 0xFF) {
    if (t.Pos >= t.End) return false;
    t.MetaType = static_cast<uint8_t>(b[t.Pos++]);
    if (!ReadNumber(b, t.Pos, t.End, size) || size > t.End - t.Pos) return false;
    t.RunningStatus = 0;
  } else if (t.Status == 0xF0 || t.Status == 0xF7) {
    if (!ReadNumber(b, t.Pos, t.End, size) || size > t.End - t.Pos) return false;
    t.RunningStatus = 0;
  } else if (t.Status > 0xF0) {
    return false; // no place in a file
  } else {
    const uint8_t kind = t.Status & 0xF0;
    size = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    if (size > t.End - t.Pos) return false;
    t.Data1 = static_cast<uint8_t>(b[t.Pos] & 0x7F);
    t.Data2 = size == 2 ? static_cast<uint8_t>(b[t.Pos + 1] & 0x7F) : 0;
    // Channel messages alone leave a status for later events: after 90 3C 64, the bytes 10 3E 64
    // are a delta of 16 ticks and another note on channel 0.
    t.RunningStatus = t.Status;
  }
  t.Payload = t.Pos;
  t.PayloadSize = size;
  t.Next = t.Pos + size;
  return true;
}

void TTuneSequencer::Advance() {
  auto later = [this](uint32_t x, uint32_t y) { return Earlier(y, x); };
  // This moves the front track to the back of FHeap, outside the heap order, where its Tick may
  // change; it is then pushed in again or removed.
  std::pop_heap(FHeap.begin(), FHeap.end(), later);
  TTrack& t = FTracks[FHeap.back()];
  // Settled before ReadEvent overwrites Status and MetaType.
  const bool endOfTrack = t.Status == 0xFF && t.MetaType == 0x2F;
  t.Pos = t.Next;
  if (!endOfTrack && ReadEvent(t))
    std::push_heap(FHeap.begin(), FHeap.end(), later);
  else
    FHeap.pop_back();
}

// At 480 ticks a beat, 120 beats a minute and 44100 Hz, a tick lasts 45.9375 frames, so tick 960
// is due at frame 44100 when the anchor is at 0.
double TTuneSequencer::DueFrame(int64_t tick) const {
  return FAnchorFrame + static_cast<double>(tick - FAnchorTick) * FFramesPerTick;
}

void TTuneSequencer::SetTempo(int64_t tick, uint32_t microsecondsPerBeat) {
  if (FFrames) return;
  // The old tempo has to carry the time up to this tick before the anchor's tick and the tempo
  // change; otherwise the time already played would be measured at the new tempo.
  FAnchorFrame = DueFrame(tick);
  FAnchorTick = tick;
  FFramesPerTick = static_cast<double>(microsecondsPerBeat) * FSampleRate / (1e6 * FDivision);
}

int64_t TTuneSequencer::Tick() const {
  if (FEnded) return FLastTick;
  // Never past the next event: that is where the tune has got to.
  const int64_t next = FHeap.empty() ? FLastTick : FTracks[FHeap.front()].Tick;
  // A tempo of 0 microseconds a beat gives ticks no length, and the division below would be by
  // zero.
  if (FFramesPerTick <= 0) return std::max<int64_t>(FAnchorTick, 0);
  const double played = (static_cast<double>(FFrame) - FAnchorFrame) / FFramesPerTick;
  if (!(played < static_cast<double>(next - FAnchorTick))) return next;
  return FAnchorTick + static_cast<int64_t>(std::max(0.0, played));
}

void TTuneSequencer::Step(TTuneSink& sink) {
  if (FEnded) return;
  const int64_t start = FFrame, end = FFrame + StepFrames;
  int sent = 0;
  for (int reads = 0; reads < ReadsPerStep && !FHeap.empty(); ++reads) {
    TTrack& t = FTracks[FHeap.front()];
    const double due = DueFrame(t.Tick);
    // The end is exclusive: an event due at frame 64 belongs to the second step, not the first.
    if (due >= static_cast<double>(end)) break;
    const int channel = t.Status & 0x0F, kind = t.Status & 0xF0;
    // The order of these tests matters: tempo changes and releases come before the tests for
    // lateness and for a full step, so they are not dropped as late and do not count towards
    // EventsPerStep.
    if (t.Status == 0xFF) {
      if (t.MetaType == 0x51 && t.PayloadSize == 3)
        SetTempo(t.Tick, BigEndian(FTune, t.Payload, 3));
    } else if (t.Status == 0xF7) {
      // An escape: bytes for a device, not for the synthesiser.
    } else if (kind == 0x80 || (kind == 0x90 && t.Data2 == 0)) {
      // The bit is set only when a note on was sent, so the release of a dropped note goes unsent
      // unless its key sounds from an earlier one.
      if (FSounding[channel].test(t.Data1)) {
        FSounding[channel].reset(t.Data1);
        sink.NoteOff(channel, t.Data1);
      }
    } else if (due < static_cast<double>(start - FLateFrames)) {
      // At 44100 Hz the allowance is 2205 frames: the step that starts at frame 6400 drops what
      // was due before 4195.
      if (FDropped++ == 0) FFirstDropFrame = start;
    } else if (sent == EventsPerStep) {
      // Leaving before Advance keeps this event in front, where the next step tests its lateness
      // anew.
      break; // the rest waits for the next step
    } else {
      ++sent;
      switch (kind) {
      case 0x90:
        sink.NoteOn(channel, t.Data1, t.Data2);
        FSounding[channel].set(t.Data1);
        break;
      case 0xA0:
        sink.KeyPressure(channel, t.Data1, t.Data2);
        break;
      case 0xB0:
        sink.Controller(channel, t.Data1, t.Data2);
        break;
      case 0xC0:
        sink.Program(channel, t.Data1);
        break;
      case 0xD0:
        sink.ChannelPressure(channel, t.Data1);
        break;
      case 0xE0:
        // The low seven bits come first: 00 40 gives 64 << 7 = 8192, the wheel's centre.
        sink.PitchBend(channel, t.Data1 | t.Data2 << 7);
        break;
      default: { // F0: a system-exclusive message, without its closing F7
        std::size_t size = t.PayloadSize;
        const auto* data = reinterpret_cast<const uint8_t*>(FTune.data() + t.Payload);
        if (size > 0 && data[size - 1] == 0xF7) --size;
        if (size > 0) sink.SystemExclusive(data, size);
      }
      }
    }
    // Dropped and skipped events count here too, so they still move the tune's position and its
    // end. This must precede Advance, which overwrites t.
    FLastTick = std::max(FLastTick, t.Tick);
    FLastDue = std::max(FLastDue, due);
    Advance();
  }
  // Time moves on even when events were left waiting, which is how they become late.
  FFrame = end;
  if (FHeap.empty() && static_cast<double>(end) >= FLastDue && end >= FShortestFrames)
    FEnded = true;
}

bool TTuneSequencer::SkipIdleSteps() {
  if (FEnded) return true;
  // Far beyond any run; also where the frame count would come near its end.
  constexpr double Farthest = 1e17;
  // With no events left, the target is the step in which Step sets FEnded.
  const double due = FHeap.empty() ? std::max(FLastDue, static_cast<double>(FShortestFrames))
                                   : DueFrame(FTracks[FHeap.front()].Tick);
  // Tested before the cast below, as a double beyond the range of int64_t has no defined
  // conversion.
  if (!(due < Farthest)) return false;
  // Rounded down to a whole step, so that steps fall where playing puts them: an event due at
  // frame 1000 gives 15 * 64 = 960.
  const auto step = static_cast<int64_t>(due) / StepFrames * StepFrames;
  // Only forwards: events left waiting are due behind FFrame, and going back to them would undo
  // their lateness.
  if (step > FFrame) FFrame = step;
  return true;
}

namespace {

// Counts what would be sent, and sends nothing.
struct TNoSink final : TTuneSink {
  void NoteOn(int, int, int) override {}
  void NoteOff(int, int) override {}
  void Controller(int, int, int) override {}
  void Program(int, int) override {}
  void PitchBend(int, int) override {}
  void ChannelPressure(int, int) override {}
  void KeyPressure(int, int, int) override {}
  void SystemExclusive(const uint8_t*, std::size_t) override {}
};

} // namespace

TTuneBursts FindTuneBursts(const std::string& tune) {
  constexpr int Rate = 44100;
  TTuneSequencer sequencer(tune, Rate);
  TNoSink sink;
  // What is dropped depends on the sequencer's own time and not on the sink, so a silent run
  // counts the same drops.
  while (!sequencer.Ended() && sequencer.SkipIdleSteps())
    sequencer.Step(sink);
  TTuneBursts bursts;
  bursts.Dropped = sequencer.Dropped();
  // Without a drop, FirstDropFrame is -1 and no time to report.
  if (bursts.Dropped > 0)
    bursts.FirstDropSeconds = static_cast<double>(sequencer.FirstDropFrame()) / Rate;
  return bursts;
}

} // namespace od
