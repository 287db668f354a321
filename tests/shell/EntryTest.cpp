#include "TestSupport.h"
#include "uEntry.h"
#include "uSystem.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

TEST(ModeArgument, IsTheFirstArgumentUpperCasedToTwoCharacters) {
  EXPECT_EQ(ModeArgument({"prog"}), "");
  EXPECT_EQ(ModeArgument({"prog", "/c:1234"}), "/C");
  EXPECT_EQ(ModeArgument({"prog", "s"}), "S");
  EXPECT_EQ(ModeArgument({"prog", "-p", "99"}), "-P");
}

TEST(ChooseModes, FollowsTheModeTable) {
  struct Case {
    const char* Arg;
    const char* File;
    bool Password, Preview, Run, Config;
  };
  const Case cases[] = {
      {"/S", "/x/saver.scr", false, false, true, false},
      {"-S", "/x/saver.scr", false, false, true, false},
      {"S", "/x/saver", false, false, true, false},
      {"/C", "/x/saver.scr", false, false, false, true},
      {"", "/x/saver.scr", false, false, false, true},
      {"", "/x/saver.exe", false, false, true, true},
      {"/P", "/x/saver.exe", false, true, false, false},
      {"P", "/x/saver.scr", false, true, false, false},
      {"/A", "/x/saver.exe", true, false, false, false},
      {"A", "/x/saver.scr", true, false, false, false},
      {"AB", "/x/saver.scr", false, false, false, false},
      {"SS", "/x/saver.scr", false, false, false, false},
      {"/X", "/x/saver.scr", false, false, false, false},
      {"SS", "/x/saver.EXE", false, false, true, false},
      {"/X", "/x/Saver.Exe", false, false, true, false},
  };
  for (const Case& c : cases) {
    TModes m = ChooseModes(c.Arg, c.File);
    EXPECT_EQ(m.Password, c.Password) << c.Arg << " " << c.File;
    EXPECT_EQ(m.Preview, c.Preview) << c.Arg << " " << c.File;
    EXPECT_EQ(m.Run, c.Run) << c.Arg << " " << c.File;
    EXPECT_EQ(m.Config, c.Config) << c.Arg << " " << c.File;
  }
}

namespace {

// A saver made with odpack from three small entries, run with a private TMPDIR.
class SaverTest : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "p.bin", std::string(1500, 'P'));
    odtest::WriteFile(Dir / "g.bin", "");
    odtest::WriteFile(Dir / "t.mid", std::string(77, 'T'));
    auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--engine", ONDARIS_BIN, "--project",
                                 Dir / "p.bin", "--greetings", Dir / "g.bin", "--tune",
                                 Dir / "t.mid", "-o", Saver});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    Private = Temp + "/ondaris/";
  }

  odtest::TProcessResult Run(const std::vector<std::string>& args, const std::string& program = "") {
    std::vector<std::string> argv{program.empty() ? Saver : program};
    argv.insert(argv.end(), args.begin(), args.end());
    return odtest::RunProcess(argv, Env());
  }

  odtest::TEnvChanges Env() const {
    return {{"TMPDIR", Temp}, {"XDG_CACHE_HOME", Temp}, {"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", std::nullopt}};
  }

  bool PackageFilesPresent() const {
    return odtest::Exists(Private + ProjectFileName) && odtest::Exists(Private + GreetingsFileName) &&
           odtest::Exists(Private + TuneFileName);
  }
  bool PackageFilesGone() const {
    return !odtest::Exists(Private + ProjectFileName) && !odtest::Exists(Private + GreetingsFileName) &&
           !odtest::Exists(Private + TuneFileName);
  }

  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
};

} // namespace

TEST_F(SaverTest, PasswordChangeLeavesExactlyThePackageFiles) {
  auto r = Run({"/a", "123"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(odtest::ReadFile(Private + ProjectFileName), std::string(1500, 'P'));
  EXPECT_EQ(odtest::FileSize(Private + GreetingsFileName), 0);
  EXPECT_EQ(odtest::ReadFile(Private + TuneFileName), std::string(77, 'T'));
  // Without the system's password library the window argument is never read.
  EXPECT_EQ(Run({"-A", "not-a-number"}).ExitCode, 0);
}

TEST_F(SaverTest, WithoutADisplayTheRunFailsClearlyAndCleansUp) {
  auto r = Run({"/s"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Ondaris Screen Saver: no display: DISPLAY is not set\n");
  EXPECT_TRUE(PackageFilesGone());

  r = Run({"/c:1234"});
  EXPECT_EQ(r.Err, "ondaris: configuration is not available in this build\n");
  EXPECT_TRUE(PackageFilesGone());
}

TEST_F(SaverTest, AStartRemovesPageFilesACrashedRunLeft) {
  ASSERT_EQ(::mkdir(Private.c_str(), 0700), 0);
  for (int page : {1, 7, 20}) odtest::WriteFile(Private + "~odgp" + std::to_string(page) + ".tmp", "stale");
  Run({"/s"}); // ends for want of a display, after taking the guard
  for (int page = 1; page <= 20; ++page)
    EXPECT_FALSE(odtest::Exists(Private + "~odgp" + std::to_string(page) + ".tmp")) << page;
}

TEST_F(SaverTest, PreviewNeedsADecimalWindow) {
  auto r = Run({"/p", "12x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("'12X' is not a valid integer value"), std::string::npos) << r.Err;
  r = Run({"/p"});
  EXPECT_NE(r.Err.find("'' is not a valid integer value"), std::string::npos) << r.Err;
  EXPECT_TRUE(PackageFilesGone()); // the preview holds the guard and removes them
}

TEST_F(SaverTest, ExtensionRuleUsesTheNameTheProgramWasStartedUnder) {
  std::string exe = Dir / "greeting.exe", scr = Dir / "greeting.scr";
  ASSERT_EQ(::symlink(Saver.c_str(), exe.c_str()), 0);
  ASSERT_EQ(::symlink(Saver.c_str(), scr.c_str()), 0);
  const std::string runFails = "Ondaris Screen Saver: no display: DISPLAY is not set\n";

  auto r = Run({"SS"}, scr);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(PackageFilesGone());

  r = Run({"/X"}, exe);
  EXPECT_EQ(r.Err, runFails);

  r = Run({}, scr);
  EXPECT_EQ(r.Err, "ondaris: configuration is not available in this build\n");

  // An .exe without arguments runs; the configuration after it is never shown.
  r = Run({}, exe);
  EXPECT_EQ(r.Err, runFails);
}

TEST_F(SaverTest, SecondCopyEndsAtOnceWhileTheGuardIsHeld) {
  // Hold the guard from this process: the saver must see it as taken.
  odtest::TEnvChanges env = Env();
  ::setenv("TMPDIR", Temp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", Temp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    TInstanceGuard first(InstanceGuardName);
    ASSERT_FALSE(first.AlreadyExists());
    auto r = Run({"/s"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(PackageFilesPresent()); // the running copy uses them
  }
  auto r = Run({"/s"});
  EXPECT_EQ(r.Err, "Ondaris Screen Saver: no display: DISPLAY is not set\n");
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(SaverTest, RefusesAPrivateFolderThatIsALink) {
  std::string elsewhere = Dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  std::string link = Private.substr(0, Private.size() - 1);
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  auto r = Run({"/a", "1"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("symbolic link"), std::string::npos) << r.Err;
  EXPECT_FALSE(odtest::Exists(elsewhere + "/" + ProjectFileName));
}
