#include "TuneSequencer.h"
#include "Errors.h"
#include "System.h"
#include "TuneRender.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace od;

namespace {

constexpr int Rate = 44100;

std::string Number(uint32_t n) {
  std::string b(1, static_cast<char>(n & 0x7F));
  while (n >>= 7)
    b.insert(b.begin(), static_cast<char>((n & 0x7F) | 0x80));
  return b;
}

std::string BigEndian(uint32_t v, int bytes) {
  std::string b;
  for (int i = bytes - 1; i >= 0; --i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return b;
}

std::string Event(uint32_t delta, std::initializer_list<int> bytes) {
  std::string e = Number(delta);
  for (int b : bytes)
    e.push_back(static_cast<char>(b));
  return e;
}

std::string Tempo(uint32_t delta, uint32_t microsecondsPerBeat) {
  return Number(delta) + std::string("\xFF\x51\x03", 3) + BigEndian(microsecondsPerBeat, 3);
}

std::string Track(const std::string& events) {
  return "MTrk" + BigEndian(static_cast<uint32_t>(events.size()), 4) + events;
}

std::string Tune(const std::vector<std::string>& tracks, uint32_t division = 480) {
  std::string t = "MThd" + BigEndian(6, 4) + BigEndian(1, 2) +
                  BigEndian(static_cast<uint32_t>(tracks.size()), 2) + BigEndian(division, 2);
  for (const std::string& track : tracks)
    t += Track(track);
  return t;
}

const std::string EndOfTrack = std::string("\x00\xFF\x2F\x00", 4);

// What the sequencer sent, with the frame of the step that sent it.
struct TSent {
  int64_t Frame;
  std::string What;
  bool operator==(const TSent&) const = default;
};

void PrintTo(const TSent& sent, std::ostream* out) {
  *out << sent.What << " at frame " << sent.Frame;
}

struct TRecorder final : TTuneSink {
  const TTuneSequencer* Sequencer = nullptr;
  std::vector<TSent> Sent;
  int64_t Frame() const { return Sequencer->Frame(); }
  void Add(const std::string& what) { Sent.push_back({Frame(), what}); }
  void NoteOn(int c, int k, int v) override {
    Add("on " + std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(v));
  }
  void NoteOff(int c, int k) override { Add("off " + std::to_string(c) + " " + std::to_string(k)); }
  void Controller(int c, int n, int v) override {
    Add("cc " + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(v));
  }
  void Program(int c, int p) override {
    Add("program " + std::to_string(c) + " " + std::to_string(p));
  }
  void PitchBend(int c, int v) override {
    Add("bend " + std::to_string(c) + " " + std::to_string(v));
  }
  void ChannelPressure(int c, int v) override {
    Add("pressure " + std::to_string(c) + " " + std::to_string(v));
  }
  void KeyPressure(int c, int k, int v) override {
    Add("key pressure " + std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(v));
  }
  void SystemExclusive(const uint8_t* data, std::size_t size) override {
    Add("sysex " + std::string(reinterpret_cast<const char*>(data), size));
  }
};

// Plays the tune to its end (or the steps given); the steps' frames are those at their start.
std::vector<TSent> Play(const std::string& tune, int64_t mostSteps = 1 << 20,
                        int64_t* endFrame = nullptr) {
  TTuneSequencer sequencer(tune, Rate);
  TRecorder recorder;
  recorder.Sequencer = &sequencer;
  for (int64_t i = 0; i < mostSteps && !sequencer.Ended(); ++i)
    sequencer.Step(recorder);
  if (endFrame) *endFrame = sequencer.Frame();
  return recorder.Sent;
}

// The step (its first frame) in which a time falls.
int64_t StepOf(double seconds) {
  return static_cast<int64_t>(seconds * Rate) / TTuneSequencer::StepFrames *
         TTuneSequencer::StepFrames;
}

} // namespace

// Events come at the steps of their time, with the tempo changes of any track and the
// division's own unit; tracks play together in time order; running status, every kind of
// channel message and system-exclusive messages reach the synthesiser.
TEST(TuneSequencer, SendsEveryEventAtItsTime) {
  // 480 ticks a beat: a beat is 0.5 s, then 0.25 s after the tempo change at tick 960.
  const std::string melody = Event(0, {0xC0, 5}) + Event(0, {0x90, 60, 100}) +
                             Event(480, {60, 0}) + // running status: a release
                             Event(480, {0x90, 62, 90}) + Event(480, {0x80, 62, 0}) +
                             Event(0, {0xE1, 0x00, 0x40}) + EndOfTrack;
  const std::string tempo = Tempo(960, 250000) + Event(0, {0xB2, 7, 99}) +
                            Event(240, {0xA3, 64, 1}) + Event(0, {0xD4, 33}) + Number(0) +
                            std::string("\xF0\x03\x7E\x09\xF7", 5) + EndOfTrack;
  int64_t end = 0;
  const std::vector<TSent> sent = Play(Tune({melody, tempo}), 1 << 20, &end);
  const std::vector<TSent> expected = {
      {0, "program 0 5"},
      {0, "on 0 60 100"},
      {StepOf(0.5), "off 0 60"},
      {StepOf(1.0), "on 0 62 90"}, // the first track's events of a tick come first
      {StepOf(1.0), "cc 2 7 99"},
      {StepOf(1.125), "key pressure 3 64 1"},
      {StepOf(1.125), "pressure 4 33"},
      {StepOf(1.125), "sysex \x7E\x09"},
      {StepOf(1.25), "off 0 62"},
      {StepOf(1.25), "bend 1 8192"},
  };
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(end, StepOf(1.25) + TTuneSequencer::StepFrames);

  // SMPTE time: 25 frames a second of 40 ticks, 1000 ticks a second, tempo changes aside.
  const std::string smpte =
      "MThd" + BigEndian(6, 4) + BigEndian(0, 2) + BigEndian(1, 2) + std::string("\xE7\x28", 2) +
      Track(Tempo(0, 100) + Event(0, {0x90, 60, 1}) + Event(500, {0x90, 60, 0}) + EndOfTrack);
  EXPECT_EQ(Play(smpte), (std::vector<TSent>{{0, "on 0 60 1"}, {StepOf(0.5), "off 0 60"}}));
}

// A burst: what the synthesiser cannot take in one step waits for the next, and what has
// waited too long is dropped; every sounding note is still released, and a release of a
// note that does not sound is not sent.
TEST(TuneSequencer, PlaysWhatItCanOfABurstAndDropsTheRest) {
  constexpr int Notes = 20000;
  std::string burst;
  for (int i = 0; i < Notes; ++i)
    burst += Event(0, {0x90 | (i % 16), 20 + i % 100, 64});
  std::string releases;
  for (int i = 0; i < Notes; ++i)
    releases += Event(i == 0 ? 4800 : 0, {0x80 | (i % 16), 20 + i % 100, 0});
  const std::string tune = Tune({burst + releases + EndOfTrack});
  const std::vector<TSent> sent = Play(tune);

  std::map<int64_t, int> perStep;
  std::set<std::string> sounding, started;
  int ons = 0, offs = 0;
  int64_t lastOn = 0;
  for (const TSent& s : sent) {
    if (s.What.rfind("on ", 0) == 0) {
      ++ons;
      ++perStep[s.Frame];
      lastOn = s.Frame;
      sounding.insert(s.What.substr(3, s.What.rfind(' ') - 3));
      started.insert(s.What.substr(3, s.What.rfind(' ') - 3));
    } else {
      ++offs;
      EXPECT_EQ(s.Frame, StepOf(5.0)) << s.What;
      EXPECT_EQ(sounding.erase(s.What.substr(4)), 1u) << "a release of a silent note: " << s.What;
    }
  }
  for (const auto& [frame, count] : perStep)
    EXPECT_LE(count, TTuneSequencer::EventsPerStep) << "at frame " << frame;
  // The burst plays for as long as an event may wait, a step's worth at a time.
  const int64_t lateFrames = int64_t{Rate} * TTuneSequencer::LateMilliseconds / 1000;
  EXPECT_LE(lastOn, lateFrames + TTuneSequencer::StepFrames);
  EXPECT_GE(ons, lateFrames / TTuneSequencer::StepFrames * TTuneSequencer::EventsPerStep);
  EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes were never released";
  EXPECT_EQ(offs, static_cast<int>(started.size())); // each sounding note once

  TTuneSequencer sequencer(tune, Rate);
  TRecorder recorder;
  recorder.Sequencer = &sequencer;
  int64_t steps = 0;
  while (!sequencer.Ended()) {
    sequencer.Step(recorder);
    ++steps;
    // Reading is bounded too: a step goes through at most so many events.
    EXPECT_LE(sequencer.Dropped(), steps * TTuneSequencer::ReadsPerStep);
  }
  EXPECT_EQ(sequencer.Dropped() + ons, Notes);
  EXPECT_GT(sequencer.FirstDropFrame(), lateFrames - TTuneSequencer::StepFrames);
  EXPECT_LE(sequencer.FirstDropFrame(), lateFrames + TTuneSequencer::StepFrames);
}

// The position follows the time played but never passes an event not yet read; the end is
// the last tick, no sooner than the shortest pass. A damaged track plays up to its damage.
TEST(TuneSequencer, PositionEndAndDamagedTracks) {
  const std::string beats =
      Tune({Event(0, {0x90, 60, 1}) + Event(960, {0x80, 60, 0}) + EndOfTrack});
  TTuneSequencer sequencer(beats, Rate);
  TRecorder recorder;
  recorder.Sequencer = &sequencer;
  EXPECT_EQ(sequencer.Tick(), 0);
  while (sequencer.Frame() < Rate / 2)
    sequencer.Step(recorder);
  EXPECT_NEAR(static_cast<double>(sequencer.Tick()), 480, 2); // half a second: a beat
  while (!sequencer.Ended())
    sequencer.Step(recorder);
  EXPECT_EQ(sequencer.Tick(), 960);
  EXPECT_EQ(sequencer.Frame(), StepOf(1.0) + TTuneSequencer::StepFrames);

  // Ten ticks last a quarter of a second all the same.
  int64_t end = 0;
  Play(Tune({Event(10, {0x90, 60, 1}) + EndOfTrack}), 1 << 20, &end);
  EXPECT_GE(end, int64_t{Rate} * TTuneSequencer::ShortestPassMilliseconds / 1000);
  EXPECT_LT(end, int64_t{Rate} * TTuneSequencer::ShortestPassMilliseconds / 1000 +
                     TTuneSequencer::StepFrames);

  struct TDamaged {
    const char* Name;
    std::string Track;
  };
  const TDamaged damaged[] = {
      {"data without a status", Event(0, {0x90, 60, 1}) + Tempo(0, 500000) + Event(0, {0x3C, 1})},
      {"an event cut short", Event(0, {0x90, 60, 1}) + Event(0, {0x90, 61})},
      {"a status with no place in a file", Event(0, {0x90, 60, 1}) + Event(0, {0xF4, 1, 2})},
      {"a meta event past the end", Event(0, {0x90, 60, 1}) + Number(0) + "\xFF\x01\x7F" + "ab"},
      {"a delta time cut short", Event(0, {0x90, 60, 1}) + "\x81"},
  };
  const std::string other = Event(10, {0x91, 70, 2}) + EndOfTrack;
  for (const TDamaged& d : damaged) {
    SCOPED_TRACE(d.Name);
    EXPECT_EQ(Play(Tune({d.Track, other})),
              (std::vector<TSent>{{0, "on 0 60 1"}, {StepOf(10.0 / 960), "on 1 70 2"}}));
  }
  for (const std::string& bad : {std::string("MThd"), std::string("RIFF0000RMIDdata...."),
                                 "MThd" + BigEndian(6, 4) + BigEndian(0, 4) + BigEndian(0, 2)})
    EXPECT_THROW(TTuneSequencer(bad, Rate), Exception);
}

// odpack's look at a whole tune: a plain tune drops nothing, a burst is found with its time,
// and a tune whose events lie ages apart is looked through at once.
TEST(FindTuneBursts, FindsWhatThePlayerDrops) {
  EXPECT_EQ(FindTuneBursts(Tune({Event(0, {0x90, 60, 1}) + Event(480, {0x80, 60, 0}) + EndOfTrack}))
                .Dropped,
            0);
  std::string burst;
  for (int i = 0; i < 5000; ++i)
    burst += Event(i == 0 ? 96000 : 0, {0x90, i % 128, 1}); // 200 beats, 100 s in
  const TTuneBursts found = FindTuneBursts(Tune({burst + EndOfTrack}));
  EXPECT_GT(found.Dropped, 3000);
  EXPECT_NEAR(found.FirstDropSeconds, 100.05, 0.01);

  std::string ages = Tempo(0, 0xFFFFFF);
  for (int i = 0; i < 10000; ++i)
    ages += Event(0x0FFFFFFF, {0x90, 60, 1});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FindTuneBursts(Tune({ages + EndOfTrack}, 1)).Dropped, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// The offline render plays a burst as the player does, in a time bounded by the tune's
// length, and stops when the work is cancelled.
TEST(RenderTune, PlaysABurstInBoundedTimeAndStopsWhenCancelled) {
  std::string burst;
  for (int i = 0; i < 300000; ++i)
    burst += Event(0, {0x90, 20 + i % 100, 100});
  const std::string tune = Tune({burst + Event(480, {0x80, 20, 0}) + EndOfTrack});
  const auto started = std::chrono::steady_clock::now();
  const std::vector<int16_t> sound = RenderTune(tune, 48000, 48000 * 2, 100);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(sound.size(), 48000u * 2 * 2);
  int loudest = 0;
  for (int16_t v : sound)
    loudest = std::max(loudest, std::abs(static_cast<int>(v)));
  EXPECT_GT(loudest, 1000) << "what could be played of the burst is not heard";

  TCancelToken cancelled;
  cancelled.Cancel();
  const TCancelScope scope(&cancelled);
  EXPECT_THROW(RenderTune(tune, 48000, 48000 * 60, 100), ECancelled);
}
