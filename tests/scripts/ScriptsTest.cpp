// The shell scripts of the project, run with a made-up machine where the real one will not do.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sstream>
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

// make demo builds what the demo needs and nothing else: its build command, run on this build's
// tree as ninja would, links the engine, odpack and the demo saver, and no test or benchmark.
TEST(MakeDemo, BuildsOnlyTheEngineOdpackAndTheDemo) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/..";
  const auto plan = odtest::RunProcess(
      {"/usr/bin/make", "-n", "-C", root, "demo", std::string("BUILD=") + BUILD_DIR});
  ASSERT_EQ(plan.ExitCode, 0) << plan.Err;
  const std::string build = std::string("cmake --build ") + BUILD_DIR;
  const std::size_t at = plan.Out.find(build);
  ASSERT_NE(at, std::string::npos) << plan.Out;
  const std::string line = plan.Out.substr(at, plan.Out.find('\n', at) - at);
  const std::size_t targetsAt = line.find(" --target ");
  ASSERT_NE(targetsAt, std::string::npos) << "make demo builds every target: " << line;
  std::vector<std::string> ninja{"/usr/bin/ninja", "-C", BUILD_DIR, "-t", "commands"};
  std::istringstream targets(line.substr(targetsAt + 10));
  for (std::string target; targets >> target;)
    ninja.push_back(target);
  const auto commands = odtest::RunProcess(ninja);
  ASSERT_EQ(commands.ExitCode, 0) << commands.Err;
  for (const char* needed : {"-o src/shell/ondaris", "-o tools/odpack/odpack", "ondaris-demo"})
    EXPECT_NE(commands.Out.find(needed), std::string::npos) << needed;
  for (const char* notNeeded :
       {"tests/e2e_tests", "tests/odpack_tests", "tests/platform_tests", "bench/ondaris_bench"})
    EXPECT_EQ(commands.Out.find(notNeeded), std::string::npos) << notNeeded;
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
}
