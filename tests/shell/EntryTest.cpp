/*
 * Checks how the saver's command line picks a mode, first on the parsing functions alone and then
 * on a real saver process. The table tests call ModeArgument, ChooseModes and WindowRunArguments
 * directly. The SaverTest cases bundle a saver in SetUp, start it through Run or RunProcess, and
 * judge it by exit code, output text and the files left under Private. None of these runs reaches
 * a display, so a mode that needs one ends with an error, and the wording of that error shows
 * which mode was chosen.
 */
#include "Entry.h"
#include "Errors.h"
#include "System.h"
#include "TestSupport.h"
#include "Version.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace od;

TEST(ModeArgument, IsTheFirstArgumentUpperCasedToTwoCharacters) {
  EXPECT_EQ(ModeArgument({"prog"}), "");
  // Two characters are kept, so the window number after the colon is dropped: "/c:1234" becomes
  // "/c" and then "/C".
  EXPECT_EQ(ModeArgument({"prog", "/c:1234"}), "/C");
  EXPECT_EQ(ModeArgument({"prog", "s"}), "S");
  EXPECT_EQ(ModeArgument({"prog", "-p", "99"}), "-P");
}

// A known letter decides by itself, with or without its sign: "/P" on an .exe gives the preview
// and no run. The file name matters only for an empty or unknown argument. With .exe in any letter
// case, "SS" runs and "" sets both Run and Config; with .scr, "SS" sets nothing and "" sets Config
// alone.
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

// The first window option wins, but the last of a repeated setting does: "--WINDOW-ID 77 -root"
// gives window 77 and no root, while speeds 500 and then 120 give 120. Ids may be hexadecimal, so
// "0x2a" is 2 * 16 + 10 = 42, and an id in XSCREENSAVER_WINDOW replaces the root window. Settings
// are read even when no window is requested, as the "/s --speed 30" row shows.
TEST(WindowRunArguments, TakeTheWindowAndTheSettingsThatWinOverTheFile) {
  struct Case {
    std::vector<std::string> Args;
    const char* XScreenSaverWindow;
    bool Requested, Root;
    unsigned long WindowId;
    std::optional<int32_t> Speed;
    std::optional<bool> Sound;
  };
  const Case cases[] = {
      {{"s", "/s"}, nullptr, false, false, 0, std::nullopt, std::nullopt},
      {{"s", "-root"}, nullptr, true, true, 0, std::nullopt, std::nullopt},
      {{"s", "-root"}, "0x2a", true, false, 42, std::nullopt, std::nullopt},
      {{"s", "--WINDOW-ID", "77", "-root"},
       nullptr,
       true,
       false,
       77,
       std::nullopt,
       std::nullopt}, // the first counts
      {{"s", "-root", "--speed", "250", "--no-sound"}, nullptr, true, true, 0, 250, false},
      {{"s", "--speed", "10", "-window-id", "0x10", "-SOUND"}, nullptr, true, false, 16, 10, true},
      {{"s", "-root", "-speed", "500", "--sound", "--no-sound", "--speed", "120"},
       nullptr,
       true,
       true,
       0,
       120,
       false},
      {{"s", "/s", "--speed", "30"}, nullptr, false, false, 0, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row number comes from the element's address, so c has to stay a reference into cases; a
    // copy would lie outside the array.
    const int row = static_cast<int>(&c - cases);
    const TWindowRunTarget run = WindowRunArguments(c.Args, c.XScreenSaverWindow);
    EXPECT_EQ(run.Requested, c.Requested) << row;
    EXPECT_EQ(run.Root, c.Root) << row;
    EXPECT_EQ(run.WindowId, c.WindowId) << row;
    EXPECT_EQ(run.Settings.Speed, c.Speed) << row;
    EXPECT_EQ(run.Settings.Sound, c.Sound) << row;
  }
  // 9 and 501 lie just outside the accepted range of 10 to 500. "0100" is refused for its leading
  // zero although its value would fit.
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } refused[] = {
      {{"s", "-root", "--speed"}, "--speed needs a percentage from 10 to 500"},
      {{"s", "-root", "--speed", "9"}, "'9' is not a speed: give a percentage from 10 to 500"},
      {{"s", "-root", "--speed", "501"}, "'501' is not a speed: give a percentage from 10 to 500"},
      {{"s", "-root", "--speed", "fast"},
       "'fast' is not a speed: give a percentage from 10 to 500"},
      {{"s", "-root", "--speed", "-50"}, "'-50' is not a speed: give a percentage from 10 to 500"},
      {{"s", "-root", "--speed", "0100"},
       "'0100' is not a speed: give a percentage from 10 to 500"},
      {{"s", "-window-id"}, "-window-id needs the id of a window"},
  };
  for (const auto& r : refused) {
    try {
      WindowRunArguments(r.Args, nullptr);
      // Reached only when the arguments were accepted. Without it such a row would pass silently,
      // because the catch block with the comparison would never run.
      ADD_FAILURE() << r.Says << ": not refused";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), r.Says);
    }
  }
  // The settings from the command line win over the file's, each on its own.
  const TSettings file{45, true};
  EXPECT_EQ(TSettingsOverrides{}.Over(file).Speed, 45);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ((TSettingsOverrides{500, std::nullopt}.Over(file).Speed), 500);
  EXPECT_TRUE((TSettingsOverrides{500, std::nullopt}.Over(file).Sound));
  EXPECT_FALSE((TSettingsOverrides{std::nullopt, false}.Over(file).Sound));
  EXPECT_EQ((TSettingsOverrides{std::nullopt, false}.Over(file).Speed), 45);
}

namespace {

// A saver made with odpack from three small entries, run with a private TMPDIR.
class SaverTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The entries are plain filler of 1500, 0 and 77 bytes, so a test can tell them apart by
    // letter and length, and the empty one covers an entry without data.
    odtest::WriteFile(Dir / "p.bin", std::string(1500, 'P'));
    odtest::WriteFile(Dir / "g.bin", "");
    odtest::WriteFile(Dir / "t.mid", std::string(77, 'T'));
    auto r = odtest::RunProcess({ODPACK_BIN, "bundle", "--unchecked", "--engine", ONDARIS_BIN,
                                 "--project", Dir / "p.bin", "--greetings", Dir / "g.bin", "--tune",
                                 Dir / "t.mid", "-o", Saver});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // saver that was not built.
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    Temp = Dir / "tmp";
    ASSERT_EQ(::mkdir(Temp.c_str(), 0700), 0);
    // Only the path is set here. The folder itself is not made, which leaves the name free for the
    // test that puts a symbolic link there.
    Private = Temp + "/ondaris/";
  }

  // Takes the arguments without the program name. An empty program means the bundled saver; tests
  // pass a symbolic link or the bare engine to change the name or file that is started.
  odtest::TProcessResult Run(const std::vector<std::string>& args,
                             const std::string& program = "") {
    std::vector<std::string> argv{program.empty() ? Saver : program};
    argv.insert(argv.end(), args.begin(), args.end());
    return odtest::RunProcess(argv, Env());
  }

  odtest::TEnvChanges Env() const { return odtest::SaverEnv("", Temp); }

  // The one copy's folder that a mode left, or "" when it left none (or several).
  std::string CopyFolder() const {
    std::vector<std::string> folders = odtest::CopyFolders(Private);
    return folders.size() == 1 ? folders[0] : "";
  }
  bool PackageFilesGone() const { return odtest::OnlyTheLockFileLeft(Private); }

  // Dir has to stay declared before Saver: members are initialised in order of declaration, and
  // Saver's initialiser uses Dir.
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp, Private;
};

} // namespace

TEST_F(SaverTest, PasswordChangeLeavesExactlyThePackageFiles) {
  auto r = Run({"/a", "123"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // Looked up before the second password run below, because a new start removes the folders of
  // copies that have ended, this one included.
  const std::string copy = CopyFolder();
  ASSERT_NE(copy, "");
  EXPECT_EQ(odtest::ReadFile(copy + ProjectFileName), std::string(1500, 'P'));
  EXPECT_EQ(odtest::FileSize(copy + GreetingsFileName), 0);
  EXPECT_EQ(odtest::ReadFile(copy + TuneFileName), std::string(77, 'T'));
  // Without the system's password library the window argument is never read.
  EXPECT_EQ(Run({"-A", "not-a-number"}).ExitCode, 0);
}

TEST_F(SaverTest, WithoutADisplayTheRunFailsClearlyAndCleansUp) {
  auto r = Run({"/s"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Ondaris Screen Saver: no display: DISPLAY is not set\n");
  EXPECT_TRUE(PackageFilesGone());

  r = Run({"/c:1234"}); // the dialog needs a display too
  EXPECT_EQ(r.ExitCode, 1);
  // The prefix differs from the run's "Ondaris Screen Saver:".
  // ExtensionRuleUsesTheNameTheProgramWasStartedUnder relies on this to tell the configuration
  // from a run.
  EXPECT_EQ(r.Err, "Ondaris: no display: DISPLAY is not set\n");
  EXPECT_TRUE(PackageFilesGone());
}

// The folders of copies that no longer run (crashed, killed, or the password mode) go at
// the next start; a running copy's folder stays.
TEST_F(SaverTest, AStartRemovesTheFoldersOfCopiesThatNoLongerRun) {
  ASSERT_EQ(Run({"/a", "1"}).ExitCode, 0); // leaves its files, as the system's program does
  const std::string left = CopyFolder();
  ASSERT_NE(left, "");
  // Gives a process id that belonged to a real process and is no longer in use. The waitpid
  // matters: until the child is reaped, its id still counts as existing.
  pid_t gone = ::fork();
  // _exit leaves without flushing the output buffers copied from the parent or running its exit
  // handlers, so the test's output is not written twice.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The test's own id stands for a running copy, since this process lasts as long as the test.
  const std::string crashed = Private + std::to_string(gone) + "/",
                    live = Private + std::to_string(::getpid()) + "/";
  for (const std::string& folder : {crashed, live}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (int page : {1, 7, 20})
      odtest::WriteFile(folder + "~odgp" + std::to_string(page) + ".tmp", "stale");
  }
  Run({"/s"}); // ends for want of a display
  EXPECT_FALSE(odtest::Exists(left));
  EXPECT_FALSE(odtest::Exists(crashed));
  EXPECT_TRUE(odtest::Exists(live + "~odgp7.tmp"));
  // The saver rightly left this folder, so the test removes it itself; otherwise the next check
  // would find it.
  std::filesystem::remove_all(live);
  EXPECT_TRUE(PackageFilesGone());
}

TEST_F(SaverTest, AnUnreachableDisplayIsNamedAndEndsAtOnce) {
  // A number no concurrent test's X server can take while this test runs.
  const odtest::TUnreachableDisplay display;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/s"}, {"-root"}, {"/p", "1234"}, {"-window-id", "0x400000"}}) {
    odtest::TEnvChanges env = Env();
    env["DISPLAY"] = display.Display();
    std::vector<std::string> argv{Saver};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    auto r = odtest::RunProcess(argv, env, 10);
    // The limit catches a start that waits or tries again before giving up. The steady clock keeps
    // the measure free of changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << args[0];
    EXPECT_EQ(r.ExitCode, 1) << args[0];
    EXPECT_NE(r.Err.find("cannot open display " + display.Display()), std::string::npos)
        << args[0] << ": " << r.Err;
    EXPECT_TRUE(PackageFilesGone()) << args[0];
  }
}

TEST_F(SaverTest, TheBareEngineSaysItCarriesNoPackage) {
  for (const char* mode : {"/s", "/c", "-root"}) {
    auto r = Run({mode}, ONDARIS_BIN);
    EXPECT_EQ(r.ExitCode, 1) << mode;
    // The message names the resolved path, so the expected text is resolved too. realpath needs
    // room for PATH_MAX bytes, which is 4096 on Linux.
    char real[4096];
    ASSERT_NE(::realpath(ONDARIS_BIN, real), nullptr);
    EXPECT_NE(r.Err.find(std::string(real) + " carries no greeting package"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("odpack bundle --engine"), std::string::npos) << r.Err;
  }
}

TEST_F(SaverTest, HelpAndVersionAreAnsweredBeforeTheModes) {
  auto r = Run({"--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, std::string("ondaris ") + OndarisVersion + "\n");
  r = Run({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  for (const char* item :
       {"/s", "/c", "/p WINDOW", "/a WINDOW", "-window-id ID", "-root", "XSCREENSAVER_WINDOW"})
    EXPECT_NE(r.Out.find(item), std::string::npos) << item;
  // The text comes out as written, its percent sign too, after the name it was started under
  // (which may hold a percent sign of its own).
  EXPECT_EQ(r.Out.rfind("Usage: " + Saver + " [MODE]", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("10 to 500 %, over the settings file's\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.back(), '\n');
  // If the name were ever used as a printf format, "%s" and "%n" would be taken as conversions.
  // The link also shows that the usage line keeps the name as started instead of the link's
  // target.
  const std::string named = Dir / "100%s%n%saver";
  ASSERT_EQ(::symlink(Saver.c_str(), named.c_str()), 0);
  r = Run({"--help"}, named);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out.rfind("Usage: " + named + " [MODE]", 0), 0u) << r.Out;
  EXPECT_TRUE(PackageFilesGone()); // nothing extracted
  // Other unknown arguments keep the mode rules: nothing happens.
  r = Run({"--helpme"});
  // ModeArgument cuts "--helpme" to "--", which is no mode, and the saver's name has no .exe
  // ending, so no mode is set.
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
}

TEST_F(SaverTest, PreviewNeedsADecimalWindow) {
  auto r = Run({"/p", "12x"});
  EXPECT_EQ(r.ExitCode, 1);
  // The argument is quoted in upper case, so "12x" is reported as '12X'. The whole text must be a
  // number; the leading 12 is not taken by itself.
  EXPECT_NE(r.Err.find("'12X' is not a valid integer value"), std::string::npos) << r.Err;
  r = Run({"/p"});
  EXPECT_NE(r.Err.find("'' is not a valid integer value"), std::string::npos) << r.Err;
  EXPECT_TRUE(PackageFilesGone()); // the preview holds the guard and removes them
}

// Both links lead to the same file, so any difference between the runs comes from the name alone.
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

  r = Run({}, scr); // the configuration
  EXPECT_EQ(r.Err, "Ondaris: no display: DISPLAY is not set\n");

  // An .exe without arguments runs; the configuration after it is never shown.
  r = Run({}, exe);
  // ChooseModes sets both Run and Config for this case. Comparing the whole error text shows that
  // only the run spoke.
  EXPECT_EQ(r.Err, runFails);
}

TEST_F(SaverTest, SecondCopyEndsAtOnceWhileTheGuardIsHeld) {
  // Hold the guard from this process: the saver must see it as taken.
  odtest::TEnvChanges env = Env();
  ::setenv("TMPDIR", Temp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", Temp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    // The inner block sets how long the guard is held: its destructor lets go at the closing
    // brace, before the last run. The check that it did not exist yet makes sure this process is
    // the holder.
    TInstanceGuard first(InstanceGuardName);
    ASSERT_FALSE(first.AlreadyExists());
    auto r = Run({"/s"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(PackageFilesGone()); // its own folder went with it; the running copy's stays
  }
  // With the guard free again the same command gets as far as the missing display, so the silent
  // exit above was due to the guard.
  auto r = Run({"/s"});
  EXPECT_EQ(r.Err, "Ondaris Screen Saver: no display: DISPLAY is not set\n");
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(SaverTest, RefusesAPrivateFolderThatIsALink) {
  std::string elsewhere = Dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The trailing slash has to go, because a symbolic link cannot be created under a name that ends
  // in one.
  std::string link = Private.substr(0, Private.size() - 1);
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  auto r = Run({"/a", "1"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("symbolic link"), std::string::npos) << r.Err;
  // The refusal has to come before anything is extracted, so no copy's folder may appear behind
  // the link.
  EXPECT_TRUE(odtest::CopyFolders(elsewhere).empty());
}
