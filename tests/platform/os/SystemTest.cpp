#include "System.h"
#include "Application.h"
#include "Errors.h"
#include "Files.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace od;

namespace {

using odtest::TScratchTemp;

// An empty text means that nothing was thrown. Searching it for a phrase finds nothing, so a
// missing exception fails those checks too.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

} // namespace

// The result keeps its dot. A dot in a folder's name does not count, so "/x.d/saver" has no
// extension.
TEST(UpperExtension, TakesTheLastDotOfTheName) {
  EXPECT_EQ(UpperExtension("/x/saver.exe"), ".EXE");
  EXPECT_EQ(UpperExtension("/x/My.Greeting.scr"), ".SCR");
  EXPECT_EQ(UpperExtension("/x.d/saver"), "");
  EXPECT_EQ(UpperExtension("saver"), "");
}

TEST(StartedFileName, MakesTheStartNameAFullPath) {
  EXPECT_EQ(StartedFileName("/opt/a.exe"), "/opt/a.exe");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working folder is put in front and the rest is left as typed, hence the "/./" in the
  // middle.
  EXPECT_EQ(StartedFileName("./b.scr"), std::string(cwd) + "/./b.scr");
  // Where sh lies differs between systems, so only a full path is asked for.
  EXPECT_EQ(StartedFileName("sh").front(), '/');
}

TEST(PrivateFolder, IsMadeWithMode0700AndHoldsACopyFolderPerProcess) {
  TScratchTemp temp;
  // The process id as last part keeps the files of two running copies apart inside the one private
  // folder.
  const std::string folder = PrivateFolder(), copy = TempFolder();
  EXPECT_EQ(folder, temp.Dir().Path() + "/ondaris/");
  EXPECT_EQ(copy, folder + std::to_string(::getpid()) + "/");
  for (const std::string& f : {folder, copy}) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  odtest::WriteFile(copy + "x", "y");
  // Takes the copy's folder away with the file in it, but leaves the folder around it, which other
  // copies may be using.
  RemoveCopyFolder();
  EXPECT_FALSE(odtest::Exists(copy));
  EXPECT_TRUE(odtest::Exists(folder));
}

namespace {

// How many descriptors this process holds open.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir))
      ++n;
    ::closedir(dir);
  }
  return n;
}

} // namespace

// A run's set-up names its page files on its own thread while the main thread may ask for the
// folders too: threads that ask at once, even for a folder not made yet, get the one folder,
// made and opened once (a second opening would leave a descriptor behind), and a removal
// beside them leaves the folders whole.
TEST(PrivateFolder, ThreadsAskingAtOnceGetOneFolderMadeOnce) {
  TScratchTemp temp;
  const std::string copy = TempFolder();
  RemoveCopyFolder();
  const int before = OpenDescriptors();
  constexpr int Threads = 8;
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> waiting{Threads};
    std::vector<std::string> seen(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0)
          std::this_thread::yield();
        seen[static_cast<std::size_t>(t)] =
            t % 4 == 3 ? (RemoveStaleCopyFolders(), TempFolder()) : TempFolder();
      });
    for (std::thread& t : threads)
      t.join();
    for (const std::string& s : seen)
      ASSERT_EQ(s, copy) << "round " << round;
    ASSERT_TRUE(odtest::Exists(copy)) << "round " << round;
    RemoveCopyFolder();
    ASSERT_EQ(OpenDescriptors(), before) << "round " << round << ": a folder was opened twice";
  }
}

// The runtime folder when it is private, else the user's cache folder (which no one else
// can make first), else TMPDIR.
TEST(PrivateFolder, PlaceIsTheRuntimeFolderThenTheCacheThenTmpdir) {
  TScratchTemp temp;
  const std::string base = temp.Dir().Path(), uid = std::to_string(::getuid());
  const std::string runtime = base + "/run", home = base + "/home";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  const std::optional<std::string> oldHome =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  struct Case {
    const char* Name;
    std::optional<std::string> Runtime, Cache, Home;
    mode_t RuntimeMode;
    std::string Expected;
  };
  const Case cases[] = {
      {"private runtime folder", runtime, base + "/c", home, 0700, runtime + "/ondaris/"},
      {"runtime folder open to others", runtime, base + "/c", home, 0755, base + "/c/ondaris/"},
      {"relative runtime folder", "relative/dir", base + "/c", home, 0700, base + "/c/ondaris/"},
      {"no cache variable: ~/.cache, made", std::nullopt, std::nullopt, home, 0700,
       home + "/.cache/ondaris/"},
      {"relative cache variable", std::nullopt, "rel/cache", home, 0700, home + "/.cache/ondaris/"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, 0700, base + "/ondaris-" + uid + "/"},
      {"home missing", std::nullopt, std::nullopt, base + "/nowhere", 0700,
       base + "/ondaris-" + uid + "/"},
  };
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  for (const Case& c : cases) {
    ::chmod(runtime.c_str(), c.RuntimeMode);
    set("XDG_RUNTIME_DIR", c.Runtime);
    set("XDG_CACHE_HOME", c.Cache);
    set("HOME", c.Home);
    EXPECT_EQ(ChoosePrivateFolder(), c.Expected) << c.Name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((home + "/.cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  set("HOME", oldHome);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// A set-up's thread names page files (TempFolder) while the main thread may look the folders
// up too; when the place of the private folder changes meanwhile (the runtime folder is
// opened to others), each caller gets this copy's folder in one place or the other, whole.
TEST(PrivateFolder, ThreadsLookingUpTheFoldersWhileTheirPlaceChangesGetWholeNames) {
  TScratchTemp temp;
  const std::string runtime = temp.Dir() / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string pid = std::to_string(::getpid());
  const std::string inRuntime = runtime + "/ondaris/" + pid + "/",
                    inCache = temp.Dir().Path() + "/ondaris/" + pid + "/";
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, failed{0}, calls{0};
  auto lookUp = [&] {
    while (!stop) {
      try {
        const std::string copy = TempFolder();
        if (copy != inRuntime && copy != inCache) ++wrong;
      } catch (const Exception&) {
        ++failed;
      }
      ++calls;
    }
  };
  std::thread a(lookUp), b(lookUp);
  for (int flip = 0; flip < 2000; ++flip) {
    ::chmod(runtime.c_str(), flip % 2 ? 0755 : 0700);
    const int before = calls;
    while (calls < before + 4) // both threads see each place
      std::this_thread::yield();
  }
  stop = true;
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
  ::chmod(runtime.c_str(), 0700);
  RemoveCopyFolder();
}

TEST(PrivateFolder, RefusesALinkAForeignOwnerAndFixesItsOwnMode) {
  odtest::TTempDir dir;
  std::string real = dir / "real", link = dir / "link";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_NE(Message([&] { EnsurePrivateFolder(link + "/", ::getuid()); }).find("symbolic link"),
            std::string::npos);
  EXPECT_NE(Message([&] { EnsurePrivateFolder(real + "/", ::getuid() + 1); }).find("another user"),
            std::string::npos);
  // A folder of ours that was open to others is narrowed and emptied of whatever may have
  // been planted, links and folders included; a private one keeps its files.
  odtest::WriteFile(real + "/kept", "x");
  EXPECT_EQ(Message([&] { EnsurePrivateFolder(real + "/", ::getuid()); }), "");
  EXPECT_TRUE(odtest::Exists(real + "/kept"));
  ::chmod(real.c_str(), 0777);
  odtest::WriteFile(dir / "outside", "theirs");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (real + "/~odgodp.tmp").c_str()), 0);
  ASSERT_EQ(::mkdir((real + "/sub").c_str(), 0777), 0);
  odtest::WriteFile(real + "/sub/deep", "x");
  EXPECT_EQ(Message([&] { EnsurePrivateFolder(real + "/", ::getuid()); }), "");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* planted : {"/kept", "/~odgodp.tmp", "/sub"})
    EXPECT_FALSE(odtest::Exists(real + planted)) << planted;
  EXPECT_EQ(odtest::ReadFile(dir / "outside"), "theirs"); // a link is removed, never followed
  odtest::WriteFile(dir / "file", "x");
  EXPECT_NE(Message([&] { EnsurePrivateFolder(dir / "file", ::getuid()); }), "");
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUserForReal) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TScratchTemp temp;
  // Choosing only names the folder. It does not exist yet, so the mkdir below can succeed.
  std::string folder = ChoosePrivateFolder();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
  // Here a foreign folder is an error. In the shared temporary folder, tested further down,
  // another name is taken instead.
  EXPECT_NE(Message([] { TempFolder(); }).find("another user"), std::string::npos);
}

// Files in the private folder: no link is followed, reading or writing, and a created file
// is always a fresh one; elsewhere links are followed for reading as usual.
TEST(PrivateFiles, NeverFollowLinksAndAreCreatedFresh) {
  TScratchTemp temp;
  const std::string folder = TempFolder(), outside = temp.Dir() / "outside";
  odtest::WriteFile(outside, "theirs");
  const std::string name = folder + "~odgodp.tmp";
  ASSERT_EQ(::symlink(outside.c_str(), name.c_str()), 0);
  // Opening for reading or for both ways refuses the link. Only the writing of a whole file,
  // below, gets past it, by putting a new file in its place.
  EXPECT_THROW(ReadWholeFile(name), EInOutError);
  EXPECT_THROW(TFile(name, TFile::TMode::ReadWrite), EInOutError);
  WriteWholeFile(name, "ours");
  EXPECT_EQ(odtest::ReadFile(outside), "theirs");
  EXPECT_EQ(ReadWholeFile(name), "ours");
  struct stat st {};
  ASSERT_EQ(::lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The new file is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A hard link to another file is replaced, not written through.
  const std::string page = folder + "~odgp1.tmp";
  // A hard link looks like any regular file, so the check for links cannot tell. Only making a new
  // file keeps the other name's content as it was.
  ASSERT_EQ(::link(outside.c_str(), page.c_str()), 0);
  WriteWholeFile(page, "page");
  EXPECT_EQ(odtest::ReadFile(outside), "theirs");
  // Outside the private folder a link is read through.
  ASSERT_EQ(::symlink(outside.c_str(), (temp.Dir() / "link").c_str()), 0);
  EXPECT_EQ(ReadWholeFile(temp.Dir() / "link"), "theirs");
}

TEST(InstanceGuard, RefusesALockFileThatIsNotAFileOfOurs) {
  TScratchTemp temp;
  const std::string folder = PrivateFolder();
  ASSERT_EQ(::mkdir((folder + "DirGuard").c_str(), 0700), 0);
  EXPECT_THROW(TInstanceGuard("DirGuard"), Exception);
  odtest::WriteFile(temp.Dir() / "target", "");
  ASSERT_EQ(::symlink((temp.Dir() / "target").c_str(), (folder + "LinkGuard").c_str()), 0);
  EXPECT_THROW(TInstanceGuard("LinkGuard"), Exception);
  if (::getuid() == 0) {
    odtest::WriteFile(folder + "ForeignGuard", "");
    ASSERT_EQ(::chown((folder + "ForeignGuard").c_str(), 4242, 4242), 0);
    EXPECT_NE(Message([] { TInstanceGuard g("ForeignGuard"); }).find("not a file of ours"),
              std::string::npos);
  }
}

// Another user of the machine, given a folder of ours that was left open: what they plant
// is gone before we use the folder, and afterwards they can neither read nor feed our files.
TEST(PrivateFolder, AnotherUserCanNeitherFeedNorReadOurFiles) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TScratchTemp temp;
  const std::string base = temp.Dir().Path(), folder = base + "/ondaris/",
                    theirs = base + "/theirs";
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); // left open, by an old umask or by mistake
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  EXPECT_EQ(odtest::AsAnotherUser([&] {
              std::ofstream(theirs + "/secret") << "theirs";
              std::ofstream(folder + "~odgodg.tmp") << "planted";
              bool ok =
                  ::symlink((theirs + "/secret").c_str(), (folder + "~odgodp.tmp").c_str()) == 0;
              ok =
                  ::symlink((theirs + "/copy").c_str(), (folder + "~odgp1.tmp").c_str()) == 0 && ok;
              return ok ? 0 : 1;
            }),
            0);
  const std::string used = PrivateFolder();
  ASSERT_EQ(used, folder);
  for (const char* planted : {"~odgodg.tmp", "~odgodp.tmp", "~odgp1.tmp"})
    EXPECT_FALSE(odtest::Exists(folder + planted)) << planted;
  WriteWholeFile(folder + "~odgodp.tmp", "our project");
  WriteWholeFile(folder + "~odgp1.tmp", "our page");
  EXPECT_FALSE(odtest::Exists(theirs + "/copy"));
  EXPECT_EQ(odtest::AsAnotherUser([&] {
              const bool read = std::ifstream(folder + "~odgodp.tmp").good();
              const bool list = ::opendir(folder.c_str()) != nullptr;
              const bool plant =
                  ::open((folder + "~odgodg.tmp").c_str(), O_WRONLY | O_CREAT, 0644) >= 0;
              return read || list || plant ? 1 : 0;
            }),
            0);
  EXPECT_EQ(ReadWholeFile(folder + "~odgodp.tmp"), "our project");
}

TEST(TickCount, IsMonotonicAndReplaceable) {
  uint32_t a = MillisecondTicks();
  usleep(20000);
  uint32_t b = MillisecondTicks();
  EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
  SetTickSource([]() -> uint32_t { return 123456; });
  EXPECT_EQ(MillisecondTicks(), 123456u);
  SetTickSource(nullptr);
  EXPECT_NE(MillisecondTicks(), 123456u);
}

TEST(InstanceGuard, IsHeldUntilTheHolderEndsEvenWhenKilled) {
  TScratchTemp temp;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TInstanceGuard guard("TestGuard");
    char ok = guard.AlreadyExists() ? 'n' : 'y';
    (void)!::write(ready[1], &ok, 1);
    for (;;)
      ::pause();
  }
  char ok = 0;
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
  TInstanceGuard after("TestGuard");
  EXPECT_FALSE(after.AlreadyExists());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ScreenWindows, OneWindowPerDisplayAndOneForMirroredOnes) {
  struct Case {
    const char* Name;
    std::vector<TDisplayRect> Displays, Windows;
  };
  const TDisplayRect a{0, 0, 1920, 1080, 60}, b{1920, 0, 1280, 1024, 75},
      c{-1280, 200, 1280, 720, 0};
  const Case cases[] = {
      {"one display", {a}, {a}},
      {"two side by side", {a, b}, {a, b}},
      {"three, one left of the first", {a, b, c}, {a, b, c}},
      {"a mirrored output", {a, TDisplayRect{0, 0, 1920, 1080, 30}, b}, {a, b}},
      {"an output without an area", {a, TDisplayRect{1920, 0, 0, 0, 0}}, {a}},
      {"none", {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScreenWindows(c.Displays), c.Windows) << c.Name;
}

// The end of a run whose private folder was moved aside and replaced meanwhile removes this
// copy's own files, through the folders it opened, and leaves the new folder alone; nothing
// throws. As root the swap is made by another user, as the shared temporary folder allows.
TEST(PrivateFolder, TheEndOfARunWhoseFolderWasSwappedRemovesOnlyItsOwnFiles) {
  for (const bool otherUser : {false, true}) {
    if (otherUser && ::getuid() != 0) continue;
    TScratchTemp temp;
    ASSERT_EQ(::chmod(temp.Dir().Path().c_str(), 0777), 0); // a folder others may write in
    const std::string folder = PrivateFolder(), copy = TempFolder(), moved = temp.Dir() / "moved";
    odtest::WriteFile(copy + "~odgodp.tmp", "ours");
    const std::string pid = std::to_string(::getpid());
    auto swap = [&] {
      bool ok = ::rename(folder.substr(0, folder.size() - 1).c_str(), moved.c_str()) == 0;
      ok = ::mkdir(folder.c_str(), 0777) == 0 && ok;
      ok = ::chmod(folder.c_str(), 0777) == 0 && ok;
      ok = ::mkdir((folder + pid).c_str(), 0777) == 0 && ok;
      std::ofstream(folder + pid + "/theirs") << "theirs";
      return ok ? 0 : 1;
    };
    ASSERT_EQ(otherUser ? odtest::AsAnotherUser(swap) : swap(), 0);
    EXPECT_NO_THROW(RemoveCopyFolder()) << otherUser;
    EXPECT_FALSE(odtest::Exists(moved + "/" + pid))
        << "our copy's folder was left, other user: " << otherUser;
    EXPECT_TRUE(odtest::Exists(folder + pid + "/theirs")) << "a file that is not ours was removed";
  }
}

namespace {

// A child process that holds the abstract guard socket of our user and the name given until
// it is killed, as the user given (another one needs root). With a full queue it answers no
// one: it listens with a backlog of 0, fills it with a connection of its own and never
// accepts, so that a connection that waits would wait for ever.
pid_t SquatGuard(const std::string& name, uid_t uid = 4242, bool fullQueue = false) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string id = "ondaris-" + std::to_string(::getuid()) + "-" + name;
    std::memcpy(address.sun_path + 1, id.data(), id.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
    if (uid != ::getuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0); // the other user's socket
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd, fullQueue ? 0 : 4) != 0)
      ::_exit(1);
    if (fullQueue) {
      const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      const int more = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(own, reinterpret_cast<const sockaddr*>(&address), size) != 0) ::_exit(1);
      // The queue is full: the next connection is refused for now, or would wait.
      if (::connect(more, reinterpret_cast<const sockaddr*>(&address), size) == 0 ||
          errno != EAGAIN)
        ::_exit(1);
    }
    (void)!::write(ready[1], "x", 1);
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool bound = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!bound) {
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

// Makes this process's sockets of the kernel's diagnostics (netlink) fail, as a kernel or a
// sandbox that gives no such answers does.
bool RefuseNetlinkSockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the private folder the fresh one beside ${TMPDIR}/ondaris-0/, which another user made
// first in a shared temporary folder (needs root).
std::string FreshPrivateFolder(const TScratchTemp& temp) {
  ::setenv("XDG_CACHE_HOME", "/proc/no-cache-here", 1); // no cache folder: the temporary one
  EXPECT_EQ(::chmod(temp.Dir().Path().c_str(), 01777), 0);
  const std::string usual = ChoosePrivateFolder();
  EXPECT_EQ(usual, temp.Dir().Path() + "/ondaris-0/");
  EXPECT_EQ(odtest::AsAnotherUser([&] { return ::mkdir(usual.c_str(), 0755) == 0 ? 0 : 1; }), 0);
  return PrivateFolder();
}

} // namespace

// Another user who makes our folder's name in the shared temporary folder first, or takes the
// guard's name, cannot stop a start: a fresh folder of ours is used, and the guard still keeps
// a second copy of ours out.
TEST(PrivateFolder, AnotherUserCannotStopAStartInTheSharedTemporaryFolder) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TScratchTemp temp;
  ::setenv("XDG_CACHE_HOME", "/proc/no-cache-here",
           1); // no cache folder of ours: the temporary folder
  ASSERT_EQ(::chmod(temp.Dir().Path().c_str(), 01777), 0);
  const std::string usual = ChoosePrivateFolder();
  ASSERT_EQ(usual, temp.Dir().Path() + "/ondaris-0/");
  ASSERT_EQ(odtest::AsAnotherUser([&] { return ::mkdir(usual.c_str(), 0755) == 0 ? 0 : 1; }), 0);

  const std::string folder = PrivateFolder();
  EXPECT_NE(folder, usual);
  EXPECT_EQ(folder.rfind(temp.Dir().Path() + "/ondaris-0-", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(TempFolder(), folder + std::to_string(::getpid()) + "/");

  TInstanceGuard guard("SharedGuard");
  EXPECT_FALSE(guard.AlreadyExists());
  const pid_t second = ::fork();
  if (second == 0) {
    TInstanceGuard again("SharedGuard");
    ::_exit(again.AlreadyExists() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a second copy of ours was not kept out";

  const pid_t squatter = SquatGuard("TakenGuard", 4242);
  ASSERT_GT(squatter, 0);
  {
    TInstanceGuard taken("TakenGuard");
    EXPECT_FALSE(taken.AlreadyExists()) << "another user's socket stopped the start";
  }
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
}

// A holder of the guard's name that answers no one (its queue full) makes no start wait: the
// kernel says whose it is. Another user's is passed over; one of ours keeps the start out.
// Where the kernel says nothing, the holder is asked without waiting: one whose queue is full
// cannot be told, and the start ends at once with the reason in the log.
TEST(InstanceGuard, NeverWaitsForAHolderThatDoesNotAnswer) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TScratchTemp temp;
  const std::string folder = FreshPrivateFolder(temp);
  ASSERT_EQ(folder.rfind(temp.Dir().Path() + "/ondaris-0-", 0), 0u) << folder;
  struct TCase {
    const char* Name;
    uid_t Holder;
    bool FullQueue, KernelAsked;
    bool KeptOut;
    const char* Said; // in the log ("" for nothing)
  };
  const uid_t ours = ::getuid();
  const TCase cases[] = {
      {"another user's, answering no one", 4242, true, true, false, "held by another user"},
      {"ours, answering no one", ours, true, true, true, ""},
      {"another user's, the kernel not asked", 4242, false, false, false, "held by another user"},
      {"ours, the kernel not asked", ours, false, false, true, ""},
      {"ours answering no one, the kernel not asked", ours, true, false, true, "cannot be asked"},
      {"another user's answering no one, the kernel not asked", 4242, true, false, true,
       "cannot be asked"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const pid_t squatter = SquatGuard("Taken", c.Holder, c.FullQueue);
    ASSERT_GT(squatter, 0);
    const std::string log = temp.Dir() / "guard.log";
    const auto started = std::chrono::steady_clock::now();
    const pid_t start = ::fork();
    if (start == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || ::dup2(out, 2) < 0) ::_exit(3);
      if (!c.KernelAsked && !RefuseNetlinkSockets()) ::_exit(4);
      TInstanceGuard guard("Taken");
      ::_exit(guard.AlreadyExists() ? 1 : 0);
    }
    int status = 0;
    const bool ended =
        odtest::WaitFor([&] { return ::waitpid(start, &status, WNOHANG) == start; }, 10);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!ended) {
      ::kill(start, SIGKILL);
      ::waitpid(start, nullptr, 0);
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ASSERT_TRUE(ended) << "the start waited for the holder";
    EXPECT_LT(seconds, 1.0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.KeptOut ? 1 : 0);
    const std::string said = odtest::ReadFile(log);
    if (c.Said[0] == '\0')
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(c.Said), std::string::npos) << said;
  }
}

namespace {

// A loop on a thread of its own that checks as content work does, under its own token.
struct TCheckingLoop {
  explicit TCheckingLoop(const TCancelToken* token)
      : Thread([this, token] {
          const TCancelScope scope(token);
          try {
            while (!Stop.load()) {
              Started.store(true);
              ThrowIfCancelled();
            }
          } catch (const ECancelled&) {
            Cancelled.store(true);
          }
        }) {}
  ~TCheckingLoop() {
    Stop.store(true);
    Thread.join();
  }
  std::atomic<bool> Started{false}, Stop{false}, Cancelled{false};
  std::thread Thread;
};

} // namespace

TEST(CancelToken, StopsTheChecksOfItsOwnWorkOnlyAndEveryWorkAfterASignal) {
  EXPECT_EQ(CurrentCancelToken(), nullptr);
  EXPECT_FALSE(WorkCancelled());
  EXPECT_NO_THROW(ThrowIfCancelled());
  // Two works at once: cancelling one leaves the other going.
  TCancelToken first, second;
  {
    TCheckingLoop a(&first), b(&second);
    ASSERT_TRUE(odtest::WaitFor([&] { return a.Started.load() && b.Started.load(); }, 30));
    first.Cancel();
    ASSERT_TRUE(odtest::WaitFor([&] { return a.Cancelled.load(); }, 30));
    // b has checked many times since; its token alone says whether it stops.
    EXPECT_FALSE(b.Cancelled.load());
    EXPECT_FALSE(WorkCancelled()) << "the main thread's work is no one's to cancel";
    second.Cancel();
    ASSERT_TRUE(odtest::WaitFor([&] { return b.Cancelled.load(); }, 30));
  }
  // A scope gives the calling thread its token, and the one before back when it goes.
  {
    const TCancelScope outer(&first);
    EXPECT_EQ(CurrentCancelToken(), &first);
    EXPECT_THROW(ThrowIfCancelled(), ECancelled);
    {
      const TCancelScope inner(nullptr);
      EXPECT_FALSE(WorkCancelled());
    }
    EXPECT_TRUE(WorkCancelled());
  }
  EXPECT_FALSE(WorkCancelled());
  // A termination signal cancels every work, with a token or without.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallTerminationHandlers();
    TCancelToken untouched;
    bool before = WorkCancelled();
    {
      const TCancelScope scope(&untouched);
      before = before || WorkCancelled();
    }
    ::raise(SIGTERM);
    const TCancelScope scope(&untouched);
    ::_exit(!before && WorkCancelled() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
