// odpack render of frame sequences: every Nth frame into a folder or raw to standard output,
// each the picture that rendering that frame alone gives.
#include "ImageFiles.h"
#include "OdpackTestSupport.h"
#include "ProjectFile.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace od;
using odtest::Odpack;

namespace {

class OdpackRenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Rain over moving and scattered water: every frame differs, and the rain's draws come
    // from the seed.
    odtest::WriteFile(Dir / "p.odp",
                      BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48),
                                                              odtest::HalfWaterMask(64, 48))));
  }
  // odpack render of p.odp at 80x60 from seed 5 with these arguments.
  odtest::TProcessResult Render(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render", Dir / "p.odp", "--fit", "80x60", "--seed", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Odpack(args);
  }
  // The picture of frame k rendered alone.
  TBitmap Alone(int k) {
    const std::string name = Dir / ("alone" + std::to_string(k) + ".png");
    const auto r = Render({"--frames", std::to_string(k), "-q", "-o", name});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return LoadPNG(name);
  }
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }
  odtest::TTempDir Dir;
};

TEST_F(OdpackRenderTest, EveryNthFrameIntoAFolderIsThatFrameRenderedAlone) {
  const auto r = Render({"--frames", "9", "--every", "3", "-o", Dir / "seq"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("wrote " + (Dir / "seq") + " (", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find(", 3 frames of 80x60: one in 3 of 9)\n"), std::string::npos) << r.Out;
  // Those frames only, and nothing half written beside them.
  EXPECT_EQ(Files(Dir / "seq"),
            (std::set<std::string>{"frame-000003.png", "frame-000006.png", "frame-000009.png"}));
  TBitmap before;
  for (int k : {3, 6, 9}) {
    SCOPED_TRACE(k);
    const std::string alone = Dir / ("alone" + std::to_string(k) + ".png");
    const TBitmap frame = Alone(k);
    EXPECT_EQ(odtest::ReadFile(Dir / ("seq/frame-00000" + std::to_string(k) + ".png")),
              odtest::ReadFile(alone));
    EXPECT_FALSE(frame == before); // the animation moved between them
    before = frame;
  }
  // The pictures are encoded on as many threads as the run has: every count writes the same.
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const std::string folder = Dir / (std::string("threads") + threads);
    const auto t =
        odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "80x60", "--seed", "5",
                            "--frames", "9", "--every", "3", "-q", "-o", folder},
                           {{"ONDARIS_THREADS", threads}});
    ASSERT_EQ(t.ExitCode, 0) << t.Err;
    for (const char* name : {"frame-000003.png", "frame-000006.png", "frame-000009.png"})
      EXPECT_EQ(odtest::ReadFile(folder + "/" + name),
                odtest::ReadFile(Dir / ("seq/" + std::string(name))))
          << name;
  }
  // An existing folder is written into; more frames than six digits take more digits, so
  // that the names still sort.
  const auto again = Render({"--frames", "2", "-q", "--every", "2", "-o", Dir / "seq"});
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(again.Out, "");
  EXPECT_EQ(Files(Dir / "seq").count("frame-000002.png"), 1u);
}

// SIGINT stops a long sequence between frames: it says how many it wrote, and those are
// whole, with nothing half written beside them.
TEST_F(OdpackRenderTest, ASignalStopsASequenceBetweenFrames) {
  const std::string folder = Dir / "long";
  odtest::TStartedProcesses started;
  const int pid = odtest::StartProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "320x240",
                                        "--frames", "1000000", "--every", "1", "-o", folder},
                                       {}, Dir / "out.txt", Dir / "err.txt");
  started.Add(pid);
  ASSERT_TRUE(
      odtest::WaitFor([&] { return std::filesystem::exists(folder + "/frame-0000002.png"); }, 60));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(odtest::WaitProcess(pid, 60), 1);
  const std::set<std::string> written = Files(folder);
  EXPECT_EQ(odtest::ReadFile(Dir / "err.txt"), "odpack: " + folder +
                                                   ": stopped by a signal after " +
                                                   std::to_string(written.size()) + " frames\n");
  EXPECT_EQ(odtest::ReadFile(Dir / "out.txt"), "");
  long frame = 0;
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    // frame-0000001.png... in order, none missing: seven digits for a million frames.
    char expected[32];
    std::snprintf(expected, sizeof expected, "frame-%07ld.png", ++frame);
    EXPECT_EQ(name, expected);
    EXPECT_EQ(LoadPNG(folder + "/" + name).Width(), 320);
  }
}

// Raw frames, as a program that reads raw video takes them: the same pixels as the pictures
// of those frames rendered alone, in either layout.
TEST_F(OdpackRenderTest, RawFramesToStandardOutputAreThoseFramesRenderedAlone) {
  const std::size_t pixels = 80 * 60;
  const std::vector<TBitmap> alone = {Alone(2), Alone(4), Alone(6)};
  for (const auto& [format, size] : {std::pair{"rgb24", 3}, std::pair{"bgr0", 4}}) {
    SCOPED_TRACE(format);
    const auto r = Render({"--frames", "6", "--every", "2", "--raw", format, "-o", "-"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The line goes to standard error: standard output is the frames alone.
    EXPECT_NE(r.Err.find("wrote standard output ("), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("3 frames of 80x60: one in 2 of 6, " + std::string(format) + ")\n"),
              std::string::npos)
        << r.Err;
    ASSERT_EQ(r.Out.size(), 3 * pixels * static_cast<std::size_t>(size));
    for (std::size_t f = 0; f < alone.size(); ++f) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(r.Out.data()) + f * pixels * size;
      int wrong = 0;
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x, bytes += size) {
          const uint32_t p = alone[f].Pixel(x, y);
          const uint32_t got = size == 3 ? (bytes[0] << 16) | (bytes[1] << 8) | bytes[2]
                                         : (bytes[2] << 16) | (bytes[1] << 8) | bytes[0];
          wrong += got != p || (size == 4 && bytes[3] != 0);
        }
      EXPECT_EQ(wrong, 0) << "frame " << 2 * (f + 1);
    }
  }
  // A real reader of raw video takes them as odpack(1) says: ffmpeg's frame 3 is frame 6.
  const auto r = Render({"--frames", "6", "--raw", "bgr0", "-q", "-o", "-"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  odtest::WriteFile(Dir / "frames.raw", r.Out);
  const auto ffmpeg = odtest::RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "rawvideo",
                                          "-pixel_format", "bgr0", "-video_size", "80x60",
                                          "-framerate", "60", "-i", Dir / "frames.raw", "-vf",
                                          "select=eq(n\\,5)", "-frames:v", "1", Dir / "sixth.png"});
  ASSERT_EQ(ffmpeg.ExitCode, 0) << ffmpeg.Err;
  EXPECT_TRUE(LoadPNG(Dir / "sixth.png") == alone[2]);
}

TEST_F(OdpackRenderTest, BadSequencesAreRefusedBeforeAnyFrame) {
  odtest::WriteFile(Dir / "file", "not a folder");
  std::filesystem::create_directory(Dir / "open");
  ASSERT_EQ(::chmod((Dir / "open").c_str(), 0777), 0);
  // The project under the name of a frame that the sequence would write.
  std::filesystem::create_directory(Dir / "in");
  std::filesystem::copy_file(Dir / "p.odp", Dir / "in/frame-000002.png");
  odtest::ExpectRefusals({
      {"every 0",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "0", "-o", Dir / "seq"},
       2,
       "--every 0 is not a number of frames; use a whole number from 1 to 1000000"},
      {"every -3",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "-3", "-o", Dir / "seq"},
       2,
       "--every -3 is not a number of frames; use a whole number from 1 to 1000000"},
      {"fewer frames than every",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "5", "-o", Dir / "seq"},
       2,
       "--frames 4 runs no frame that --every 5 writes; give --frames 5 or more"},
      {"no frames",
       {"render", Dir / "p.odp", "--raw", "rgb24", "-o", "-"},
       2,
       "--frames 0 runs no frame; give --frames 1 or more"},
      {"the mask",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2", "--layer", "mask", "-o",
        Dir / "seq"},
       2,
       "--layer mask is one picture; leave out --every and --raw"},
      {"raw to a file",
       {"render", Dir / "p.odp", "--frames", "4", "--raw", "rgb24", "-o", Dir / "x.raw"},
       2,
       "--raw writes to standard output; give -o -"},
      {"standard output without raw",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2", "-o", "-"},
       2,
       "-o - writes raw frames; give --raw bgr0 or --raw rgb24, or -o a folder"},
      {"raw format",
       {"render", Dir / "p.odp", "--frames", "4", "--raw", "yuv420p", "-o", "-"},
       2,
       "--raw yuv420p is no raw format; use bgr0 or rgb24"},
      {"no folder",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2"},
       2,
       "missing -o DIR"},
      {"a file as the folder",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2", "-o", Dir / "file"},
       1,
       Dir / "file" + ": it is not a folder; --every writes its frames into a folder"},
      {"a folder others may write in",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2", "-o", Dir / "open"},
       1,
       Dir / "open" + ": it is a folder that other users may write in; give -o a folder of yours"},
      {"a folder in a missing one",
       {"render", Dir / "p.odp", "--frames", "4", "--every", "2", "-o", Dir / "none/seq"},
       1,
       "cannot create " + Dir / "none/seq" + ": No such file or directory"},
      {"a frame over the project",
       {"render", Dir / "in/frame-000002.png", "--frames", "4", "--every", "2", "-o", Dir / "in"},
       1,
       Dir / "in/frame-000002.png" + ": the output is the same file as the project " +
           Dir / "in/frame-000002.png" + "; give -o another folder"},
  });
  EXPECT_FALSE(std::filesystem::exists(Dir / "seq"));
  EXPECT_TRUE(Files(Dir / "open").empty());
  EXPECT_EQ(Files(Dir / "in"), std::set<std::string>{"frame-000002.png"});
}

// A reader that goes, or a full disk, is a failure said in one line, not a silent end; the
// frames written before it stay, each whole.
TEST_F(OdpackRenderTest, AFailedWriteIsSaidAndLeavesWholeFrames) {
  const std::string odpack = ODPACK_BIN, project = Dir / "p.odp";
  const std::string render = "\"$0\" render \"$1\" --fit 80x60 --frames 400 --raw rgb24 -o -";
  for (const auto& [name, line, message] :
       {std::tuple{"a reader that goes",
                   render + " 2>\"$2\" | head -c 100 >/dev/null; exit "
                            "${PIPESTATUS[0]}",
                   "Broken pipe"},
        std::tuple{"a full disk", render + " 2>\"$2\" >/dev/full", "No space left on device"}}) {
    SCOPED_TRACE(name);
    const auto r = odtest::RunProcess({"/bin/bash", "-c", line, odpack, project, Dir / "err.txt"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(odtest::ReadFile(Dir / "err.txt"),
              std::string("odpack: cannot write standard output: ") + message + "\n");
  }

  const std::string small = Dir / "small";
  const odtest::TSmallDisk disk(small);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto r = Render({"--frames", "40", "--every", "1", "-q", "-o", small});
  EXPECT_EQ(r.ExitCode, 1);
  const std::set<std::string> written = Files(small);
  ASSERT_FALSE(written.empty());
  ASSERT_LT(written.size(), 40u);
  const std::string failed = small + "/frame-" +
                             std::string(written.size() + 1 < 10 ? "00000" : "0000") +
                             std::to_string(written.size() + 1) + ".png";
  EXPECT_EQ(r.Err, "odpack: cannot write " + failed + ": No space left on device\n");
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("frame-", 0), 0u); // no temporary file
    EXPECT_EQ(LoadPNG(small + "/" + name).Width(), 80);
  }
}

} // namespace
