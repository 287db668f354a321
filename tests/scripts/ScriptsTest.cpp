// The shell scripts of the project, run with a made-up machine where the real one will not do.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Scripts = std::string(TEST_SOURCE_DIR) + "/../scripts/";

void WriteProgram(const std::string& name, const std::string& text) {
  odtest::WriteFile(name, text);
  ASSERT_EQ(::chmod(name.c_str(), 0755), 0);
}

// A PATH of only bash and grep, an id that says uid 1000 and a dpkg-query that knows
// packages as installed or not: a machine without root and without sudo.
void MakeMachine(const odtest::TTempDir& bin, bool installed) {
  for (const char* tool : {"bash", "grep"}) {
    for (const std::string dir : {"/usr/bin/", "/bin/"})
      if (odtest::Exists(dir + tool)) {
        ASSERT_EQ(::symlink((dir + tool).c_str(), (bin / tool).c_str()), 0);
        break;
      }
  }
  WriteProgram(bin / "id", "#!/bin/sh\necho 1000\n");
  WriteProgram(bin / "dpkg-query",
               installed ? "#!/bin/sh\nprintf 'install ok installed'\n" : "#!/bin/sh\nexit 1\n");
}

} // namespace

TEST(SetupDeps, WithoutRootAndWithoutSudoSaysWhatIsMissingAndFails) {
  odtest::TTempDir bin;
  MakeMachine(bin, false);
  auto r = odtest::RunProcess({Scripts + "setup-deps"}, {{"PATH", bin.Path()}});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_EQ(
      r.Err.rfind("setup-deps: these packages are missing: build-essential cmake ninja-build ", 0),
      0u)
      << r.Err;
  EXPECT_NE(r.Err.find(" man-db groff-base\nsetup-deps: installing them needs root; run it as "
                       "root, or install them "
                       "with apt-get as root\n"),
            std::string::npos)
      << r.Err;
}

TEST(SetupDeps, WithEverythingInstalledNeedsNoRoot) {
  odtest::TTempDir bin;
  MakeMachine(bin, true);
  auto r = odtest::RunProcess({Scripts + "setup-deps"}, {{"PATH", bin.Path()}});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
}

TEST(RunDemo, WithoutADisplaySaysHowAndFails) {
  odtest::TTempDir build;
  auto r = odtest::RunProcess({Scripts + "run-demo", build.Path()}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "No display: run it under Xvfb with  xvfb-run -s '-screen 0 1280x1024x24' " +
                       build.Path() + "/src/shell/ondaris /s\n");
}

// The layering check passes on the tree as it is and names each kind of breach planted in a
// copy of it.
TEST(CheckLayers, PassesOnTheTreeAndNamesEveryBreach) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/..";
  auto clean = odtest::RunProcess({Scripts + "check-layers", root});
  EXPECT_EQ(clean.ExitCode, 0) << clean.Err;
  EXPECT_EQ(clean.Err, "");

  struct TCase {
    const char* File;
    const char* Line;
    const char* Says;
  } cases[] = {
      {"src/platform/gfx/Canvas.cpp", "#include <SDL.h>",
       "only src/platform/os may include <SDL.h>"},
      {"src/platform/ui/Controls.cpp", "#include <X11/Xlib.h>",
       "only src/platform/os may include <X11/Xlib.h>"},
      {"src/presentation/PageScript.cpp", "#include <csignal>",
       "only src/platform/os may include <csignal>"},
      {"src/platform/os/Files.cpp", "#include \"Bitmap.h\"",
       "platform/os includes Bitmap.h of platform/gfx"},
      {"src/package/ProjectFile.cpp", "#include \"WaveGenerator.h\"",
       "package includes WaveGenerator.h of effects"},
      {"src/presentation/Preview.cpp", "#include \"ConfigDialog.h\"",
       "presentation includes ConfigDialog.h of dialog"},
      {"tools/odpack/main.cpp", "#include \"ConfigDialog.h\"",
       "odpack includes ConfigDialog.h of dialog"},
      // Our headers named in angle brackets, with or without the folders of their path.
      {"src/package/ProjectFile.cpp", "#include <WaveGenerator.h>",
       "package includes WaveGenerator.h of effects"},
      {"src/platform/gfx/Canvas.cpp", "  #  include <ui/Controls.h>",
       "platform/gfx includes Controls.h of platform/ui"},
      {"tools/odpack/main.cpp", "#include <ConfigDialog.h>",
       "odpack includes ConfigDialog.h of dialog"},
  };
  for (const TCase& c : cases) {
    odtest::TTempDir copy;
    ASSERT_EQ(
        odtest::RunProcess({"/bin/cp", "-r", root + "/src", root + "/tools", copy.Path()}).ExitCode,
        0);
    odtest::WriteFile(copy / c.File, odtest::ReadFile(copy / c.File) + c.Line + "\n");
    auto r = odtest::RunProcess({Scripts + "check-layers", copy.Path()});
    EXPECT_EQ(r.ExitCode, 1) << c.File;
    EXPECT_NE(r.Err.find(std::string(c.File) + ":"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }

  // A system header in a folder of its own is not ours, whatever its name.
  odtest::TTempDir copy;
  ASSERT_EQ(
      odtest::RunProcess({"/bin/cp", "-r", root + "/src", root + "/tools", copy.Path()}).ExitCode,
      0);
  const std::string file = copy / "src/package/ProjectFile.cpp";
  odtest::WriteFile(file, odtest::ReadFile(file) + "#include <sys/WaveGenerator.h>\n");
  auto r = odtest::RunProcess({Scripts + "check-layers", copy.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
}

// The format check names each source that clang-format would change, and only those.
TEST(CheckFormat, NamesEveryFileOffTheFormat) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/..";
  odtest::TTempDir tree;
  ASSERT_EQ(odtest::RunProcess({"/bin/cp", root + "/.clang-format", tree.Path()}).ExitCode, 0);
  ASSERT_EQ(odtest::RunProcess({"/bin/mkdir", "-p", tree / "src/os", tree / "tests"}).ExitCode, 0);
  const std::string laidOut = "int Sum(int a, int b) {\n  return a + b;\n}\n";
  odtest::WriteFile(tree / "src/os/Sum.cpp", laidOut);
  odtest::WriteFile(tree / "src/os/Sum.h", "int Sum(int a, int b);\n");
  auto r = odtest::RunProcess({Scripts + "check-format", tree.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");

  odtest::WriteFile(tree / "src/os/Sum.h", "int  Sum(int a,int b);\n");
  odtest::WriteFile(tree / "tests/SumTest.cpp", laidOut + "int Twice(int a) {\n  return a+a;\n}\n");
  odtest::WriteFile(tree / "tests/notes.txt", "int  x;\n"); // no C++ source: not checked
  r = odtest::RunProcess({Scripts + "check-format", tree.Path()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "check-format: src/os/Sum.h is off the format\n"
                   "check-format: tests/SumTest.cpp is off the format\n"
                   "check-format: clang-format -i FILE... lays them out (with clang-format-14)\n");
}
