/*
 * Exercises TFile and its helper functions on real files, folders, links and pipes, and checks the
 * error codes and messages they fail with. Each TFile test works in its own temporary folder, so
 * the tests share no state and need no order. Failures surface as EInOutError, and CodeOf turns
 * one into a plain number to compare.
 */
#include "Files.h"
#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {
// Gives 0 when f returns normally, so a case expecting 5 also fails if nothing was thrown. Other
// exception types pass through.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EInOutError& e) {
    return e.ErrorCode;
  }
  return 0;
}
} // namespace

TEST(InOutError, MessagesFollowTheCode) {
  struct Case {
    int Code;
    const char* Message;
  };
  for (Case c : {Case{2, "File not found"},
                 {3, "Invalid filename"},
                 {4, "Too many open files"},
                 {5, "File access denied"},
                 {100, "Read beyond end of file"},
                 {101, "Disk full"},
                 {106, "Invalid numeric input"},
                 {32, "I/O error 32"}}) {
    // Code 32 has no wording of its own here, so its message is built from the number.
    EInOutError e(c.Code);
    EXPECT_STREQ(e.what(), c.Message);
    EXPECT_EQ(e.ErrorCode, c.Code);
  }
}

TEST(TFile, FailuresCarryTheirCodes) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "short", "abc");
  EXPECT_EQ(CodeOf([&] { TFile f(dir / "missing", TFile::TMode::Read); }), 2);
  EXPECT_EQ(CodeOf([&] {
              TFile f(dir / "short", TFile::TMode::Read);
              char buf[4];
              // The file holds three bytes, so asking for exactly four runs past the end.
              f.ReadExact(buf, 4);
            }),
            100);
  EXPECT_EQ(CodeOf([&] { TFile f(dir.Path(), TFile::TMode::ReadWrite); }), 5);
  // Root may write despite mode 0400, so the refusal can only be tested as another user.
  if (::getuid() != 0) {
    ::chmod((dir / "short").c_str(), 0400);
    EXPECT_EQ(CodeOf([&] { TFile f(dir / "short", TFile::TMode::ReadWrite); }), 5);
  }
}

TEST(TFile, CreateReplacesAndNeverFollowsALink) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "old", "a long old content");
  // The new text is shorter than the old: without truncation "newong old content" would be left.
  WriteWholeFile(dir / "old", "new");
  EXPECT_EQ(odtest::ReadFile(dir / "old"), "new");

  odtest::WriteFile(dir / "victim", "keep");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  // The link's target exists and is writable, so code 5 comes from the link itself.
  EXPECT_EQ(CodeOf([&] { TFile f(dir / "link", TFile::TMode::Create); }), 5);
  EXPECT_EQ(odtest::ReadFile(dir / "victim"), "keep");
}

TEST(TFile, ReadsReturnWhatIsThere) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "f", "0123456789");
  TFile f(dir / "f", TFile::TMode::Read);
  char buf[20];
  // Ten bytes less seven leaves three; the next read is at the end and returns 0 instead of
  // throwing.
  f.Seek(7);
  EXPECT_EQ(f.Read(buf, 20), 3u);
  EXPECT_EQ(f.Read(buf, 20), 0u);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_TRUE(RemoveFile(dir / "f"));
  EXPECT_FALSE(RemoveFile(dir / "f"));
}

// Only regular files are read or written, and a named pipe or a device never makes the open
// wait.
TEST(TFile, OnlyRegularFilesAndNeverAWait) {
  odtest::TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  const struct {
    std::string Name;
    const char* Message;
  } cases[] = {{dir / "pipe", "Not a file but a named pipe"},
               {"/dev/zero", "Not a file but a device"},
               {dir / "folder", "Not a file but a folder"}};
  ::alarm(20); // an open that waits would hang the test: end it instead
  for (const auto& c : cases)
    for (TFile::TMode mode : {TFile::TMode::Read, TFile::TMode::ReadWrite}) {
      try {
        TFile f(c.Name, mode);
        ADD_FAILURE() << c.Name << " was opened";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 5) << c.Name;
        // (a folder opened for writing is refused by the system itself, with its own message)
        if (mode == TFile::TMode::Read) {
          EXPECT_STREQ(e.what(), c.Message) << c.Name;
        }
      }
    }
  // Nothing holds the pipe's other end, so a blocking open would wait here until the alarm.
  EXPECT_THROW(ReadWholeFile(dir / "pipe"), EInOutError);
  EXPECT_THROW(TFile(dir / "pipe", TFile::TMode::Create), EInOutError);
  ::alarm(0);
}
