// The shell scripts of the project, run with a made-up machine where the real one will not do.
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Scripts = std::string(TEST_SOURCE_DIR) + "/../scripts/";
const std::string Source = std::string(TEST_SOURCE_DIR) + "/..";

// ASSERT_EQ needs a function returning void, and on failure it leaves only this function: the
// caller goes on. Without the execute bits the shell could not run the file as a command.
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
      // base needs no system: neither a POSIX header nor one of a folder above it.
      {"src/platform/base/Random.cpp", "#include <sys/time.h>",
       "platform/base may include only its own headers and the standard library's, not "
       "<sys/time.h>"},
      {"src/platform/base/Errors.cpp", "#include <unistd.h>",
       "platform/base may include only its own headers and the standard library's, not "
       "<unistd.h>"},
      {"src/platform/base/Convert.cpp", "#include \"Files.h\"",
       "platform/base includes Files.h of platform/os"},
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

namespace {

// The text with every run of white space as one blank.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank || (!out.empty() && out.back() != ' ')) out += blank ? ' ' : c;
  }
  return out;
}

std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find(to, at + from.size()) - at);
}

} // namespace

// Every option of every command's usage line is in odpack(1)'s synopsis.
TEST(Docs, TheManualsSynopsisHasEveryOptionOfEveryCommand) {
  std::string synopsis =
      Section(odtest::ReadFile(Source + "/man/odpack.1.in"), ".SH SYNOPSIS", ".SH DESCRIPTION");
  ASSERT_FALSE(synopsis.empty());
  for (std::size_t at; (at = synopsis.find("\\-")) != std::string::npos;)
    synopsis.replace(at, 2, "-");
  const std::string help = odtest::RunProcess({ODPACK_BIN, "--help"}).Out;
  std::istringstream lines(help.substr(help.find("\n\n", help.find("\n\n") + 2)));
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0 || line.rfind("  -", 0) == 0) continue;
    std::istringstream words(line);
    std::string command;
    words >> command;
    ++commands;
    SCOPED_TRACE(command);
    EXPECT_NE(synopsis.find(".B odpack " + command + "\n"), std::string::npos);
    const std::string usage = odtest::RunProcess({ODPACK_BIN, command, "--help"}).Out;
    std::istringstream tokens(usage.substr(0, usage.find('\n')));
    for (std::string token; tokens >> token;) {
      token.erase(0, token.find_first_not_of("[(|"));
      token.erase(token.find_last_not_of("])|.") + 1);
      if (token.rfind("-", 0) == 0 && token.size() > 1) {
        EXPECT_NE(synopsis.find(token), std::string::npos) << token;
      }
    }
  }
  EXPECT_GE(commands, 10);
}

// The README's bundle line works as it is written from the source folder, before the install
// (the engine of the build) and after it (the engine on the PATH).
TEST(Docs, TheReadmesBundleLineWorksBeforeAndAfterTheInstall) {
  const std::string readme = odtest::ReadFile(Source + "/README.md");
  const std::size_t at = readme.find("\nodpack bundle --engine ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
  odtest::TTempDir dir;
  // A source folder whose build is this one, and the files the line names.
  ASSERT_EQ(::symlink(BUILD_DIR, (dir / "build").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(ODPACK_BIN, (dir / "bin/odpack").c_str()), 0);
  ASSERT_EQ(odtest::RunProcess({ODPACK_BIN, "unpack", std::string(BUILD_DIR) + "/ondaris-demo",
                                "-d", dir / "parts", "-q"})
                .ExitCode,
            0);
  ASSERT_EQ(odtest::RunProcess({"/bin/sh", dir / "parts/rebuild.sh"}, {{"ODPACK", ODPACK_BIN}}, 120)
                .ExitCode,
            0);
  ASSERT_EQ(::rename((dir / "parts/project.odp").c_str(), (dir / "lake.odp").c_str()), 0);
  ASSERT_EQ(::rename((dir / "parts/greetings.odg").c_str(), (dir / "lake.odg").c_str()), 0);
  ASSERT_EQ(::rename((dir / "parts/tune.mid").c_str(), (dir / "tune.mid").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "installed").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(ONDARIS_BIN, (dir / "installed/ondaris").c_str()), 0);
  // Only odpack, then the engine too, on the PATH: an installed package's are not seen.
  for (const std::string& path : {dir / "bin", dir / "bin:" + dir / "installed"}) {
    SCOPED_TRACE(path);
    ::unlink((dir / "my-saver").c_str());
    const auto r = odtest::RunProcess({"/bin/sh", "-c", "cd \"$0\" && " + line, dir.Path()},
                                      {{"PATH", path}}, 120);
    EXPECT_EQ(r.ExitCode, 0) << line << "\n" << r.Err;
    EXPECT_TRUE(odtest::Exists(dir / "my-saver"));
  }
}

// The sizes the README gives where it says how to install are the build's own: the demo
// saver's, the engine's and its debug sections' (each within a tenth).
TEST(Docs, TheReadmesSizesAreTheBuilds) {
  const std::string installing =
      OneLine(Section(odtest::ReadFile(Source + "/README.md"), "## Installing", "\n## "));
  ASSERT_FALSE(installing.empty());
  odtest::TTempDir dir;
  // The debug sections' size, as odpack bundle says it of the build's engine.
  const auto parts = odtest::RunProcess(
      {ODPACK_BIN, "unpack", std::string(BUILD_DIR) + "/ondaris-demo", "-d", dir / "parts", "-q"});
  ASSERT_EQ(parts.ExitCode, 0);
  const auto bundle = odtest::RunProcess(
      {"/bin/sh", "-c",
       "cd \"$0\" && \"$1\" project -q --scene scene.jpg --mask mask.png -o p.odp && \"$1\" "
       "greetings -q --page page01.rtf -o g.odg && \"$1\" bundle --engine \"$2\" --project p.odp "
       "--greetings g.odg --tune tune.mid -o s",
       dir / "parts", ODPACK_BIN, ONDARIS_BIN});
  std::vector<double> measured{
      static_cast<double>(std::filesystem::file_size(std::string(BUILD_DIR) + "/ondaris-demo")),
      static_cast<double>(std::filesystem::file_size(ONDARIS_BIN))};
  const std::size_t carries = bundle.Err.find(" carries ");
  if (carries != std::string::npos)
    measured.push_back(std::stod(bundle.Err.substr(carries + 9)) * 1024 * 1024);
  std::istringstream words(installing);
  std::string previous;
  for (std::string word; words >> word; previous = word) {
    if (word.rfind("KB", 0) != 0 && word.rfind("MB", 0) != 0) continue;
    double said = 0;
    try {
      said = std::stod(previous) * (word[0] == 'K' ? 1024.0 : 1024.0 * 1024.0);
    } catch (const std::exception&) {
      continue;
    }
    EXPECT_TRUE(std::any_of(measured.begin(), measured.end(),
                            [&](double m) { return std::abs(said - m) <= m / 10; }))
        << previous << " " << word << " is no size the build has";
  }
}
