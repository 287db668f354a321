#include "MediaPlayer.h"
#include "Application.h"
#include "Errors.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace od;

namespace {

class MediaPlayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 120)); // 0.375 s
  }
  // Handles messages until the condition holds.
  bool PumpUntil(const std::function<bool()>& condition, double seconds) {
    return odtest::WaitFor(
        [&] {
          TApplication::Instance().ProcessMessages();
          return condition();
        },
        seconds);
  }
  odtest::TTempDir Dir;
};

} // namespace

TEST(MidiFileLength, CountsTheLongestTrack) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "t.mid", odtest::MidiNotes({60, 62, 64, 65}, 480));
  EXPECT_EQ(MidiFileLength(dir / "t.mid"), 4 * 480);
  odtest::WriteFile(dir / "x.mid", "not midi");
  // Text that is no tune and a missing file both give 0 here, while Open raises for such files.
  EXPECT_EQ(MidiFileLength(dir / "x.mid"), 0);
  EXPECT_EQ(MidiFileLength(dir / "missing.mid"), 0);
}

TEST_F(MediaPlayerTest, ReportsTheEndOfTheTuneOnTheUIThreadAndPlaysAgain) {
  TMediaPlayer player;
  int reports = 0;
  player.OnNotify = [&] { ++reports; };
  player.FileName = Dir / "t.mid";
  player.Notify = true;
  player.Open();
  ASSERT_TRUE(player.IsOpen());
  EXPECT_EQ(player.Length(), 360);
  EXPECT_EQ(player.Position(), 0);
  ASSERT_TRUE(PumpUntil([&] { return reports == 1; }, 10)); // the open's own report
  EXPECT_LT(player.Position(), player.Length());
  player.Play();
  ASSERT_TRUE(PumpUntil([&] { return reports == 2; }, 20))
      << "the end of the tune was not reported";
  EXPECT_GE(player.Position(), player.Length());
  // Restart as the window does: close, open, play; the end comes again.
  player.Close();
  player.Open();
  player.Play();
  ASSERT_TRUE(PumpUntil([&] { return reports == 3; }, 20));
  player.Stop();
  player.Close();
  EXPECT_FALSE(player.IsOpen());
}

TEST_F(MediaPlayerTest, CommandsInAnyOrderNeverFail) {
  TMediaPlayer player;
  // Without an open tune these calls do nothing and the numbers are 0. Only Play raises.
  player.Stop();
  player.Close();
  EXPECT_EQ(player.Position(), 0);
  EXPECT_EQ(player.Length(), 0);
  EXPECT_THROW(player.Play(), Exception);
  player.FileName = Dir / "t.mid";
  player.Open();
  player.Open(); // an open player is reopened
  player.Play();
  player.Play();
  player.Stop();
  player.Play();
  player.Close();
  player.Close();
  player.Stop();
  player.Open();
  player.Play(); // destroyed while playing
}

TEST_F(MediaPlayerTest, MissingTuneFontOrDamagedFileRaises) {
  TMediaPlayer player;
  player.FileName = Dir / "none.mid";
  EXPECT_THROW(player.Open(), Exception);
  // The first four bytes are the right tag, so the damage has to be noticed after them.
  odtest::WriteFile(Dir / "bad.mid", "MThd but no more");
  player.FileName = Dir / "bad.mid";
  EXPECT_THROW(player.Open(), Exception);
  ::setenv("ONDARIS_SOUNDFONT", (Dir / "no.sf2").c_str(), 1);
  // The tune is a good one again, so only the missing sound font can make Open raise.
  player.FileName = Dir / "t.mid";
  EXPECT_THROW(player.Open(), Exception);
  ::unsetenv("ONDARIS_SOUNDFONT");
  EXPECT_FALSE(player.IsOpen());
}

TEST_F(MediaPlayerTest, AFileThatIsNoSoundFontIsRefusedInSilence) {
  odtest::WriteFile(Dir / "words.sf2",
                    "RIFF this is no sound font, only text pretending to be one");
  ::setenv("ONDARIS_SOUNDFONT", (Dir / "words.sf2").c_str(), 1);
  TMediaPlayer player;
  player.FileName = Dir / "t.mid";
  std::string err;
  {
    odtest::TCaptureStderr capture;
    EXPECT_THROW(player.Open(), Exception);
    err = capture.Text();
  }
  ::unsetenv("ONDARIS_SOUNDFONT");
  EXPECT_FALSE(player.IsOpen());
  EXPECT_EQ(err, "");
}

// A player destroyed while its completion report waits in the queue: the report finds no
// handler and runs nothing (before, it called into the freed player).
TEST_F(MediaPlayerTest, APlayerGoneWithItsReportQueuedRunsNoCallback) {
  int reports = 0;
  {
    TMediaPlayer player;
    player.OnNotify = [&] { ++reports; };
    player.FileName = Dir / "t.mid";
    player.Notify = true;
    player.Open(); // queues the open's report
  }
  // The report is handled only now, after the player is gone. The counter lives outside the block,
  // so a wrong call would still be counted.
  TApplication::Instance().ProcessMessages();
  EXPECT_EQ(reports, 0);
  // Event types stay usable: a live registration still hears its own events.
  int heard = 0;
  TEventHandle live = TApplication::Instance().RegisterEvent([&] { ++heard; });
  // Adding 100 makes a call to the dropped handler stand out from the single 1 expected.
  TEventHandle gone = TApplication::Instance().RegisterEvent([&] { heard += 100; });
  live.Post();
  gone.Post();
  // The registration ends after its event was posted, so the event is still in the queue without a
  // handler.
  gone = TEventHandle();
  ASSERT_TRUE(PumpUntil([&] { return heard > 0; }, 10));
  // PumpUntil stops at the first call heard, so one more round gives the dropped event its chance
  // to show.
  TApplication::Instance().ProcessMessages();
  EXPECT_EQ(heard, 1);
}

namespace {

// 200 000 note-ons at tick 0, then half a second: more than a synthesiser plays in real time.
std::string BurstTune() {
  std::string track("\x00\x90\x3C\x64", 4);
  for (int i = 1; i < 200000; ++i)
    track += std::string{'\0', static_cast<char>(20 + i % 100), '\x64'};
  track += std::string("\x83\x60\x80\x3C\x00\x00\xFF\x2F\x00", 9);
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return "MThd" + be(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" +
         be(static_cast<uint32_t>(track.size())) + track;
}

using TClock = std::chrono::steady_clock;

double MillisecondsOf(const std::function<void()>& f) {
  const auto start = TClock::now();
  f();
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

} // namespace

// While a burst plays, no call of the player waits for the synthesiser or the sound device
// (before, each waited for the burst's seconds); the tune still ends and is reported, and a
// player goes at once, even while its thread loads the sound font.
TEST_F(MediaPlayerTest, ABurstNeverHoldsTheCallerAndTheTuneStillEnds) {
  odtest::WriteFile(Dir / "burst.mid", BurstTune());
  double slowest = 0;
  auto timed = [&](const std::function<void()>& f) {
    slowest = std::max(slowest, MillisecondsOf(f));
  };
  {
    TMediaPlayer player;
    int reports = 0;
    player.OnNotify = [&] { ++reports; };
    player.FileName = Dir / "burst.mid";
    timed([&] { player.Open(); });
    timed([&] { player.Play(); });
    const auto until = TClock::now() + std::chrono::milliseconds(1500);
    while (TClock::now() < until) {
      timed([&] { (void)player.Position(); });
      timed([&] { (void)player.Length(); });
      timed([&] { TApplication::Instance().ProcessMessages(); });
    }
    timed([&] { player.Stop(); });
    timed([&] { player.Play(); });
    ASSERT_TRUE(PumpUntil([&] { return reports >= 1; }, 20))
        << "the end of the tune was not reported";
    EXPECT_GE(player.Position(), player.Length());
    timed([&] { player.Close(); });
  }
  EXPECT_LT(slowest, 50) << "a call waited for the tune";
  const double gone = MillisecondsOf([&] {
    TMediaPlayer loading;
    loading.FileName = Dir / "burst.mid";
    loading.Open();
    loading.Play();
  });
  EXPECT_LT(gone, 250) << "the player waited for its sound font";
}
