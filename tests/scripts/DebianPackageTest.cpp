// The Debian package: made by scripts/make-deb (as make deb makes it), checked by lintian,
// installed with dpkg, its programs used from /usr, and removed with nothing left.
#include "TestSupport.h"
#include "XvfbSession.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

const std::string Source = std::string(TEST_SOURCE_DIR) + "/..";
const std::string Demo = "/usr/libexec/xscreensaver/ondaris-demo";

bool Installed() {
  const auto r = odtest::RunProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "ondaris"});
  return r.ExitCode == 0 && r.Out.find(" installed") != std::string::npos;
}

// Removes the package when a test ends before it has.
struct TInstalledPackage {
  ~TInstalledPackage() {
    if (Installed()) odtest::RunProcess({"/usr/bin/dpkg", "-r", "ondaris"}, {}, 120);
  }
};

// The number of different colours in a picture, up to `enough`.
int Colours(const od::TBitmap& picture, int enough) {
  std::set<uint32_t> seen;
  for (int y = 0; y < picture.Height() && static_cast<int>(seen.size()) < enough; y += 3)
    for (int x = 0; x < picture.Width(); x += 3)
      seen.insert(picture.Pixel(x, y));
  return static_cast<int>(seen.size());
}

} // namespace

TEST(DebianPackage, IsMadeCheckedInstalledUsedAndRemovedWithNothingLeft) {
  if (::getuid() != 0) GTEST_SKIP() << "installing a package with dpkg -i needs root";
  if (Installed()) GTEST_SKIP() << "the package ondaris is installed on this machine already";
  for (const char* tool : {"/usr/bin/dpkg-shlibdeps", "/usr/bin/lintian"})
    if (!odtest::Exists(tool))
      GTEST_SKIP() << tool << " is missing: scripts/setup-deps installs it";

  // Made in a build of its own beside this one, kept for the next run.
  odtest::TTempDir out;
  auto r = odtest::RunProcess(
      {Source + "/scripts/make-deb", std::string(BUILD_DIR) + "/deb-build", out.Path()},
      {{"CMAKE_BUILD_PARALLEL_LEVEL", "8"}}, 1200);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const std::string arch = odtest::RunProcess({"/usr/bin/dpkg", "--print-architecture"}).Out;
  const std::string deb = out / ("ondaris_" + std::string(ONDARIS_VERSION) + "_" +
                                 arch.substr(0, arch.find('\n')) + ".deb");
  ASSERT_TRUE(odtest::Exists(deb)) << r.Out;
  // lintian ran in the script: no error, nor a warning.
  EXPECT_EQ(r.Out.find("E: "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("W: "), std::string::npos) << r.Out;

  // What it holds and needs.
  const auto listing = odtest::RunProcess({"/usr/bin/dpkg-deb", "--contents", deb});
  std::vector<std::string> files;
  std::istringstream lines(listing.Out);
  for (std::string line; std::getline(lines, line);)
    if (line[0] == '-') files.push_back(line.substr(line.find("./") + 1));
  for (const std::string file :
       {"/usr/bin/odpack", "/usr/bin/ondaris", Demo.c_str(),
        "/usr/share/xscreensaver/config/ondaris-demo.xml",
        "/usr/share/applications/screensavers/ondaris-demo.desktop",
        "/usr/share/man/man1/odpack.1.gz", "/usr/share/man/man7/ondaris.7.gz",
        "/usr/share/doc/ondaris/copyright", "/usr/share/doc/ondaris/changelog.gz",
        "/usr/share/doc/ondaris/README.md"})
    EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
  EXPECT_EQ(files.size(), 12u) << listing.Out;
  const std::string depends =
      odtest::RunProcess({"/usr/bin/dpkg-deb", "--field", deb, "Depends"}).Out;
  for (const char* library : {"libsdl2-2.0-0", "libfluidsynth3", "libavcodec", "libharfbuzz0b",
                              "libjpeg62-turbo", "libx11-6", "libc6"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

  TInstalledPackage removeAtTheEnd;
  r = odtest::RunProcess({"/usr/bin/dpkg", "-i", deb}, {}, 300);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;

  // odpack from /usr: its version, the demo saver in words, a video of it (FFmpeg's
  // libraries), and the demo set up for the daemon: its description is the one the package
  // placed.
  odtest::TTempDir home;
  const odtest::TEnvChanges env = odtest::SaverEnv("", home / "tmp", {{"HOME", home.Path()}});
  ASSERT_EQ(::mkdir((home / "tmp").c_str(), 0700), 0);
  r = odtest::RunProcess({"/usr/bin/odpack", "--version"});
  EXPECT_EQ(r.Out, "odpack " + std::string(ONDARIS_VERSION) + "\n");
  r = odtest::RunProcess({"/usr/bin/odpack", "info", Demo}, env);
  EXPECT_EQ(r.Out.rfind("title: Lake at dusk\n", 0), 0u) << r.Out << r.Err;
  r = odtest::RunProcess({"/usr/bin/odpack", "video", Demo, "--size", "64x36", "--seconds", "1",
                          "-q", "-o", home / "demo.mp4"},
                         env, 120);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(odtest::Exists(home / "demo.mp4"));
  r = odtest::RunProcess({"/usr/bin/odpack", "xscreensaver", Demo, "--add"}, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("/usr/share/xscreensaver/config/ondaris-demo.xml is there already"),
            std::string::npos)
      << r.Out;
  // The package's MATE theme is the one odpack mate gives, and runs the demo from its folder.
  r = odtest::RunProcess({"/usr/bin/odpack", "mate", Demo, "-q", "-o", home / "demo.desktop"}, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(odtest::ReadFile(home / "demo.desktop"),
            odtest::ReadFile("/usr/share/applications/screensavers/ondaris-demo.desktop"));
  // The manual pages are found.
  r = odtest::RunProcess({"/usr/bin/man", "-w", "odpack"});
  EXPECT_EQ(r.Out, "/usr/share/man/man1/odpack.1.gz\n") << r.Err;
  // A saver made with the installed engine carries no debug sections (no warning of them).
  r = odtest::RunProcess({"/usr/bin/odpack", "unpack", Demo, "-d", home / "parts", "-q"}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = odtest::RunProcess({"/bin/sh", "-c",
                          "cd \"$1\" && cp /usr/bin/ondaris engine && sh rebuild.sh", "sh",
                          home / "parts"},
                         env, 120);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(odtest::Exists(home / "parts/ondaris-demo"));

  // The installed demo, full-screen: the scene shows, its water moves, and SIGTERM ends it.
  {
    odtest::TXvfb x(640, 480);
    const odtest::TEnvChanges run = odtest::SaverEnv(x.Display(), home / "tmp");
    odtest::TStartedProcesses started;
    const int pid = odtest::StartProcess({Demo, "/s"}, run, "/dev/null", home / "demo.err");
    started.Add(pid);
    od::TBitmap first;
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          first = x.Capture();
          return Colours(first, 500) >= 500;
        },
        60))
        << odtest::ReadFile(home / "demo.err");
    EXPECT_TRUE(odtest::WaitFor([&] { return !(x.Capture() == first); }, 30));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(home / "demo.err");
  }

  r = odtest::RunProcess({"/usr/bin/dpkg", "-r", "ondaris"}, {}, 300);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  for (const std::string& file : files)
    EXPECT_FALSE(odtest::Exists(file)) << file;
  EXPECT_FALSE(std::filesystem::exists("/usr/share/doc/ondaris"));
  // Nothing of it stays for dpkg either (no configuration files).
  r = odtest::RunProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "ondaris"});
  EXPECT_TRUE(r.ExitCode != 0 || r.Out.find("not-installed") != std::string::npos) << r.Out;
}
