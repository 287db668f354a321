/*
 * Runs odpack's project, info and render commands on small files in a temporary folder and checks
 * their exit codes, both output streams and the files they write. The fixture makes a scene, masks
 * and a params file. The project command turns these into a project file that info and render then
 * read, so the commands within a test depend on their order. Reference pictures are built in code,
 * loaded through the library or rendered a second time; none are stored. Exit code 1 stands for
 * files or values that cannot be used, and 2 for a faulty command line.
 */
#include "ImageFiles.h"
#include "OdpackTestSupport.h"
#include "Project.h"
#include "Resizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace od;
using odtest::Odpack;

namespace {

// GoogleTest builds a new fixture object for each test, so Dir and the files in it are made afresh
// and nothing a test writes reaches the next one.
class OdpackProjectTest : public ::testing::Test {
protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test starts without its JPEG
  // scene.
  void SetUp() override {
    // The PPM is the input cjpeg needs. It stays in Dir, where a later test makes a grey JPEG from
    // it.
    SavePPM(Dir / "scene.ppm", odtest::PatternPicture(64, 48));
    ASSERT_EQ(
        odtest::RunProcess({"/usr/bin/cjpeg", "-outfile", Dir / "scene.jpg", Dir / "scene.ppm"})
            .ExitCode,
        0);
    // The half-water mask uses sources 0 and 1. The one pixel of source 3 leaves a gap at source
    // 2, so tests can tell a source the mask uses from one it does not.
    TBitmap mask = odtest::HalfWaterMask(64, 48);
    mask.SetPixel(0, 0, MaskColors[3]);
    // Saved before the grey pixel is set: tests that compare standard error exactly use mask.png
    // and must get no mask warning. Only mixed.png carries the grey pixel.
    SavePNG(Dir / "mask.png", mask);
    mask.SetPixel(1, 0, 0x00808080); // not a mask colour: no water
    SavePNG(Dir / "mixed.png", mask);
    // The section wave1 and the key perspective are in lower case on purpose: they must be taken
    // like Wave1 and Perspective, without a warning. Keys left out here, such as ShiftHorizontal
    // of Wave0, show what the default water fills in.
    odtest::WriteFile(
        Dir / "p.ini",
        "[Wave0]\nAmplitude=6\nFrequency=12\nPhaseStep=3\nPhaseIncreasing=1\nPeriod=360\n"
        "ShiftVertical=1\n[wave1]\nperspective=1\nScatter=44\nPeriod=180\n"
        "[Weather]\nKind=1\nCount=300\nSpeedIndex=10\n");
  }
  // odpack project with the fixture's scene and mask and a params file of this text.
  odtest::TProcessResult ProjectWithParams(const std::string& params) {
    // Each call overwrites q.ini and names the same q.odp, so a test that calls this in a loop
    // must look at the result before the next call.
    odtest::WriteFile(Dir / "q.ini", params);
    return Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "--params",
                   Dir / "q.ini", "-o", Dir / "q.odp"});
  }
  // A 960x540 scene of small squares, whose every move shows, and the half-water mask
  // (sources 0 and 1) as wide.jpg and wide.png.
  void WriteWideScene() {
    // The squares are 6 pixels wide and high: x / 6 + y / 6 is even at (0, 0) and odd at (6, 0),
    // which gives the two colours in turn.
    TBitmap scene(960, 540);
    for (int y = 0; y < 540; ++y)
      for (int x = 0; x < 960; ++x)
        scene.SetPixel(x, y, ((x / 6 + y / 6) % 2) ? 0x00E0C080u : 0x00203050u);
    SavePPM(Dir / "wide.ppm", scene);
    // ASSERT can only stand in a function returning void, and a failure leaves just this helper,
    // not the test that called it.
    ASSERT_EQ(odtest::RunProcess({"/usr/bin/cjpeg", "-outfile", Dir / "wide.jpg", Dir / "wide.ppm"})
                  .ExitCode,
              0);
    SavePNG(Dir / "wide.png", odtest::HalfWaterMask(960, 540));
  }
  // odpack project of the wide scene with extra arguments, then its info.
  std::string WideProjectInfo(const std::vector<std::string>& extra) {
    // With -q the project command leaves out its report line. Every call writes the same w.odp, so
    // afterwards that file belongs to the latest call.
    std::vector<std::string> args{"project", "--scene",        Dir / "wide.jpg",
                                  "--mask",  Dir / "wide.png", "-q",
                                  "-o",      Dir / "w.odp"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto made = Odpack(args);
    // EXPECT and not ASSERT, because this function returns a value. The child's error text is
    // added to the failure message.
    EXPECT_EQ(made.ExitCode, 0) << made.Err;
    const auto info = Odpack({"info", "--project", Dir / "w.odp"});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    return info.Out;
  }
  odtest::TTempDir Dir;
};

// The number after "KEY=" on the info line of a wave source.
int WaveValue(const std::string& info, int source, const std::string& key) {
  // Finds the source's line first and then the key from there on. The leading space and the "="
  // make the key match as a whole word, so "Step" would not match inside "PhaseStep".
  const std::size_t line = info.find("wave" + std::to_string(source) + ": ");
  const std::size_t at = info.find(" " + key + "=", line);
  EXPECT_NE(line, std::string::npos) << info;
  // Without this check a key absent from the line could be found on the line of the next source. A
  // key found nowhere gives npos, which fails here too.
  EXPECT_LT(at, info.find('\n', line)) << key << " in " << info;
  // Skips the space, the key and the "=". In "wave0: Amplitude=6 Frequency=12" the match for
  // Amplitude starts at 6, so the number starts at 6 + 9 + 2 = 17, and stoi stops at the space
  // after it.
  return std::stoi(info.substr(at + key.size() + 2));
}

} // namespace

// Follows one project through all three commands. The report gives the file size rounded to the
// nearest KB: 1535 bytes count as 1 KB and 1536 as 2. Its 3 waves are the sources the mask uses,
// 0, 1 and 3, and its snow is Kind=1.
TEST_F(OdpackProjectTest, ProjectThenInfoShowsEveryField) {
  auto r = Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mixed.png", "--params",
                   Dir / "p.ini", "--title", "Lake", "--credit", "Us", "-o", Dir / "p.odp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // One line that says what was made; the grey pixel of the mask is worth a warning.
  EXPECT_EQ(r.Out, "wrote " + (Dir / "p.odp") + " (" +
                       std::to_string((odtest::FileSize(Dir / "p.odp") + 512) / 1024) +
                       " KB, scene 64x48, 3 waves, snow)\n");
  // The single grey pixel at (1, 0) is counted and reported, yet the exit code above is 0: a stray
  // colour does not stop the project from being made.
  EXPECT_EQ(r.Err, "odpack: warning: " + (Dir / "mixed.png") +
                       ": 1 pixels are none of the mask colours; they are not water\n");
  // The scene is stored as it was given.
  std::string file = odtest::ReadFile(Dir / "p.odp");
  // Searches for the JPEG's bytes as one unbroken run, so a scene that was decoded and compressed
  // again would fail even if it looked the same.
  EXPECT_NE(file.find(odtest::ReadFile(Dir / "scene.jpg")), std::string::npos);

  r = Odpack({"info", "--project", Dir / "p.odp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The whole text is compared, so a field that is added, dropped or moved shows up here. Wave0
  // sets neither ShiftHorizontal nor Perspective in p.ini; both come from the default water.
  EXPECT_EQ(r.Out,
            "title: Lake\ncredit: Us\nextra: \nthumbnail: 80x60\nscene: 64x48\nmask: 64x48\n"
            // The keys of the params file over the gentle water of every source the mask uses
            // (0, 1 and 3; the amplitude at least 1 in so small a scene); source 2 stays still.
            "wave0: Amplitude=6 Frequency=12 PhaseStep=3 PhaseIncreasing=1 ShiftHorizontal=1 "
            "ShiftVertical=1 Perspective=1 Period=360 Scatter=0 Reserved=0\n"
            "wave1: Amplitude=1 Frequency=60 PhaseStep=7 PhaseIncreasing=1 ShiftHorizontal=1 "
            "ShiftVertical=1 Perspective=1 Period=180 Scatter=44 Reserved=0\n"
            "wave2: Amplitude=0 Frequency=0 PhaseStep=0 PhaseIncreasing=0 ShiftHorizontal=0 "
            "ShiftVertical=0 Perspective=0 Period=0 Scatter=0 Reserved=0\n"
            "wave3: Amplitude=1 Frequency=60 PhaseStep=7 PhaseIncreasing=1 ShiftHorizontal=1 "
            "ShiftVertical=1 Perspective=1 Period=360 Scatter=0 Reserved=0\n"
            "weather: Kind=1 Count=300 SpeedIndex=10 Angle=0 DropLength=0 Reserved=0\n"
            "water: moving\n");

  // The mask comes back with its levels; the grey pixel is no water.
  r = Odpack({"render", Dir / "p.odp", "--layer", "mask", "-q", "-o", Dir / "mask-out.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  TBitmap back = LoadPNG(Dir / "mask-out.png");
  // Built anew without the grey pixel, so equality shows that (1, 0) came back as a dry pixel
  // while source 3 at (0, 0) kept its level.
  TBitmap expected = odtest::HalfWaterMask(64, 48);
  expected.SetPixel(0, 0, MaskColors[3]);
  EXPECT_TRUE(back == expected);
}

TEST_F(OdpackProjectTest, ParamsWarningsNameTheLineAndTheFileIsStillUsed) {
  auto r = ProjectWithParams(
      "[Wave0]\nAmplitude=6\nAmplitud=3\n[Wave4]\nAmplitude=9\n[Weather]\nKind=2\n"
      "Count=\"40\"\nAMPLITUDE=1\nKind=1\nnonsense\n[Wave1\nPeriod=180\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string ini = Dir / "q.ini";
  EXPECT_EQ(r.Err, "odpack: warning: " + ini +
                       " line 3: unknown key Amplitud in [Wave0]; it is not used\n"
                       "odpack: warning: " +
                       ini +
                       " line 4: unknown section [Wave4]; its keys are not used "
                       "(the sections are Wave0 to Wave3 and Weather)\n"
                       "odpack: warning: " +
                       ini +
                       " line 9: unknown key AMPLITUDE in [Weather]; it is not used\n"
                       "odpack: warning: " +
                       ini +
                       " line 10: Kind is given again in [Weather]; the value of line 7 is used\n"
                       "odpack: warning: " +
                       ini +
                       " line 11: nonsense is neither a [section] nor a key=value line; "
                       "it is not used\n"
                       "odpack: warning: " +
                       ini + " line 12: [Wave1 has no closing ]; it is read as [Wave1]\n");
  r = Odpack({"info", "--project", Dir / "q.odp"});
  EXPECT_NE(r.Out.find("wave0: Amplitude=6 "), std::string::npos) << r.Out;
  // This can only come from the unclosed [Wave1 section: no other section here sets a Period that
  // is used, and the default is 360.
  EXPECT_NE(r.Out.find(" Period=180 "), std::string::npos) << r.Out;
  // Of the two Kind lines the first wins, so 2 and not 1, and Count is read without its quotes.
  EXPECT_NE(r.Out.find("weather: Kind=2 Count=40 "), std::string::npos) << r.Out;
}

// A line with a NUL or another control byte is shown whole in its warning or refusal, the
// bytes written as \xNN: neither cut short nor acting on the terminal.
TEST_F(OdpackProjectTest, ParamsLinesWithControlBytesAreShownEscaped) {
  const std::string ini = Dir / "q.ini";
  // Texts holding a NUL are given with their length, since a plain literal would end at the first
  // NUL. RIFF, four control bytes, "WAVEfmt " and the line end make 4 + 4 + 8 + 1 = 17. The length
  // 22 of the last text leaves out its newline, so that line ends with the file.
  const struct {
    std::string Text;
    int ExitCode;
    std::string Err;
  } cases[] = {
      {std::string("RIFF\0\0\1\2WAVEfmt \n", 17), 0,
       "odpack: warning: " + ini +
           " line 1: RIFF\\x00\\x00\\x01\\x02WAVEfmt is neither a [section] nor a key=value "
           "line; it is not used\n"},
      {"[Wave0]\nAmp\x1B[2J=1\n", 0,
       "odpack: warning: " + ini + " line 2: unknown key Amp\\x1B[2J in [Wave0]; it is not used\n"},
      {std::string("[Wave\0\x7F]\n", 9), 0,
       "odpack: warning: " + ini +
           " line 1: unknown section [Wave\\x00\\x7F]; its keys are not used (the sections are "
           "Wave0 to Wave3 and Weather)\n"},
      {std::string("[Wave0]\nAmplitude=1\0 9\n", 22), 1,
       "odpack: " + ini + " line 2: Amplitude=1\\x00 9 is not a number\n"},
  };
  for (const auto& c : cases) {
    // A control byte in a name or a stray line only makes a warning, but in the value of a known
    // key it makes the value unusable, hence exit code 1 in the last case.
    const auto r = ProjectWithParams(c.Text);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Err;
    EXPECT_EQ(r.Err, c.Err);
  }
}

TEST_F(OdpackProjectTest, ParamsValuesTheSaverCannotUseAreRefused) {
  // Two messages are told apart: 3.5, -.5 and 1e2 read as numbers but are not written as whole
  // ones, while abc, 3,5, an empty value and 99999999999 are refused as no number. A Line that
  // starts with [Weather] leaves the [Wave0] section opened by the text around it.
  const struct {
    std::string Line, Message;
  } cases[] = {
      {"Amplitude=abc", "Amplitude=abc is not a number"},
      {"Amplitude=3.5", "Amplitude=3.5 is not a whole number"},
      {"Period=-.5", "Period=-.5 is not a whole number"},
      {"Scatter=1e2", "Scatter=1e2 is not a whole number"},
      {"Amplitude=3,5", "Amplitude=3,5 is not a number"},
      {"Amplitude=", "Amplitude= is not a number"},
      {"Period=99999999999", "Period=99999999999 is not a number"},
      {"ShiftVertical=2", "ShiftVertical=2 must be 0 or 1"},
      {"Scatter=-4", "Scatter=-4 must be 0 or more"},
      {"[Weather]\nKind=3", "Kind=3 is no weather; use 0 (none), 1 (snow) or 2 (rain)"},
      {"[Weather]\nSpeedIndex=21", "SpeedIndex=21 is outside 0..20, the steps of the speed table"},
      {"[Weather]\nCount=5000",
       "Count=5000 is more than the saver draws: the count is limited to 1000"},
      {"[Weather]\nCount=-1", "Count=-1 must be 0 or more"},
  };
  for (const auto& c : cases) {
    // Six lines first, so the faulty value's line (7, or 8 after a section line) is counted.
    const std::string text =
        "; made by hand\n[Wave0]\nFrequency=12\nPhaseStep=3\n\nShiftHorizontal=1\n" + c.Line + "\n";
    const auto r = ProjectWithParams(text);
    const int line = c.Line.find('\n') == std::string::npos ? 7 : 8;
    EXPECT_EQ(r.ExitCode, 1) << c.Line;
    EXPECT_EQ(r.Err, "odpack: " + (Dir / "q.ini") + " line " + std::to_string(line) + ": " +
                         c.Message + "\n");
    // The cases share one folder, so a file left behind by any refused run would be seen here.
    EXPECT_FALSE(odtest::Exists(Dir / "q.odp")) << c.Line;
  }
}

// Params files as editors write them: each is read as the plain file is.
TEST_F(OdpackProjectTest, ParamsFilesWithAByteOrderMarkOrWindowsLineEndsAreRead) {
  const struct {
    std::string Name, Text;
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF[Wave0]\nAmplitude=4\n[Weather]\nKind=2\n"},
      {"a mark and CR LF", "\xEF\xBB\xBF[Wave0]\r\nAmplitude=4\r\n[Weather]\r\nKind=2\r\n"},
      {"neither", "[Wave0]\nAmplitude=4\n[Weather]\nKind=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = ProjectWithParams(c.Text);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string info = Odpack({"info", "--project", Dir / "q.odp"}).Out;
    // The newline before the name ties the match to the start of a line, and the space after the
    // number keeps 4 from matching 40.
    EXPECT_NE(info.find("\nwave0: Amplitude=4 "), std::string::npos) << info;
    EXPECT_NE(info.find("\nweather: Kind=2 "), std::string::npos) << info;
  }
}

TEST_F(OdpackProjectTest, ScenesThatDoNotDecodeCompletelyOrInAColourTheSaverShowsAreRefused) {
  const std::string scene = odtest::ReadFile(Dir / "scene.jpg");
  // Nine tenths of the file keep the start of the JPEG readable, so the refusal comes from the
  // missing end of the picture and not from its header.
  odtest::WriteFile(Dir / "cut.jpg", scene.substr(0, scene.size() * 9 / 10));
  odtest::WriteFile(Dir / "cmyk.jpg", odtest::ComponentsJPEG(4, 0));
  odtest::WriteFile(Dir / "ycck.jpg", odtest::ComponentsJPEG(4, 2));
  odtest::WriteFile(Dir / "two.jpg", odtest::ComponentsJPEG(2));
  odtest::WriteFile(Dir / "empty.jpg", "");
  SavePNG(Dir / "small.png", TBitmap(10, 8));
  // The length is given because the text holds zero bytes: six for GIF89a, seven for the size and
  // flags, and one for the closing semicolon make 14.
  odtest::WriteFile(Dir / "scene.gif", std::string("GIF89a\x08\x00\x08\x00\x00\x00\x00;", 14));
  // A well-formed project file made through the library, so it is refused for its kind and not for
  // damage.
  odtest::WriteFile(Dir / "made.odp", BuildProjectFile(odtest::ProjectContent(
                                          odtest::PatternPicture(8, 8), TBitmap(8, 8))));
  odtest::WriteFile(Dir / "text.jpg", "a picture, honestly");
  // Every use has the same good mask and output, so only the scene can be the cause of the
  // refusal.
  auto project = [&](const std::string& sceneFile) {
    return std::vector<std::string>{"project",        "--scene", sceneFile,    "--mask",
                                    Dir / "mask.png", "-o",      Dir / "x.odp"};
  };
  // Each row holds a name, the arguments, the exit code and the message. In Dir / "x" + "text" the
  // slash binds first, so the path is complete before the text is added. The 0x61 0x20 of the
  // unknown file are the letter a and the space that text.jpg starts with. The rows with exit code
  // 2 name files such as s.jpg that are not made here: the arguments are judged before any file is
  // read.
  odtest::ExpectRefusals({
      {"a PNG", project(Dir / "mask.png"), 1,
       Dir / "mask.png" + " is a PNG picture; the scene must be a JPEG"},
      {"a GIF", project(Dir / "scene.gif"), 1,
       Dir / "scene.gif" + " is a GIF picture; the scene must be a JPEG"},
      {"a project file", project(Dir / "made.odp"), 1,
       Dir / "made.odp" + " is a project file; the scene must be a JPEG"},
      {"nothing known", project(Dir / "text.jpg"), 1,
       Dir / "text.jpg" + " is no JPEG picture: it does not start as one (JPEG error #53: Not a "
                          "JPEG file: starts with 0x61 0x20)"},
      {"cut short", project(Dir / "cut.jpg"), 1,
       Dir / "cut.jpg" + " is cut short: the file ends before the picture does (JPEG error #120: "
                         "Premature end of JPEG file)"},
      {"CMYK", project(Dir / "cmyk.jpg"), 1,
       Dir / "cmyk.jpg" + " uses CMYK colours (as print files do); save it as RGB"},
      // As image editors write CMYK (the Adobe marker's transform 2).
      {"YCCK", project(Dir / "ycck.jpg"), 1,
       Dir / "ycck.jpg" + " uses CMYK colours (as print files do); save it as RGB"},
      {"two components", project(Dir / "two.jpg"), 1,
       Dir / "two.jpg" + " is a JPEG in a colour space the saver cannot show; save it as RGB"},
      {"empty", project(Dir / "empty.jpg"), 1,
       Dir / "empty.jpg" + ": the file is empty; the scene must be a JPEG picture"},
      {"missing", project(Dir / "nope.jpg"), 1, Dir / "nope.jpg" + ": File not found"},
      {"mask of another size",
       {"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "small.png", "-o", Dir / "x.odp"},
       1,
       Dir / "small.png" + ": the mask is 10x8 but the scene is 64x48"},
      {"mask not a PNG",
       {"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "scene.jpg", "-o", Dir / "x.odp"},
       1,
       Dir / "scene.jpg" + ": not a readable PNG: Not a PNG file"},
      {"output folder missing",
       {"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-o",
        Dir / "no/such/x.odp"},
       1,
       "cannot create " + Dir / "no/such/x.odp" + ": No such file or directory"},
      {"no mask", {"project", "--scene", "s.jpg", "-o", "x"}, 2, "missing --mask M.png"},
      {"a positional argument",
       {"project", "--scene", "s.jpg", "--mask", "m.png", "-o", "x", "extra"},
       2,
       "unexpected argument extra"},
      {"an option twice",
       {"project", "--scene", "s.jpg", "--scene", "t.jpg"},
       2,
       "--scene is given twice"},
  });
  // A grey JPEG is one the saver shows.
  ASSERT_EQ(odtest::RunProcess(
                {"/usr/bin/cjpeg", "-grayscale", "-outfile", Dir / "grey.jpg", Dir / "scene.ppm"})
                .ExitCode,
            0);
  EXPECT_EQ(Odpack({"project", "--scene", Dir / "grey.jpg", "--mask", Dir / "mask.png", "-q", "-o",
                    Dir / "g.odp"})
                .ExitCode,
            0);
}

TEST_F(OdpackProjectTest, RenderWritesTheSceneAsLoadedOrFitted) {
  ASSERT_EQ(Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-o",
                    Dir / "p.odp"})
                .ExitCode,
            0);
  // The reference is the scene as the library decodes it. JPEG loses detail, so the picture that
  // SetUp drew would not match pixel for pixel.
  TProject p;
  p.LoadFromFile(Dir / "p.odp");

  auto r = Odpack({"render", Dir / "p.odp", "--frames", "0", "-o", Dir / "plain.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // rfind with position 0 tests only the start of the text. The file size that follows is left
  // open, as it depends on the PNG encoding.
  EXPECT_EQ(r.Out.rfind("wrote " + (Dir / "plain.png") + " (", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find(", 64x48, 0 frames)\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(LoadPNG(Dir / "plain.png") == p.Scene());

  // No --frames is given, which must yield the fitted scene at rest, with no water moved.
  r = Odpack({"render", Dir / "p.odp", "--fit", "100x70", "-o", Dir / "fit.ppm"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Changes p itself, so the comparison with the scene as loaded has to come before this.
  FitToScreen(p, 100, 70);
  EXPECT_TRUE(LoadPNM(Dir / "fit.ppm") == p.Scene());
}

TEST_F(OdpackProjectTest, LoadErrorsAreTheSystemsOwnMessagesOrSayWhatTheFileIs) {
  odtest::WriteFile(Dir / "bad", "od060697rest");
  // Four bytes end before the signature is complete, so the error is that of the read and not the
  // one for a wrong signature.
  odtest::WriteFile(Dir / "short", "OD06");
  odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({TGreetingPage{}}, false, false));
  const std::string usage = "usage: odpack render ";
  // Most rows with exit code 2 name a project "a" that does not exist, and one names the bad file,
  // yet the message is about the arguments, which are checked first. For --fit 16384x16384 each
  // side is allowed, but the product 268435456 exceeds the limit of 67108864 pixels.
  odtest::ExpectRefusals({
      {"lower-case signature",
       {"info", "--project", Dir / "bad"},
       1,
       Dir / "bad" + ": Incorrect Project File!"},
      {"short",
       {"render", Dir / "short", "-o", Dir / "x.png"},
       1,
       Dir / "short" + ": Read beyond end of file"},
      {"a greetings file",
       {"info", "--project", Dir / "g.odg"},
       1,
       Dir / "g.odg" + " is a greetings file, not a project file"},
      {"a JPEG",
       {"render", Dir / "scene.jpg", "-o", Dir / "x.png"},
       1,
       Dir / "scene.jpg" + " is a JPEG picture, not a project file"},
      {"no output", {"render", Dir / "bad"}, 2, "missing -o OUT.png|.ppm"},
      {"no project", {"render", "-o", "x.png"}, 2, "missing PROJECT"},
      {"fit 0x0",
       {"render", "a", "--fit", "0x0", "-o", "x.png"},
       2,
       "--fit 0x0 is not a size; use WxH, each side 1 to 16384"},
      {"fit 12",
       {"render", "a", "--fit", "12", "-o", "x.png"},
       2,
       "--fit 12 is not a size; use WxH, each side 1 to 16384"},
      {"fit too large",
       {"render", "a", "--fit", "16384x16384", "-o", "x.png"},
       2,
       "--fit 16384x16384 is too large; a picture has at most 67108864 pixels"},
      {"frames -1",
       {"render", "a", "--frames", "-1", "-o", "x.png"},
       2,
       "--frames -1 is not a number of frames; use a whole number from 0 to 1000000"},
      {"speed abc",
       {"render", "a", "--speed", "abc", "-o", "x.png"},
       2,
       "--speed abc is not a speed in percent; use a whole number from 0 to 10000"},
      {"layer bogus",
       {"render", "a", "--layer", "bogus", "-o", "x.png"},
       2,
       "--layer bogus is no layer; use frame or mask"},
      {"unknown option",
       {"render", "a", "--colour", "red", "-o", "x.png"},
       2,
       "unknown option --colour"},
      {"option without value", {"render", "a", "-o"}, 2, "-o needs a value: -o OUT.png|.ppm"},
      {"a JPEG output",
       {"render", "a", "-o", "x.jpg"},
       2,
       "-o x.jpg: the picture is written as .png or .ppm; name it so"},
  });
}

// The same picture for every number of worker threads.
TEST_F(OdpackProjectTest, RenderWithASeedIsRepeatable) {
  ASSERT_EQ(Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "--params",
                    Dir / "p.ini", "-o", Dir / "p.odp"})
                .ExitCode,
            0);
  for (auto [name, threads] :
       {std::pair{"a.png", "1"}, std::pair{"b.png", "8"}, std::pair{"c.png", "3"}}) {
    // Started through RunProcess and not Odpack, because the number of threads is passed in the
    // environment. Seed, size and frame count stay the same, so the thread count is the sole
    // difference between the three runs.
    auto r = odtest::RunProcess({ODPACK_BIN, "render", Dir / "p.odp", "--fit", "96x72", "--seed",
                                 "11", "--frames", "6", "-o", Dir / name},
                                {{"ONDARIS_THREADS", threads}});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  // Compares the files byte by byte, which also holds the PNG encoding to the same result.
  EXPECT_EQ(odtest::ReadFile(Dir / "a.png"), odtest::ReadFile(Dir / "b.png"));
  EXPECT_EQ(odtest::ReadFile(Dir / "a.png"), odtest::ReadFile(Dir / "c.png"));
  // The same project and size with no frame run gives the resting picture against which movement
  // is counted.
  ASSERT_EQ(
      Odpack({"render", Dir / "p.odp", "--fit", "96x72", "--frames", "0", "-o", Dir / "still.png"})
          .ExitCode,
      0);
  TBitmap moved = LoadPNG(Dir / "a.png"), still = LoadPNG(Dir / "still.png");
  int water = 0, snow = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 96; ++x) {
      // White is tested first, so a flake over the water counts as snow and not as moved water.
      // The scene grows from 48 to 72 rows, which moves the top of the water from row 24 to 36.
      if (moved.Pixel(x, y) == 0x00FFFFFF)
        ++snow;
      else if (y >= 36 && moved.Pixel(x, y) != still.Pixel(x, y))
        ++water;
    }
  EXPECT_GT(water, 50); // the water moved
  EXPECT_GT(snow, 50);  // and the snow of the params file fell on it
}

TEST_F(OdpackProjectTest, WrittenFilesGetTheUsualModeLessTheUmask) {
  // An older file of mode 0600 is replaced by one of the usual mode.
  odtest::WriteFile(Dir / "p.odp", "old");
  // With mode 0600 on the old file, writing into it in place would keep that mode and fail the
  // check below.
  ASSERT_EQ(::chmod((Dir / "p.odp").c_str(), 0600), 0);
  // The umask belongs to the whole process and is inherited by the programs started from it. It is
  // put back before the first ASSERT, so a failure cannot leave it set for later tests.
  const mode_t old = ::umask(027);
  const auto project = Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png",
                               "-q", "-o", Dir / "p.odp"});
  const auto picture = Odpack({"render", Dir / "p.odp", "-q", "-o", Dir / "p.png"});
  ::umask(old);
  ASSERT_EQ(project.ExitCode, 0) << project.Err;
  ASSERT_EQ(picture.ExitCode, 0) << picture.Err;
  for (const char* name : {"p.odp", "p.png"}) {
    struct stat st {};
    ASSERT_EQ(::stat((Dir / name).c_str(), &st), 0);
    // 0666 less the umask 027 is 0640. The & 0777 drops the file type bits that st_mode also
    // holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

// Without a params file the water moves: frames of a full-HD screen differ where the water
// is, and nowhere else.
TEST_F(OdpackProjectTest, WaterMovesVisiblyAt1080pWithoutParams) {
  // The project has no params file, so no weather is asked for, and a difference between two
  // frames can only come from the water.
  WriteWideScene();
  EXPECT_NE(WideProjectInfo({}).find("\nwater: moving\n"), std::string::npos);
  for (const char* frames : {"1", "12"}) {
    // Both runs use the same seed, so the pictures differ by the number of frames alone.
    const auto r = Odpack({"render", Dir / "w.odp", "--fit", "1920x1080", "--seed", "3", "--frames",
                           frames, "-q", "-o", Dir / (std::string(frames) + ".ppm")});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  const TBitmap early = LoadPNM(Dir / "1.ppm"), late = LoadPNM(Dir / "12.ppm");
  int water = 0, dry = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      if (early.Pixel(x, y) != late.Pixel(x, y)) ++(y >= 540 ? water : dry);
  // 1920 * 540 / 20 is 51840 pixels. The scene is doubled in size, so its water starts at row 540,
  // and a single changed pixel above that fails the next check.
  EXPECT_GT(water, 1920 * 540 / 20); // more than a twentieth of the water
  EXPECT_EQ(dry, 0);
}

TEST_F(OdpackProjectTest, EachKindOfWaterIsAcceptedAndStrongerThanTheOneBefore) {
  // The wide scene matters here: in a small one the amplitude is raised to at least 1, which could
  // make weak kinds of water equal.
  WriteWideScene();
  // Starting from 0 means that even calm must have some amplitude, frequency and phase step.
  int amplitude = 0, frequency = 0, step = 0;
  // The order of the names is part of the test, since each kind is compared with the one before
  // it.
  for (const char* kind : {"calm", "gentle", "lively", "stormy"}) {
    SCOPED_TRACE(kind);
    const std::string info = WideProjectInfo({"--waves", kind});
    // Both sources the mask uses get the same water; the unused ones none.
    for (const char* key : {"Amplitude", "Frequency", "PhaseStep", "Scatter", "ShiftVertical"})
      EXPECT_EQ(WaveValue(info, 1, key), WaveValue(info, 0, key)) << key;
    EXPECT_EQ(WaveValue(info, 2, "Amplitude"), 0);
    EXPECT_GT(WaveValue(info, 0, "Amplitude"), amplitude);
    EXPECT_GT(WaveValue(info, 0, "Frequency"), frequency);
    EXPECT_GT(WaveValue(info, 0, "PhaseStep"), step);
    // Kept for the next round, and set only after the three comparisons above have used the old
    // values.
    amplitude = WaveValue(info, 0, "Amplitude");
    frequency = WaveValue(info, 0, "Frequency");
    step = WaveValue(info, 0, "PhaseStep");
  }
  // gentle is the default.
  EXPECT_EQ(WideProjectInfo({}), WideProjectInfo({"--waves", "gentle"}));
  odtest::ExpectRefusals(
      {{"no such water",
        {"project", "--scene", "s.jpg", "--mask", "m.png", "--waves", "rough", "-o", "x"},
        2,
        "--waves rough is no kind of water; use calm, gentle, lively or stormy"}});
}

TEST_F(OdpackProjectTest, ParamsKeysReplaceSingleValuesOfTheWater) {
  WriteWideScene();
  // The expected text is the info of plain lively water with one number exchanged, so the final
  // comparison also shows that no other field of any source changed.
  std::string expected = WideProjectInfo({"--waves", "lively"});
  // Takes the present amplitude from the info instead of fixing it here, so tuning the lively
  // water does not break this test. The space at the end makes the match cover the whole number.
  const std::string amplitude =
      "wave0: Amplitude=" + std::to_string(WaveValue(expected, 0, "Amplitude")) + " ";
  expected.replace(expected.find(amplitude), amplitude.size(), "wave0: Amplitude=9 ");
  odtest::WriteFile(Dir / "one.ini", "[Wave0]\nAmplitude=9\n");
  EXPECT_EQ(WideProjectInfo({"--waves", "lively", "--params", Dir / "one.ini"}), expected);
}

TEST_F(OdpackProjectTest, InfoSaysWhetherTheWaterOfTheMaskMoves) {
  WriteWideScene();
  // In the third case both sources keep their amplitude but each lacks something else, PhaseStep
  // or Period, which gives the other message. In the last, source 1 still has the default water,
  // and one moving source is enough.
  const struct {
    std::string Params, Water;
  } cases[] = {
      {"[Wave0]\nAmplitude=0\n[Wave1]\nAmplitude=0\n",
       "still water (every wave source the mask uses has Amplitude 0)"},
      // Source 2 has no water in the mask, so its amplitude moves nothing.
      {"[Wave0]\nAmplitude=0\n[Wave1]\nAmplitude=0\n[Wave2]\nAmplitude=5\n",
       "still water (every wave source the mask uses has Amplitude 0)"},
      {"[Wave0]\nPhaseStep=0\n[Wave1]\nPeriod=0\n",
       "still water (no wave source the mask uses has an Amplitude, a Period, a PhaseStep and a "
       "shift together)"},
      {"[Wave0]\nAmplitude=0\n", "moving"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Params);
    odtest::WriteFile(Dir / "w.ini", c.Params);
    const std::string info = WideProjectInfo({"--params", Dir / "w.ini"});
    // The newlines on both sides make the match cover the whole line, so extra words after
    // "moving" would fail.
    EXPECT_NE(info.find("\nwater: " + c.Water + "\n"), std::string::npos) << info;
  }
}
