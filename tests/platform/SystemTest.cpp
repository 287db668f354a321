/*
 * Checks the platform layer: file names, the private temporary folder, the tick counter, the
 * single-instance guard and the loading of shared libraries. TScratchTemp gives a test its own
 * temporary folder, under which TempFolder creates a folder named after the user id. Tests that
 * change process-wide state, such as an environment variable or the tick source, put it back at
 * their end.
 */
#include "TestSupport.h"
#include "uErrors.h"
#include "uSystem.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace od;

namespace {

using odtest::TScratchTemp;

// Returns the text of the od Exception thrown by f, or an empty string when it returns normally.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(UpperExtension, TakesTheLastDotOfTheName) {
  EXPECT_EQ(UpperExtension("/x/saver.exe"), ".EXE");
  EXPECT_EQ(UpperExtension("/x/My.Greeting.scr"), ".SCR");
  // The dot belongs to the folder and must not count as the start of an extension.
  EXPECT_EQ(UpperExtension("/x.d/saver"), "");
  EXPECT_EQ(UpperExtension("saver"), "");
}

TEST(StartedFileName, MakesTheStartNameAFullPath) {
  EXPECT_EQ(StartedFileName("/opt/a.exe"), "/opt/a.exe");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The current folder is put in front as it is, and "./" is not tidied away.
  EXPECT_EQ(StartedFileName("./b.scr"), std::string(cwd) + "/./b.scr");
  EXPECT_EQ(StartedFileName("sh").front(), '/');
}

TEST(PrivateFolder, IsMadeUnderTmpdirWithMode0700) {
  TScratchTemp temp;
  std::string folder = TempFolder();
  EXPECT_EQ(folder, temp.Dir().Path() + "/ondaris-" + std::to_string(::getuid()) + "/");
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateFolder, UsesTheRuntimeFolderOnlyWhenItIsPrivate) {
  TScratchTemp temp;
  // The runtime folder is chosen while its mode is 0700. Once others can read it, or when the
  // variable holds a relative path, the choice falls back to the folder named after the user id.
  std::string runtime = temp.Dir() / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(ChoosePrivateFolder(), runtime + "/ondaris/");
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(ChoosePrivateFolder(), temp.Dir().Path() + "/ondaris-" + std::to_string(::getuid()) + "/");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_NE(ChoosePrivateFolder().find("ondaris-"), std::string::npos);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(PrivateFolder, RefusesALinkAForeignOwnerAndFixesItsOwnMode) {
  odtest::TTempDir dir;
  std::string real = dir / "real", link = dir / "link";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // The link leads to a folder that would itself be accepted, so it is refused only for being a
  // link.
  EXPECT_NE(Message([&] { EnsurePrivateFolder(link + "/", ::getuid()); }).find("symbolic link"),
            std::string::npos);
  // Asking for the next user id makes the test's own folder look foreign, which needs no root
  // rights.
  EXPECT_NE(Message([&] { EnsurePrivateFolder(real + "/", ::getuid() + 1); }).find("another user"),
            std::string::npos);
  ::chmod(real.c_str(), 0777);
  // A folder the user owns with too wide a mode is corrected, not refused.
  EXPECT_EQ(Message([&] { EnsurePrivateFolder(real + "/", ::getuid()); }), "");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  odtest::WriteFile(dir / "file", "x");
  EXPECT_NE(Message([&] { EnsurePrivateFolder(dir / "file", ::getuid()); }), "");
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUserForReal) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TScratchTemp temp;
  std::string folder = ChoosePrivateFolder();
  // Can only succeed because ChoosePrivateFolder returns a name without creating the folder.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
  EXPECT_NE(Message([] { TempFolder(); }).find("another user"), std::string::npos);
}

TEST(TickCount, IsMonotonicAndReplaceable) {
  uint32_t a = GetTickCount();
  usleep(20000);
  uint32_t b = GetTickCount();
  // The unsigned difference stays right when the counter wraps around. 15 leaves room for a coarse
  // clock after a 20 ms sleep.
  EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
  SetTickSource([]() -> uint32_t { return 123456; });
  EXPECT_EQ(GetTickCount(), 123456u);
  // A null source brings back the real clock, which later tests need.
  SetTickSource(nullptr);
  EXPECT_NE(GetTickCount(), 123456u);
}

TEST(InstanceGuard, IsHeldUntilTheHolderEndsEvenWhenKilled) {
  TScratchTemp temp;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child takes the guard, reports 'y' if it was first, and then sleeps until it is killed,
    // so its destructor never runs.
    TInstanceGuard guard("TestGuard");
    char ok = guard.AlreadyExists() ? 'n' : 'y';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  // Blocks until the child has reported, so the parent cannot try for the guard too early.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  {
    TInstanceGuard second("TestGuard");
    EXPECT_TRUE(second.AlreadyExists());
    TInstanceGuard other("OtherGuard");
    EXPECT_FALSE(other.AlreadyExists());
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Made only after waitpid, when the child has surely ended and the system has released what it
  // held.
  TInstanceGuard after("TestGuard");
  EXPECT_FALSE(after.AlreadyExists());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(Library, LoadsRealLibrariesAndReportsMissingOnes) {
  TLibrary missing(SystemFolder() + "/MPR.DLL");
  EXPECT_FALSE(missing.Loaded());
  // Asking a library that did not load gives null and does not crash.
  EXPECT_EQ(missing.GetProcAddress("PwdChangePasswordA"), nullptr);
  TLibrary libm("libm.so.6");
  ASSERT_TRUE(libm.Loaded());
  EXPECT_NE(libm.GetProcAddress("cos"), nullptr);
  EXPECT_EQ(libm.GetProcAddress("NoSuchEntryPoint"), nullptr);
}
