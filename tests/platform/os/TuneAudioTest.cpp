// The tune for the web: an .m4a that FFmpeg's own tools read as AAC-LC stereo, one pass of the
// tune long, with sound in it.
#include "TuneAudio.h"

#include "Errors.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace od;

namespace {

// ffprobe's entries of the file's streams and format, as key=value lines.
std::map<std::string, std::string> Probe(const std::string& file) {
  const odtest::TProcessResult r = odtest::RunProcess(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries",
       "stream=codec_name,profile,sample_rate,channels,codec_type:format=duration,format_name",
       "-of", "default=noprint_wrappers=1", file});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, std::string> entries;
  std::istringstream lines(r.Out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

// The file decoded by ffmpeg into 16-bit stereo at 48 kHz: its length in seconds and the
// loudness of its samples (root mean square, 0..32767).
void Decode(const std::string& file, const std::string& raw, double& seconds, double& rms) {
  const odtest::TProcessResult r =
      odtest::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file, "-f", "s16le", "-ac",
                          "2", "-ar", "48000", raw});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string pcm = odtest::ReadFile(raw);
  const std::size_t count = pcm.size() / 2;
  seconds = static_cast<double>(count) / 2 / 48000;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                        static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
    sum += static_cast<double>(v) * v;
  }
  rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

} // namespace

TEST(TuneAudio, IsOnePassOfTheTuneAsAacLcInMp4) {
  struct TCase {
    std::vector<int> Notes;
    int Ticks;      // each note's, at 480 a beat and 120 beats a minute
    double Seconds; // the tune's length
  };
  const TCase cases[] = {
      {{60, 64, 67}, 480, 1.5},
      {{48, 52, 55, 60, 64, 67, 72, 76}, 1440, 12.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Seconds << " s");
    odtest::TTempDir dir;
    double seconds = 0;
    const std::vector<uint8_t> m4a =
        EncodeTuneAudio(Bytes(odtest::MidiNotes(c.Notes, c.Ticks)), {}, 96000, &seconds);
    EXPECT_NEAR(seconds, c.Seconds, 0.01);
    odtest::WriteFile(dir / "tune.m4a", std::string(m4a.begin(), m4a.end()));
    std::map<std::string, std::string> probe = Probe(dir / "tune.m4a");
    EXPECT_EQ(probe["codec_type"], "audio"); // one stream, no picture
    EXPECT_EQ(probe["codec_name"], "aac");
    EXPECT_EQ(probe["profile"], "LC");
    EXPECT_EQ(probe["sample_rate"], "48000");
    EXPECT_EQ(probe["channels"], "2");
    EXPECT_NE(probe["format_name"].find("mp4"), std::string::npos) << probe["format_name"];
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), c.Seconds, 0.1);
    // Within a little of the bit rate (the container and the encoder's first frames aside).
    EXPECT_LT(static_cast<double>(m4a.size()), 96000 / 8 * c.Seconds * 1.25 + 4096);
    double decoded = 0, rms = 0;
    Decode(dir / "tune.m4a", dir / "tune.raw", decoded, rms);
    EXPECT_NEAR(decoded, c.Seconds, 0.1);
    EXPECT_GT(rms, 300) << "the notes are heard";
  }
}

TEST(TuneAudio, RefusesWhatItCannotPlay) {
  const std::vector<uint8_t> tune = Bytes(odtest::MidiNotes({60}, 480));
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { EncodeTuneAudio(Bytes("MThd but no more")); }),
            "the tune is no MIDI file");
  EXPECT_EQ(message([&] { EncodeTuneAudio(tune, "/nonexistent/font.sf2"); }),
            "no sound font /nonexistent/font.sf2");
  // A tune of one note held for 2 000 beats at 120 a minute: over the longest pass.
  EXPECT_EQ(message([] { EncodeTuneAudio(Bytes(odtest::MidiNotes({60}, 480 * 1400))); }),
            "the tune plays for longer than 10 minutes");
}
