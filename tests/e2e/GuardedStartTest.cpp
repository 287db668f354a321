// Starts in a shared temporary folder where another user made the saver's folder first: the
// saver takes a fresh folder beside it, and its single-instance guard is a name in the
// kernel's abstract namespace. A process that holds that name and answers no one (a listen
// backlog of 0, filled, never accepting) blocks no start: one of ours keeps /s and /c out at
// once, another user's is passed over; either way the start answers and leaves nothing.
#include "GreetingPages.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace od;

namespace {

using odtest::SecondsSince;

using TClock = std::chrono::steady_clock;

// The saver's guard name, as the saver makes it for this user.
const char* GuardName = "ODStndAlneScreenSaverSemaphore";

// A process (of the user given) that binds the guard's abstract name, listens with a backlog
// of 0, fills it with a connection of its own and never accepts: a connection to it would
// wait for ever. Killed when the object goes. The name is one for the whole machine, and the
// tests here run at once: a holder waits (up to a minute) for another test's to go, so that
// each test has the name to itself while its holder lives.
class TDeafHolder {
public:
  explicit TDeafHolder(uid_t uid) {
    odtest::WaitFor([&] { return Hold(uid); }, 60);
  }
  ~TDeafHolder() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  bool Bound() const { return FBound; }

private:
  // One try: true when the name is ours now.
  bool Hold(uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const std::string id = "ondaris-" + std::to_string(::getuid()) + "-" + GuardName;
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      if (uid != ::getuid() &&
          (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
        ::_exit(1);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, id.data(), id.size());
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
          ::listen(fd, 0) != 0 ||
          ::connect(own, reinterpret_cast<const sockaddr*>(&address), size) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    FBound = FPid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!FBound && FPid > 0) {
      ::waitpid(FPid, nullptr, 0); // it could not take the name, and ended
      FPid = -1;
    }
    return FBound;
  }

  pid_t FPid = -1;
  bool FBound = false;
};

class GuardedStartTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
    odtest::WriteFile(Dir / "g.odg", BuildGreetingsFile({TGreetingPage{}}, false, false));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240));
    const auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // A shared temporary folder, no cache folder of ours, and our usual folder's name taken
    // by another user: the saver falls back to ${TMPDIR}/ondaris-0-XXXXXX.
    Temp = Dir / "tmp";
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0711), 0); // the other user reaches the shared folder
    ASSERT_EQ(::mkdir(Temp.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Temp.c_str(), 01777), 0);
    const std::string usual = Temp + "/ondaris-" + std::to_string(::getuid());
    ASSERT_EQ(odtest::AsAnotherUser([&] { return ::mkdir(usual.c_str(), 0755) == 0 ? 0 : 1; }), 0);
  }

  int Start(const std::string& mode) {
    const int pid = odtest::StartProcess(
        {Saver, mode},
        odtest::SaverEnv(X.Display(), Temp, {{"XDG_CACHE_HOME", "/proc/no-cache-here"}}),
        "/dev/null", Dir / "err");
    Started.Add(pid);
    return pid;
  }

  // What the shared folder holds besides the other user's folder: nothing is left.
  std::vector<std::string> LeftBehind() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Temp))
      if (entry.path().filename() != "ondaris-" + std::to_string(::getuid()))
        left.push_back(entry.path().filename().string());
    return left;
  }

  odtest::TXvfb X{640, 480};
  odtest::TTempDir Dir;
  std::string Saver = Dir / "saver";
  std::string Temp;
  odtest::TStartedProcesses Started;
};

} // namespace

// A holder of our own user that answers no one is a copy of ours: /s and /c end at once,
// without a window and without a file left.
TEST_F(GuardedStartTest, AHolderOfOursThatAnswersNoOneEndsTheStartAtOnce) {
  const TDeafHolder holder(::getuid());
  ASSERT_TRUE(holder.Bound());
  for (const char* mode : {"/s", "/c"}) {
    SCOPED_TRACE(mode);
    const auto started = TClock::now();
    const int pid = Start(mode);
    const int code = odtest::WaitProcess(pid, 20);
    const double seconds = SecondsSince(started);
    std::printf("a holder of ours, %s: ended %.3f s after the start\n", mode, seconds);
    EXPECT_EQ(code, 0) << "the start waited for the holder: " << odtest::ReadFile(Dir / "err");
    // A start that waited would wait for ever; the bound leaves room for a loaded machine's
    // start of the program itself.
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(X.AnyWindowMapped());
    // The start was in the fresh folder, whose guard is the abstract name.
    EXPECT_NE(odtest::ReadFile(Dir / "err").find("instead"), std::string::npos)
        << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}

// Another user's holder that answers no one is passed over: the run shows and answers a key,
// the dialog shows and answers SIGTERM, each at once, and nothing is left.
TEST_F(GuardedStartTest, AnotherUsersHolderThatAnswersNoOneIsPassedOver) {
  const TDeafHolder holder(4242);
  ASSERT_TRUE(holder.Bound());
  struct TWay {
    const char* Mode;
    std::function<bool()> Shown;
    std::function<void(int pid)> End;
  };
  const TWay ways[] = {
      {"/s", [&] { return X.AnyWindowMapped(); },
       [&](int) {
         X.XDoTool({"key", "space"});
       }},
      {"/c", [&] { return X.FindWindow("Configuration") != 0; },
       [](int pid) { ::kill(pid, SIGTERM); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Mode);
    const auto started = TClock::now();
    const int pid = Start(way.Mode);
    ASSERT_TRUE(odtest::WaitFor(way.Shown, 20))
        << "the start waited for the holder: " << odtest::ReadFile(Dir / "err");
    std::printf("another user's holder, %s: shown %.3f s after the start\n", way.Mode,
                SecondsSince(started));
    const auto asked = TClock::now();
    way.End(pid);
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0) << odtest::ReadFile(Dir / "err");
    const double seconds = SecondsSince(asked);
    std::printf("another user's holder, %s: ended %.3f s after it was asked\n", way.Mode, seconds);
    EXPECT_LT(seconds, 1.0);
    EXPECT_NE(odtest::ReadFile(Dir / "err").find("held by another user"), std::string::npos)
        << odtest::ReadFile(Dir / "err");
    EXPECT_EQ(LeftBehind(), std::vector<std::string>{});
  }
}
