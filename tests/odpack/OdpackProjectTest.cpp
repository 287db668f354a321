#include "ProjectFixture.h"
#include "TestSupport.h"
#include "uImageFiles.h"
#include "uODProject.h"
#include "uResizer.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

odtest::TProcessResult Odpack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ODPACK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return odtest::RunProcess(argv);
}

class OdpackProjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    SavePPM(Dir / "scene.ppm", odtest::PatternPicture(64, 48));
    ASSERT_EQ(odtest::RunProcess({"/usr/bin/cjpeg", "-outfile", Dir / "scene.jpg", Dir / "scene.ppm"}).ExitCode, 0);
    TBitmap mask = odtest::HalfWaterMask(64, 48);
    mask.SetPixel(0, 0, MaskColors[3]);
    mask.SetPixel(1, 0, 0x00808080); // not a mask colour: no water
    SavePNG(Dir / "mask.png", mask);
    odtest::WriteFile(Dir / "p.ini",
                      "[Wave0]\nAmplitude=6\nFrequency=12\nPhaseStep=3\nPhaseIncreasing=1\nPeriod=360\n"
                      "ShiftVertical=1\n[wave1]\nperspective=1\nScatter=44\nPeriod=180\n"
                      "[Weather]\nKind=1\nCount=300\nSpeedIndex=10\n");
  }
  odtest::TTempDir Dir;
};

} // namespace

TEST_F(OdpackProjectTest, ProjectThenInfoShowsEveryField) {
  auto r = Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "--params",
                   Dir / "p.ini", "--title", "Lake", "--credit", "Us", "-o", Dir / "p.odp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The scene is stored as it was given.
  std::string file = odtest::ReadFile(Dir / "p.odp");
  EXPECT_NE(file.find(odtest::ReadFile(Dir / "scene.jpg")), std::string::npos);

  r = Odpack({"info", "--project", Dir / "p.odp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "title: Lake\ncredit: Us\nextra: \nthumbnail: 80x60\nscene: 64x48\nmask: 64x48\n"
            "wave0: Amplitude=6 Frequency=12 PhaseStep=3 PhaseIncreasing=1 ShiftHorizontal=0 "
            "ShiftVertical=1 Perspective=0 Period=360 Scatter=0 Reserved=0\n"
            "wave1: Amplitude=0 Frequency=0 PhaseStep=0 PhaseIncreasing=0 ShiftHorizontal=0 "
            "ShiftVertical=0 Perspective=1 Period=180 Scatter=44 Reserved=0\n"
            "wave2: Amplitude=0 Frequency=0 PhaseStep=0 PhaseIncreasing=0 ShiftHorizontal=0 "
            "ShiftVertical=0 Perspective=0 Period=0 Scatter=0 Reserved=0\n"
            "wave3: Amplitude=0 Frequency=0 PhaseStep=0 PhaseIncreasing=0 ShiftHorizontal=0 "
            "ShiftVertical=0 Perspective=0 Period=0 Scatter=0 Reserved=0\n"
            "weather: Kind=1 Count=300 SpeedIndex=10 Angle=0 DropLength=0 Reserved=0\n");

  // The mask comes back with its levels; the grey pixel is no water.
  r = Odpack({"render", Dir / "p.odp", "--layer", "mask", "-o", Dir / "mask-out.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  TBitmap back = LoadPNG(Dir / "mask-out.png");
  TBitmap expected = odtest::HalfWaterMask(64, 48);
  expected.SetPixel(0, 0, MaskColors[3]);
  EXPECT_TRUE(back == expected);
}

TEST_F(OdpackProjectTest, RenderWritesTheSceneAsLoadedOrFitted) {
  ASSERT_EQ(Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-o", Dir / "p.odp"}).ExitCode, 0);
  TProject p;
  p.LoadFromFile(Dir / "p.odp");

  auto r = Odpack({"render", Dir / "p.odp", "--frames", "0", "-o", Dir / "plain.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(LoadPNG(Dir / "plain.png") == p.Scene());

  r = Odpack({"render", Dir / "p.odp", "--fit", "100x70", "-o", Dir / "fit.ppm"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  FitToScreen(p, 100, 70);
  EXPECT_TRUE(LoadPNM(Dir / "fit.ppm") == p.Scene());
}

TEST_F(OdpackProjectTest, ErrorsAreTheSystemsOwnMessages) {
  odtest::WriteFile(Dir / "bad", "od060697rest");
  auto r = Odpack({"info", "--project", Dir / "bad"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "odpack: " + (Dir / "bad") + ": Incorrect Project File!\n");
  odtest::WriteFile(Dir / "short", "OD06");
  r = Odpack({"render", Dir / "short", "-o", Dir / "x.png"});
  EXPECT_EQ(r.Err, "odpack: " + (Dir / "short") + ": Read beyond end of file\n");
  r = Odpack({"project", "--scene", Dir / "nope.jpg", "--mask", Dir / "mask.png", "-o", Dir / "x"});
  EXPECT_EQ(r.Err, "odpack: " + (Dir / "nope.jpg") + ": File not found\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"render", Dir / "bad"}, {"render", "-o", "x.png"}, {"render", "a", "--fit", "12", "-o", "x.png"},
           {"render", "a", "--layer", "water", "-o", "x.png"}, {"project", "--scene", "s.jpg", "-o", "x"}}) {
    EXPECT_EQ(Odpack(args).ExitCode, 2) << args[1];
  }
}

// The same picture for every number of worker threads.
TEST_F(OdpackProjectTest, RenderWithASeedIsRepeatable) {
  ASSERT_EQ(Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "--params",
                    Dir / "p.ini", "-o", Dir / "p.odp"}).ExitCode, 0);
  for (auto [name, threads] : {std::pair{"a.png", "1"}, std::pair{"b.png", "8"}, std::pair{"c.png", "3"}}) {
    auto r = odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "96x72", "--seed", "11", "--frames",
                                 "6", "-o", Dir / name},
                                {{"ONDARIS_THREADS", threads}});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  EXPECT_EQ(odtest::ReadFile(Dir / "a.png"), odtest::ReadFile(Dir / "b.png"));
  EXPECT_EQ(odtest::ReadFile(Dir / "a.png"), odtest::ReadFile(Dir / "c.png"));
  ASSERT_EQ(Odpack({"render", Dir / "p.odp", "--fit", "96x72", "--frames", "0", "-o", Dir / "still.png"}).ExitCode, 0);
  TBitmap moved = LoadPNG(Dir / "a.png"), still = LoadPNG(Dir / "still.png");
  int water = 0, snow = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 96; ++x) {
      if (moved.Pixel(x, y) == 0x00FFFFFF) ++snow;
      else if (y >= 36 && moved.Pixel(x, y) != still.Pixel(x, y)) ++water;
    }
  EXPECT_GT(water, 50); // the water moved
  EXPECT_GT(snow, 50);  // and the snow of the params file fell on it
}
