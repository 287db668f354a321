// odpack video: the streams that ffprobe finds, the frames against odpack render, the pages
// on the video's clock, the sound, an interrupted run and what it refuses.
#include "ImageFiles.h"
#include "OdpackTestSupport.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

using odtest::Odpack;

namespace {

// Runs the built odpack binary's video command on the demo's parts and judges the files it writes,
// not its internals. Each test makes a clip in the fixture's own folder, reads its streams with
// ffprobe, decodes single frames with ffmpeg and compares them with odpack render at the same size
// and seed. That comparison works because a seed and a step count fix the picture, so a test must
// give both commands the same seed. Other tests check the messages, the exit codes and which files
// are left after a failure.
class OdpackVideoTest : public odtest::TDemoPartsTest {
protected:
  // The paths are put between single quotes in a shell command by the terminal test, so they must
  // not hold a quote themselves.
  static std::string Project() { return DemoPart("project.odp"); }
  static std::string Tune() { return DemoPart("tune.mid"); }

  // odpack video with its private folder inside Dir.
  odtest::TProcessResult Video(std::vector<std::string> args) {
    // args is a copy, so the caller's list stays as it was. Callers give only what follows the
    // subcommand; the final order is the binary, video, then their arguments.
    args.insert(args.begin(), "video");
    std::vector<std::string> argv{ODPACK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return odtest::RunProcess(argv, odtest::SaverEnv("", Dir / "temp"), 240);
  }

  // ffprobe's value of one entry of a stream (v:0, a:0).
  static std::string Probe(const std::string& file, const std::string& stream,
                           const std::string& entry) {
    // A stream that is not there prints nothing, so the result is an empty string; tests compare
    // with "" to show that a file has no sound. nb_read_frames is filled only when ffprobe counts
    // by decoding, hence -count_frames; for other entries -hide_banner merely takes that place in
    // the list.
    const odtest::TProcessResult r = odtest::RunProcess(
        {"/usr/bin/ffprobe", "-v", "error",
         entry == "nb_read_frames" ? "-count_frames" : "-hide_banner", "-select_streams", stream,
         "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1", file});
    std::string value = r.Out;
    // ffprobe ends its value with a line break, which would make "600\n" differ from the expected
    // "600".
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
      value.pop_back();
    return value;
  }

  // Frame n (from 1) of a video, decoded.
  od::TBitmap Frame(const std::string& video, int n) {
    // The name holds only the frame number, so a second video's frame n replaces the first one's
    // (-y allows it). That works because the picture is loaded before this method returns.
    const std::string png = Dir / ("frame" + std::to_string(n) + ".png");
    // ffmpeg's select filter counts frames from 0, so frame 1 becomes eq(n\,0). The backslash
    // reaches ffmpeg and keeps the comma from being read as the start of another filter.
    const odtest::TProcessResult r =
        odtest::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", video, "-vf",
                            "select=eq(n\\," + std::to_string(n - 1) + ")", "-frames:v", "1", png});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return od::LoadPNG(png);
  }

  // odpack render of the demo's project after n frames at a size.
  od::TBitmap Render(int n, const std::string& size, const std::string& seed) {
    // As with the decoded frames, the name depends on n alone and a later call with the same n
    // writes over the file, whatever its size or seed.
    const std::string png = Dir / ("render" + std::to_string(n) + ".png");
    EXPECT_EQ(Odpack({"render", Project(), "--fit", size, "--frames", std::to_string(n), "--seed",
                      seed, "-q", "-o", png})
                  .ExitCode,
              0);
    return od::LoadPNG(png);
  }

  // The peak signal-to-noise ratio of two pictures of one size, over their colour bytes.
  static double Psnr(const od::TBitmap& a, const od::TBitmap& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x)
        for (int shift : {0, 8, 16}) {
          // Both bytes become double before the subtraction, so a negative difference cannot wrap
          // round. Only the low three bytes of a pixel count; the top one is left out.
          const double d = static_cast<double>((a.Pixel(x, y) >> shift) & 0xFF) -
                           static_cast<double>((b.Pixel(x, y) >> shift) & 0xFF);
          sum += d * d;
        }
    const double mse = sum / (3.0 * a.Width() * a.Height());
    // Equal pictures have no error to divide by and give INFINITY, which the lossless tests use as
    // their mark of exact equality. For scale: every colour byte off by 1 gives a mean square of 1
    // and about 48 dB.
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  }

  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator's order is unspecified and it does not enter subfolders, so a caller expecting
    // more than one name must sort the result.
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename());
    return names;
  }

  // GoogleTest builds a new fixture for every test, so tests may use the same file names without
  // meeting each other's output.
  odtest::TTempDir Dir;
};

TEST_F(OdpackVideoTest, TenSecondsAt720pAreTheRunsFramesWithTheTune) {
  const std::string out = Dir / "demo.mp4";
  const odtest::TProcessResult r = Video({"--project", Project(), "--tune", Tune(), "--size",
                                          "1280x720", "--seconds", "10", "--seed", "7", "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Not a terminal: plain progress lines, the last one of every frame.
  EXPECT_EQ(r.Err.substr(0, 15), "frame 1 of 600,");
  // The line break in front shows that each update is a line of its own; the terminal test expects
  // the opposite.
  EXPECT_NE(r.Err.find("\nframe 600 of 600, "), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos);
  EXPECT_EQ(Probe(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(Probe(out, "v:0", "pix_fmt"), "yuv420p");
  EXPECT_EQ(Probe(out, "v:0", "r_frame_rate"), "60/1");
  EXPECT_EQ(Probe(out, "v:0", "nb_read_frames"), "600");
  EXPECT_EQ(Probe(out, "a:0", "codec_name"), "aac");
  // The tolerance is there because AAC stores sound in whole blocks, so a track need not end
  // exactly on the tenth second.
  EXPECT_NEAR(std::stod(Probe(out, "a:0", "duration")), 10.0, 0.1);
  // The tune is there, not silence: the mean volume of the whole track.
  const odtest::TProcessResult volume = odtest::RunProcess(
      {"/usr/bin/ffmpeg", "-i", out, "-vn", "-af", "volumedetect", "-f", "null", "-"});
  // volumedetect reports on standard error, hence volume.Err. The label is 13 characters long, so
  // at + 13 is the start of the number, and stod stops at the unit after it.
  const std::size_t at = volume.Err.find("mean_volume: ");
  ASSERT_NE(at, std::string::npos) << volume.Err;
  EXPECT_GT(std::stod(volume.Err.substr(at + 13)), -40.0);
  // First, middle and last frame: a video that slipped by even a few steps would drift from the
  // render in the later ones.
  for (int n : {1, 300, 600}) {
    SCOPED_TRACE(n);
    // H.264 at the default quality loses a little, so the frames can only be close. 38 dB is a
    // mean square error of about 10, or some 3 levels of 255 per colour byte.
    EXPECT_GT(Psnr(Frame(out, n), Render(n, "1280x720", "7")), 38.0);
  }
}

TEST_F(OdpackVideoTest, LosslessFramesAreTheRendersExactly) {
  const std::string out = Dir / "lossless.mp4";
  ASSERT_EQ(Video({"--project", Project(), "--size", "320x180", "--seconds", "2", "--seed", "3",
                   "--crf", "0", "-q", "-o", out})
                .ExitCode,
            0);
  // Two seconds at 60 frames per second make 120 frames, so the last case is the end of the clip;
  // 1 and 2 would reveal a shift by one step.
  for (int n : {1, 2, 120}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Psnr(Frame(out, n), Render(n, "320x180", "3")), INFINITY);
  }
}

TEST_F(OdpackVideoTest, FewerFramesPerSecondKeepTheWaterAtItsPace) {
  const std::string out = Dir / "thirty.mp4";
  ASSERT_EQ(Video({"--project", Project(), "--size", "320x180", "--seconds", "1", "--fps", "30",
                   "--seed", "3", "--crf", "0", "-q", "-o", out})
                .ExitCode,
            0);
  EXPECT_EQ(Probe(out, "v:0", "nb_read_frames"), "30");
  // Video frame k shows the run's step 2k - 1, the last of its two steps.
  for (int k : {1, 30}) {
    SCOPED_TRACE(k);
    // The step in the comment above counts from 0 while --frames counts how many steps are run, so
    // step 2k - 1 is the picture after 2k of them: frame 1 matches a render of 2, frame 30 one of
    // 60.
    EXPECT_EQ(Psnr(Frame(out, k), Render(2 * k, "320x180", "3")), INFINITY);
  }
}

TEST_F(OdpackVideoTest, ThePageFadesInOnTheVideosClock) {
  // The saver and its project alone, alike but for the pages: the first page fades in from
  // 5 s to 8 s and then holds.
  const std::string withPages = Dir / "pages.mp4", without = Dir / "water.mp4";
  // Both runs share the seed, the size and the lossless setting, so the water is identical and
  // whatever differs between the two files comes from the pages.
  for (const auto& [args, out] :
       {std::pair{std::vector<std::string>{ONDARIS_DEMO_BIN}, withPages},
        std::pair{std::vector<std::string>{"--project", Project()}, without}}) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--size", "320x180", "--fps", "10", "--seconds", "9", "--seed", "5",
                           "--crf", "0", "--no-audio", "-q", "-o", out});
    ASSERT_EQ(Video(all).ExitCode, 0);
  }
  EXPECT_EQ(Probe(withPages, "a:0", "codec_name"), "");
  // At 10 frames per second each frame is the last of six steps. Frame 50 is step 299, at 4.98 s,
  // just before the fade begins; frame 85 is step 509, at 8.48 s, after it has ended.
  const struct {
    int Frame;
    bool PageShows;
  } cases[] = {{1, false}, {50, false}, {85, true}, {90, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    // Both calls use the same PNG name, but each has loaded its picture before the other can run,
    // so the order of evaluation does not matter.
    const double psnr = Psnr(Frame(withPages, c.Frame), Frame(without, c.Frame));
    if (c.PageShows)
      EXPECT_LT(psnr, 30.0);
    else
      EXPECT_EQ(psnr, INFINITY);
  }
}

TEST_F(OdpackVideoTest, WebMAndGif) {
  // The empty Audio of the GIF is what Probe returns for a missing stream. The WebM gives no
  // --fps, so its 2 seconds come to 120 frames at the default of 60.
  const struct {
    std::string Name;
    std::vector<std::string> Args;
    std::string Video, Audio, Frames;
  } cases[] = {
      {"clip.webm", {"--size", "320x180", "--seconds", "2"}, "vp9", "opus", "120"},
      {"clip.gif", {"--size", "160x90", "--seconds", "1", "--fps", "10"}, "gif", "", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args{ONDARIS_DEMO_BIN, "-q", "-o", Dir / c.Name};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const odtest::TProcessResult r = Video(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Probe(Dir / c.Name, "v:0", "codec_name"), c.Video);
    EXPECT_EQ(Probe(Dir / c.Name, "v:0", "nb_read_frames"), c.Frames);
    EXPECT_EQ(Probe(Dir / c.Name, "a:0", "codec_name"), c.Audio);
  }
}

TEST_F(OdpackVideoTest, AGifFrameHasAPaletteOfItsOwnColours) {
  // A fixed palette of every colour gives about 21 dB here; one of the frame's own about 40.
  const std::string out = Dir / "small.gif";
  ASSERT_EQ(Video({"--project", Project(), "--size", "160x90", "--fps", "10", "--seconds", "1",
                   "--seed", "3", "-q", "-o", out})
                .ExitCode,
            0);
  for (int k : {1, 10}) {
    SCOPED_TRACE(k);
    // Ten frames per second leave six steps to a frame, so frame 10 matches a render of 60. The
    // limit of 35 lies between the two palettes' results, nearer to the frame's own.
    EXPECT_GT(Psnr(Frame(out, k), Render(6 * k, "160x90", "3")), 35.0);
  }
}

// Players show a GIF frame of less than 2 hundredths of a second for 10: every rate a GIF
// takes, the default too, gives frames that long at least and the length asked for.
TEST_F(OdpackVideoTest, AGifPlaysForItsSecondsAtEveryRateItTakes) {
  // The empty string stands for leaving --fps out, which must give a GIF 20 frames per second. 30
  // and 12 do not divide 100, so their frames cannot all last the same whole number of hundredths.
  for (const std::string fps : {"", "30", "12"}) {
    SCOPED_TRACE("--fps " + fps);
    const std::string out = Dir / ("rate" + fps + ".gif");
    std::vector<std::string> args{ONDARIS_DEMO_BIN, "--size", "64x36", "--seconds", "3", "-o", out};
    if (!fps.empty()) args.insert(args.end(), {"--fps", fps});
    const odtest::TProcessResult r = Video(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find(" frames at " + (fps.empty() ? std::string("20") : fps) + " fps, GIF)"),
              std::string::npos)
        << r.Out;
    const odtest::TProcessResult durations =
        odtest::RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                            "-show_entries", "packet=duration_time", "-of", "csv=p=0", out});
    // shortest starts above any length expected here; at 12 frames per second a frame lasts about
    // 0.08 s.
    double total = 0, shortest = 1;
    int count = 0;
    std::istringstream lines(durations.Out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) {
        const double d = std::stod(line);
        total += d;
        shortest = std::min(shortest, d);
        ++count;
      }
    EXPECT_EQ(count, 3 * (fps.empty() ? 20 : std::stoi(fps)));
    // At 30 frames per second a frame should last 3.33 hundredths. Rounding each down to 3 would
    // make the 90 frames last 2.7 s, so the lengths have to vary for the sum to stay near 3.
    EXPECT_NEAR(total, 3.0, 0.02);
    EXPECT_GE(shortest, 0.02);
  }
}

// A GIF bound to pass 25 MB says so while it is made, with a size near the one it comes to.
TEST_F(OdpackVideoTest, AGifThatWillBeLargeSaysHowLargeEarly) {
  const std::string out = Dir / "large.gif";
  const odtest::TProcessResult r =
      Video({ONDARIS_DEMO_BIN, "--size", "1920x1080", "--seconds", "8", "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string head = "odpack: warning: " + out + ": this GIF will be about ";
  const std::size_t at = r.Err.find(head);
  ASSERT_NE(at, std::string::npos) << r.Err;
  // stod reads the number straight after the fixed text and stops at the unit. The factor takes a
  // megabyte as 1024 * 1024 bytes, as the size check below does.
  const double estimate = std::stod(r.Err.substr(at + head.size())) * 1024 * 1024;
  const double size = static_cast<double>(std::filesystem::file_size(out));
  EXPECT_GT(size, 25.0 * 1024 * 1024);
  EXPECT_NEAR(estimate / size, 1.0, 0.25);
  EXPECT_NE(r.Err.find("more than most places take (25 MB)"), std::string::npos) << r.Err;
  // Told from the first second: before most of the frames, not after them.
  EXPECT_LT(at, r.Err.find("frame 160 of 160")) << r.Err;
}

TEST_F(OdpackVideoTest, PagesLastUntilTheLastPageHasFadedOut) {
  // The demo's four pages of 8, 10, 8 and 8 s, looping: 5 s before the first, 3 s in each,
  // 2 s out after each.
  const std::string out = Dir / "pages.mp4";
  ASSERT_EQ(Video({ONDARIS_DEMO_BIN, "--pages", "--size", "64x36", "--fps", "1", "--no-audio", "-q",
                   "-o", out})
                .ExitCode,
            0);
  // The sum is 5 + 12 + 34 + 8 = 59 seconds, and at one frame per second the frame count is the
  // length in seconds.
  EXPECT_EQ(Probe(out, "v:0", "nb_read_frames"),
            std::to_string(5 + 4 * 3 + 8 + 10 + 8 + 8 + 4 * 2));
}

TEST_F(OdpackVideoTest, TheTuneStartsAgainWhenItEnds) {
  // Two notes of half a second: after the first second only a tune that starts again sounds.
  const std::string tune = Dir / "short.mid";
  odtest::WriteFile(tune, odtest::MidiNotes({60, 64}, 480));
  const std::string out = Dir / "looped.webm";
  ASSERT_EQ(Video({"--project", Project(), "--tune", tune, "--size", "64x36", "--seconds", "4",
                   "-q", "-o", out})
                .ExitCode,
            0);
  // Each window lasts 0.6 s. The first lies within the tune's only second; the second begins after
  // it has ended, so sound there must come from a repeat.
  for (const char* start : {"0.1", "2.1"}) {
    SCOPED_TRACE(start);
    const odtest::TProcessResult volume =
        odtest::RunProcess({"/usr/bin/ffmpeg", "-ss", start, "-t", "0.6", "-i", out, "-vn", "-af",
                            "volumedetect", "-f", "null", "-"});
    const std::size_t at = volume.Err.find("mean_volume: ");
    ASSERT_NE(at, std::string::npos) << volume.Err;
    EXPECT_GT(std::stod(volume.Err.substr(at + 13)), -40.0);
  }
}

TEST_F(OdpackVideoTest, OnATerminalTheProgressLineIsRedrawnInPlace) {
  // script gives odpack a terminal and writes what it shows to standard output.
  const std::string command = std::string(ODPACK_BIN) + " video --project '" + Project() +
                              "' --size 64x36 --seconds 1 -o '" + Dir / "tty.mp4" + "'";
  // -q keeps script's own start and end messages out of the output, so the first bytes are
  // odpack's. The typescript goes to /dev/null because only standard output is read.
  const odtest::TProcessResult r =
      odtest::RunProcess({"/usr/bin/script", "-qc", command, "/dev/null"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The carriage return goes back to the line's start and ESC [ K erases to its end, so a shorter
  // text leaves no rest of a longer one. These 15 characters include the four control ones.
  EXPECT_EQ(r.Out.substr(0, 15), "\r\033[Kframe 1 of ");
  EXPECT_NE(r.Out.find("\r\033[Kframe 60 of 60, "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("\nframe "), std::string::npos) << r.Out;
}

TEST_F(OdpackVideoTest, WithoutASoundFontTheVideoIsSilentWithAWarning) {
  const std::string out = Dir / "silent.mp4";
  std::vector<std::string> argv{
      ODPACK_BIN, "video", ONDARIS_DEMO_BIN, "--size", "64x36", "--seconds", "1", "-q", "-o", out};
  odtest::TEnvChanges env = odtest::SaverEnv("", Dir / "temp");
  // Video() builds its own environment, so this test starts the process itself to point the sound
  // font at a file that does not exist.
  env["ONDARIS_SOUNDFONT"] = Dir / "none.sf2";
  const odtest::TProcessResult r = odtest::RunProcess(argv, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The whole of standard error is compared: -q drops the progress lines but must not drop the
  // warning, and the run still succeeds.
  EXPECT_EQ(r.Err,
            "odpack: warning: no sound font " + Dir / "none.sf2" + "; the video has no sound\n");
  EXPECT_EQ(Probe(out, "a:0", "codec_name"), "");
  EXPECT_EQ(Probe(out, "v:0", "codec_name"), "h264");
}

TEST_F(OdpackVideoTest, AnInterruptedVideoLeavesNoFile) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Each signal gets its own folder and log, so something left by the first run cannot be taken
    // for the second's.
    const std::string folder = Dir / ("out" + std::to_string(signal));
    std::filesystem::create_directory(folder);
    const std::string err = Dir / ("err" + std::to_string(signal) + ".txt");
    odtest::TStartedProcesses started;
    const int pid = odtest::StartProcess({ODPACK_BIN, "video", ONDARIS_DEMO_BIN, "--size",
                                          "640x360", "--seconds", "60", "-o", folder + "/long.mp4"},
                                         odtest::SaverEnv("", Dir / "temp"), "/dev/null", err);
    started.Add(pid);
    // Interrupted once frames are being encoded.
    ASSERT_TRUE(odtest::WaitFor(
        [&] { return odtest::ReadFile(err).find("frame ") != std::string::npos; }, 60));
    ::kill(pid, signal);
    // An exit code of 1 means that odpack caught the signal and ended by itself.
    EXPECT_EQ(odtest::WaitProcess(pid, 30), 1);
    // Progress lines come first in the log, so the search from the end picks out the final
    // message; nothing may follow it.
    EXPECT_EQ(odtest::ReadFile(err).substr(odtest::ReadFile(err).rfind("odpack: ")),
              "odpack: " + folder + "/long.mp4: stopped by a signal; nothing is written\n");
    // The folder must be quite empty, so a partly written file under another name would fail the
    // test too.
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
  }
}

TEST_F(OdpackVideoTest, RefusesBadInputsAndWritesNothing) {
  const std::string damaged = Dir / "damaged";
  odtest::WriteFile(damaged, odtest::ReadFile(ONDARIS_DEMO_BIN).substr(0, 300000));
  // The link has another name and the extension of a video, so odpack can refuse it only by seeing
  // that both paths lead to one file.
  std::filesystem::create_symlink(damaged, Dir / "same.mp4");
  const std::string out = Dir / "v.mp4";
  // Each row holds a label, the arguments, the exit code and the message. Code 2 goes with a
  // command line that is wrong in itself, 1 with a file or folder that cannot be used.
  odtest::ExpectRefusals({
      {"no folder",
       {"video", ONDARIS_DEMO_BIN, "-o", Dir / "none/v.mp4"},
       1,
       "cannot create " + Dir / "none/v.mp4" + ": No such file or directory"},
      {"unknown extension",
       {"video", ONDARIS_DEMO_BIN, "-o", Dir / "v.avi"},
       2,
       "-o " + Dir / "v.avi" + ": the video is written as .mp4, .webm or .gif; name it so"},
      {"no size",
       {"video", ONDARIS_DEMO_BIN, "--size", "0x0", "-o", out},
       2,
       "--size 0x0 is not a size; use WxH, each side 1 to 16384"},
      {"odd size",
       {"video", ONDARIS_DEMO_BIN, "--size", "321x180", "-o", out},
       2,
       "--size 321x180: MP4 and WebM take even sides only"},
      {"no frames",
       {"video", ONDARIS_DEMO_BIN, "--fps", "0", "-o", out},
       2,
       "--fps 0 is not a frame rate; use a whole number from 1 to 60"},
      {"no divisor",
       {"video", ONDARIS_DEMO_BIN, "--fps", "25", "-o", out},
       2,
       "--fps 25 does not divide 60; use 60, 30, 20, 15, 12, 10, 6, 5, 4, 3, 2 or 1"},
      {"a GIF too fast for players",
       {"video", ONDARIS_DEMO_BIN, "--fps", "60", "-o", Dir / "v.gif"},
       2,
       "--fps 60: a GIF's frames last whole hundredths of a second, and players show one of less "
       "than 2 hundredths for 10; use 30, 20, 15, 12, 10, 6, 5, 4, 3, 2 or 1 for a GIF"},
      {"both lengths",
       {"video", ONDARIS_DEMO_BIN, "--pages", "--seconds", "3", "-o", out},
       2,
       "--seconds and --pages exclude each other"},
      {"damaged saver", {"video", damaged, "-o", out}, 1, damaged + ": no package found"},
      {"the input",
       {"video", damaged, "-o", Dir / "same.mp4"},
       1,
       Dir / "same.mp4" + ": the output is the same file as the saver " + damaged +
           "; give -o another name"},
  });
  // Only the two inputs made above may remain, which also shows that the refused output did not
  // replace the link.
  std::vector<std::string> left = FilesIn(Dir.Path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"damaged", "same.mp4"}));
}

} // namespace
