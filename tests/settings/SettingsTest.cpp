#include "Settings.h"
#include "Errors.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace od;

TEST(SettingsFileName, SitsBesideTheProgram) {
  EXPECT_EQ(SettingsFileName("/savers/Sample.scr"), "/savers/Sample.ini");
  EXPECT_EQ(SettingsFileName("/savers/My.Greeting.scr"), "/savers/My.Greeting.ini");
  EXPECT_EQ(SettingsFileName("/opt/x.d/greeting"), "/opt/x.d/greeting.ini"); // no dot: whole name
  EXPECT_EQ(SettingsFileName("/Savers/UPPER.EXE"), "/Savers/UPPER.ini");
}

TEST(Settings, ValuesFollowTheIntegerRules) {
  odtest::TTempDir dir;
  std::string ini = dir / "s.ini";
  EXPECT_EQ(ReadSettings(ini).Speed, 100); // no file
  EXPECT_TRUE(ReadSettings(ini).Sound);
  EXPECT_FALSE(odtest::Exists(ini));
  struct Case {
    const char* Speed;
    const char* Sound;
    int32_t ExpectSpeed;
    bool ExpectSound;
  };
  for (Case c : {Case{"55", "0", 55, false},
                 {"0x1E", "2", 30, true},
                 {"  $10", "yes", 16, true},
                 {"", "1", 100, true},
                 {"12abc", "", 100, true},
                 {"2147483648", "0x0", 100, false},
                 {"-7", "-1", -7, true},
                 {"\"55\"", "'0'", 55, false},
                 {" \"45\" ", "\"0\"", 45, false},
                 {"\"55", "0'", 100, true},
                 {"'55\"", "\"\"", 100, true}}) {
    odtest::WriteFile(ini, std::string("[other]\nSpeed=1\n[CONFIG]\r\nspeed=") + c.Speed +
                               "\r\nSOUND=" + c.Sound + "\r\n");
    TSettings s = ReadSettings(ini);
    EXPECT_EQ(s.Speed, c.ExpectSpeed) << c.Speed;
    EXPECT_EQ(s.Sound, c.ExpectSound) << c.Sound;
  }
}

TEST(Settings, WritingKeepsEverythingElseInPlace) {
  odtest::TTempDir dir;
  std::string ini = dir / "s.ini";
  WriteSettings(ini, {480, false});
  EXPECT_EQ(odtest::ReadFile(ini), "[Config]\r\nSpeed=480\r\nSound=0\r\n");
  odtest::WriteFile(ini, "; mine\n[A]\nx=1\n[config]\nSound=1\nOther=keep\n\n[B]\ny=2\n");
  WriteSettings(ini, {20, true});
  EXPECT_EQ(
      odtest::ReadFile(ini),
      "; "
      "mine\r\n[A]\r\nx=1\r\n[config]\r\nSound=1\r\nOther=keep\r\nSpeed=20\r\n\r\n[B]\r\ny=2\r\n");
  TSettings back = ReadSettings(ini);
  EXPECT_EQ(back.Speed, 20);
  EXPECT_TRUE(back.Sound);
}

TEST(Settings, AFailedWriteSaysWhereAndLeavesTheFileWhole) {
  odtest::TTempDir dir;
  std::string ini = dir / "locked/s.ini";
  try {
    WriteSettings(ini, {100, true});
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini + ": No such file or directory");
  }
}

namespace {

// Runs f as the owner of the test's files: this process, or as root a child with another
// user's ids (root may write anywhere, so the folder's mode would not count).
int AsFileOwner(const std::string& dir, const std::function<int()>& f) {
  if (::getuid() != 0) return f();
  if (::chown(dir.c_str(), 4242, 4242) != 0) return 98;
  return odtest::AsAnotherUser(f);
}

} // namespace

// A folder that may not be written in, around a file that may: the file is rewritten in
// place. A file that may not be written either fails and stays as it was.
TEST(Settings, AFileInAFolderWeCannotWriteIsRewrittenInPlace) {
  odtest::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string ro = dir / "ro";
  ASSERT_EQ(::mkdir(ro.c_str(), 0700), 0);
  EXPECT_EQ(
      AsFileOwner(ro,
                  [&] {
                    odtest::WriteFile(ro + "/s.ini", "[Config]\nSpeed=60\n");
                    odtest::WriteFile(ro + "/locked.ini", "[Config]\nSpeed=60\n");
                    struct stat before {};
                    ::stat((ro + "/s.ini").c_str(), &before);
                    ::chmod((ro + "/locked.ini").c_str(), 0400);
                    ::chmod(ro.c_str(), 0500);
                    WriteSettings(ro + "/s.ini", {10, false});
                    if (odtest::ReadFile(ro + "/s.ini") != "[Config]\r\nSpeed=10\r\nSound=0\r\n")
                      return 1;
                    struct stat after {};
                    ::stat((ro + "/s.ini").c_str(), &after);
                    if (after.st_ino != before.st_ino) return 2; // the same file, not a new one
                    try {
                      WriteSettings(ro + "/locked.ini", {10, false});
                      return 3;
                    } catch (const Exception& e) {
                      if (std::string(e.what()) !=
                          "Unable to write to " + ro + "/locked.ini: Permission denied")
                        return 4;
                    }
                    return odtest::ReadFile(ro + "/locked.ini") == "[Config]\nSpeed=60\n" ? 0 : 5;
                  }),
      0);
  ::chmod(ro.c_str(), 0700);
}

TEST(Settings, WritingFollowsALinkToTheRealFile) {
  odtest::TTempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  odtest::WriteFile(dir / "real/s.ini", "[Config]\nSpeed=60\n");
  ASSERT_EQ(::symlink("real/s.ini", (dir / "s.ini").c_str()), 0);                // relative
  ASSERT_EQ(::symlink((dir / "s.ini").c_str(), (dir / "chain.ini").c_str()), 0); // a link to a link
  ASSERT_EQ(::symlink("real/new.ini", (dir / "dangling.ini").c_str()), 0); // to a file not made yet
  WriteSettings(dir / "chain.ini", {480, true});
  WriteSettings(dir / "dangling.ini", {20, false});
  struct stat st {};
  for (const char* link : {"s.ini", "chain.ini", "dangling.ini"}) {
    ASSERT_EQ(::lstat((dir / link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(odtest::ReadFile(dir / "real/s.ini"), "[Config]\r\nSpeed=480\r\nSound=1\r\n");
  EXPECT_EQ(ReadSettings(dir / "dangling.ini").Speed, 20);
  EXPECT_TRUE(odtest::Exists(dir / "real/new.ini"));
}

// Whatever the file held before, the settings written are the settings read back.
TEST(Settings, WhatIsWrittenIsReadBackFromOddFiles) {
  odtest::TTempDir dir;
  const std::string ini = dir / "s.ini";
  for (const char* before :
       {"[Config]\n[\nSpeed=60\n", "[Config]\n[Other\nSpeed=60\nSound=1\n", "[Config\nSpeed=60\n",
        "Speed=5\n[config]\n", "[Config]\nSpeed\nSound\n=3\n", "[ Config ]\r\n; Speed=1\r\n"}) {
    odtest::WriteFile(ini, before);
    WriteSettings(ini, {20, false});
    const TSettings back = ReadSettings(ini);
    EXPECT_EQ(back.Speed, 20) << before;
    EXPECT_FALSE(back.Sound) << before;
  }
}

// A settings file that is no regular file (a named pipe, an endless device) is neither waited
// on nor read without end: the settings take their defaults at once, and writing refuses.
TEST(Settings, SpecialFilesAreNeitherWaitedOnNorReadWithoutEnd) {
  odtest::TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.ini").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.ini").c_str(), 0700), 0);
  odtest::WriteFile(dir / "huge.ini", "[Config]\nSpeed=60\n" + std::string(2 << 20, ';'));
  ::alarm(20); // a read that waits would hang the test: end it instead
  const struct {
    const char* Name;
    std::string Refusal; // what the failed write says after the file's name
  } cases[] = {{"pipe.ini", ": it is a named pipe"},
               {"zero.ini", ": /dev/zero: it is a device"},
               {"folder.ini", ": it is a folder"},
               {"huge.ini", ": it is larger than 1 MB"}};
  for (const auto& c : cases) {
    const TSettings s = ReadSettings(dir / c.Name);
    EXPECT_EQ(s.Speed, 100) << c.Name;
    EXPECT_TRUE(s.Sound) << c.Name;
    try {
      WriteSettings(dir / c.Name, {20, false});
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir / c.Name + c.Refusal);
    }
  }
  ::alarm(0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "pipe.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(odtest::FileSize(dir / "huge.ini"), 18 + (2 << 20));
}

// Writing follows a link only where the kernel's rule for links would: never one in a sticky
// folder that others may write in, and never another user's.
TEST(Settings, LinksInSharedFoldersOrOfOtherUsersAreNotFollowed) {
  odtest::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir / "victim.txt";
  odtest::WriteFile(victim, "precious\n");
  ASSERT_EQ(::symlink(victim.c_str(), (shared + "/own.ini").c_str()), 0);
  EXPECT_THROW(WriteSettings(shared + "/own.ini", {20, false}), Exception);
  EXPECT_EQ(odtest::ReadFile(victim), "precious\n");
  // A plain file of ours in that folder is written as before.
  WriteSettings(shared + "/plain.ini", {20, false});
  EXPECT_EQ(ReadSettings(shared + "/plain.ini").Speed, 20);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  const std::string open = dir / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(odtest::AsAnotherUser([&] {
              return ::symlink(victim.c_str(), (open + "/theirs.ini").c_str()) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_THROW(WriteSettings(open + "/theirs.ini", {20, false}), Exception);
  EXPECT_EQ(odtest::ReadFile(victim), "precious\n");
}

namespace {

// Sets an environment variable (or removes it, for nullptr) while it lives.
class TEnvVar {
public:
  TEnvVar(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TEnvVar() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

} // namespace

TEST(ConfigSettingsFileName, IsTheSettingsFileNameInTheUsersConfigurationFolder) {
  const struct {
    const char* ConfigHome;
    const char* Home;
    const char* Program;
    const char* Expect;
  } cases[] = {
      {nullptr, "/home/me", "/usr/bin/ondaris-demo", "/home/me/.config/ondaris/ondaris-demo.ini"},
      {"/cfg", "/home/me", "/opt/x.d/My.Greeting.scr", "/cfg/ondaris/My.Greeting.ini"},
      {"/cfg//", "/home/me", "greeting", "/cfg/ondaris/greeting.ini"},
      {"", "/home/me/", "/usr/bin/saver", "/home/me/.config/ondaris/saver.ini"},
      {"/", "/home/me", "/usr/bin/saver", "/ondaris/saver.ini"},
      {"relative", "/home/me", "/usr/bin/saver",
       "/home/me/.config/ondaris/saver.ini"}, // not absolute: not taken
      {nullptr, nullptr, "/usr/bin/saver", ""},
      {nullptr, "relative", "/usr/bin/saver", ""},
  };
  for (const auto& c : cases) {
    TEnvVar config("XDG_CONFIG_HOME", c.ConfigHome), home("HOME", c.Home);
    EXPECT_EQ(ConfigSettingsFileName(c.Program), c.Expect) << c.Program;
  }
}

TEST(ChooseSettingsPlaces, WritesGoWhereTheyCanAndReadsFindWhatWasWritten) {
  constexpr TSettingsPlace B = TSettingsPlace::Beside, C = TSettingsPlace::Config;
  const struct {
    bool BesideExists, BesideWritable, FolderWritable, ConfigKnown, ConfigExists;
    TSettingsPlace Read, Write;
  } cases[] = {
      // A folder that may be written: everything as beside the program.
      {false, false, true, true, false, B, B},
      {true, true, true, true, false, B, B},
      {true, false, true, true, true, B, B}, // a read-only file there is replaced
      {false, false, true, true, true, C,
       B}, // nothing beside yet: the configuration folder's is read
      // Only the file may be written: rewritten in place.
      {true, true, false, true, false, B, B},
      {true, true, false, true, true, B, B},
      // Neither: the configuration folder.
      {false, false, false, true, false, C, C},
      {false, false, false, true, true, C, C},
      {true, false, false, true, false, B, C}, // the file beside is read until OK writes one
      {true, false, false, true, true, C, C},  // then that one
      // No configuration folder: beside, where a write fails and says why.
      {false, false, false, false, false, B, B},
      {true, false, false, false, false, B, B},
  };
  for (const auto& c : cases) {
    const int row = static_cast<int>(&c - cases);
    const TSettingsPlaces p = ChooseSettingsPlaces(
        {c.BesideExists, c.BesideWritable, c.FolderWritable, c.ConfigKnown, c.ConfigExists});
    EXPECT_EQ(p.Read, c.Read) << row;
    EXPECT_EQ(p.Write, c.Write) << row;
  }
}

// A saver installed under a prefix of root's: an ordinary user's settings go to the
// configuration folder (made with mode 0700) and are read back from there; the file beside
// the saver, when there is one, is read until then and never written.
TEST(SaverSettings, AnInstalledSaversSettingsGoToTheUsersConfigurationFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "an installed saver's folder of root's needs root to make";
  odtest::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string bin = dir / "prefix/bin", home = dir / "home";
  ASSERT_EQ(::mkdir((dir / "prefix").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), 4242, 4242), 0);
  const std::string saver = bin + "/ondaris-demo",
                    config = home + "/.config/ondaris/ondaris-demo.ini";
  TEnvVar configHome("XDG_CONFIG_HOME", nullptr), homeVar("HOME", home.c_str());
  EXPECT_EQ(odtest::AsAnotherUser([&] {
              if (ReadSaverSettings(saver).Speed != 100) return 1;
              if (WriteSaverSettings(saver, {45, false}) != config) return 2;
              if (odtest::ReadFile(config) != "[Config]\r\nSpeed=45\r\nSound=0\r\n") return 3;
              for (const std::string& folder : {home + "/.config", home + "/.config/ondaris"}) {
                struct stat st {};
                if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return 4;
              }
              const TSettings back = ReadSaverSettings(saver);
              return back.Speed == 45 && !back.Sound ? 0 : 5;
            }),
            0);
  EXPECT_FALSE(odtest::Exists(bin + "/ondaris-demo.ini"));

  // A file that the administrator put beside the saver is read until the user stores settings.
  ASSERT_EQ(::unlink(config.c_str()), 0);
  odtest::WriteFile(bin + "/ondaris-demo.ini", "[Config]\nSpeed=200\n");
  EXPECT_EQ(odtest::AsAnotherUser([&] {
              if (ReadSaverSettings(saver).Speed != 200) return 1;
              WriteSaverSettings(saver, {30, true});
              return ReadSaverSettings(saver).Speed == 30 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(odtest::ReadFile(bin + "/ondaris-demo.ini"), "[Config]\nSpeed=200\n");

  // Root may write beside the saver: nothing changes for it.
  EXPECT_EQ(WriteSaverSettings(saver, {60, true}), bin + "/ondaris-demo.ini");
  EXPECT_EQ(ReadSaverSettings(saver).Speed, 60);
}

TEST(SaverSettings, AFailedWriteNamesTheFileAndTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "an installed saver's folder of root's needs root to make";
  odtest::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  odtest::WriteFile(dir / "home", "a file, not a folder");
  TEnvVar configHome("XDG_CONFIG_HOME", nullptr), homeVar("HOME", (dir / "home").c_str());
  const std::string config = dir / "home/.config/ondaris/saver.ini";
  EXPECT_EQ(odtest::AsAnotherUser([&] {
              try {
                WriteSaverSettings(dir / "saver", {20, false});
                return 1;
              } catch (const Exception& e) {
                return std::string(e.what()) == "Unable to write to " + config + ": " +
                                                    dir / "home/.config" + ": Not a directory"
                           ? 0
                           : 2;
              }
            }),
            0);
}

// The user's settings are written only where they stay the user's: a file made read-only is
// refused, not replaced, and so is a settings folder of another user or one that others may
// write in; nothing in the folder changes. As root too, which the system would let write.
TEST(SaverSettings, AReadOnlyFileOrAFolderNotOursIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  odtest::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string config = dir / "config", folder = config + "/ondaris",
                    file = folder + "/saver.ini", before = "[Config]\nSpeed=60\n";
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  ASSERT_EQ(::chown(config.c_str(), 4242, 4242), 0);
  TEnvVar configHome("XDG_CONFIG_HOME", config.c_str());
  const struct {
    uid_t FolderOwner;
    mode_t FolderMode, FileMode;
    bool AsRoot;
    std::string Refusal;
  } cases[] = {
      {4242, 0700, 0444, false, "Permission denied"},
      {0, 0755, 0444, true, "it is read-only"},
      {4243, 0777, 0644, false, "the folder " + folder + " belongs to another user"},
      {4243, 0777, 0644, true, "the folder " + folder + " belongs to another user"},
      {4242, 0777, 0644, false, "the folder " + folder + " may be written by other users"},
  };
  for (const auto& c : cases) {
    const int row = static_cast<int>(&c - cases);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    odtest::WriteFile(file, before);
    ASSERT_EQ(::chown(file.c_str(), c.FolderOwner, c.FolderOwner), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.FileMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, c.FolderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    auto attempt = [&] {
      try {
        // The saver lies in a folder of root's, so an ordinary user writes to the config folder.
        if (c.AsRoot)
          WriteSettings(file, {20, false});
        else
          WriteSaverSettings(dir / "saver", {20, false});
        return 1;
      } catch (const Exception& e) {
        return std::string(e.what()) == "Unable to write to " + file + ": " + c.Refusal ? 0 : 2;
      }
    };
    EXPECT_EQ(c.AsRoot ? attempt() : odtest::AsAnotherUser(attempt), 0) << row;
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << row;
    EXPECT_EQ(odtest::ReadFile(file), before) << row;
    const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << row; // no temporary file left
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  }
}
