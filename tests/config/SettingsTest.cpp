/*
 * Checks how the settings file is named, read and written, using scratch folders for the file
 * work. Reading pins down which number forms count and when a default steps in. Writing compares
 * whole file contents, so line endings and key order matter too.
 */
#include "TestSupport.h"
#include "uErrors.h"
#include "uIniFile.h"
#include "uSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
  struct Case { const char* Speed; const char* Sound; int32_t ExpectSpeed; bool ExpectSound; };
  // Both 0x and $ mark hexadecimal, so "  $10" gives 16 despite its blanks. 2147483648 is one past
  // the int32_t maximum and falls back to 100. Sound is true for 2 and -1 as for 1.
  for (Case c : {Case{"55", "0", 55, false}, {"0x1E", "2", 30, true}, {"  $10", "yes", 16, true},
                 {"", "1", 100, true}, {"12abc", "", 100, true}, {"2147483648", "0x0", 100, false},
                 {"-7", "-1", -7, true}}) {
    // The Speed=1 under [other] must not be picked up; section and key names match in any case.
    odtest::WriteFile(ini, std::string("[other]\nSpeed=1\n[CONFIG]\r\nspeed=") + c.Speed + "\r\nSOUND=" + c.Sound + "\r\n");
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
  // Sound is replaced where it stands, the absent Speed joins the section's end before its blank
  // line, and LF endings become CRLF.
  EXPECT_EQ(odtest::ReadFile(ini), "; mine\r\n[A]\r\nx=1\r\n[config]\r\nSound=1\r\nOther=keep\r\nSpeed=20\r\n\r\n[B]\r\ny=2\r\n");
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
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
  }
  if (::getuid() == 0) return; // root writes into any folder
  ::mkdir((dir / "ro").c_str(), 0700);
  odtest::WriteFile(dir / "ro/s.ini", "[Config]\nSpeed=60\n");
  ::chmod((dir / "ro").c_str(), 0500);
  // Mode 0500 stops new entries in the folder, not writes to an existing writable file, so this
  // relies on WriteSettings needing the folder itself.
  EXPECT_THROW(WriteSettings(dir / "ro/s.ini", {10, false}), Exception);
  EXPECT_EQ(odtest::ReadFile(dir / "ro/s.ini"), "[Config]\nSpeed=60\n");
}
