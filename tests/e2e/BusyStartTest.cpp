// Starts of the full-screen run on a machine whose every core is busy: each start shows its
// window and ends on a signal, or gives up with its message and exit 1; none sits idle.
#include "GreetingPages.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace od;

namespace {

// A process per core that only spins, until killed.
class TBusyMachine {
public:
  TBusyMachine() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) {
          n = n + 1;
        }
      }
      if (pid > 0) FPids.push_back(pid);
    }
  }
  ~TBusyMachine() {
    for (pid_t pid : FPids)
      ::kill(pid, SIGKILL);
    for (pid_t pid : FPids)
      odtest::WaitProcess(pid, 10);
  }
  TBusyMachine(const TBusyMachine&) = delete;
  TBusyMachine& operator=(const TBusyMachine&) = delete;

private:
  std::vector<pid_t> FPids;
};

} // namespace

TEST(BusyStart, FiftyStartsUnderFullLoadEachShowOrGiveUpNeverIdle) {
  odtest::TXvfb X(640, 480);
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
  odtest::WriteFile(dir / "g.odg", BuildGreetingsFile({}, false, false));
  odtest::WriteFile(dir / "t.mid", odtest::MidiNotes({60}, 240));
  const std::string saver = dir / "saver";
  auto made = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, dir.Path(), saver);
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  const std::string temp = dir / "tmp";
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);

  TBusyMachine busy;
  int shown = 0, gaveUp = 0;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    const std::string err = dir / "err";
    odtest::TStartedProcesses started;
    const int pid =
        odtest::StartProcess({saver, "/s"}, odtest::SaverEnv(X.Display(), temp), "/dev/null", err);
    started.Add(pid);
    int code = -1;
    // Either its window comes up, or the process ends: within a generous time, never neither.
    const bool decided = odtest::WaitFor(
        [&] {
          code = odtest::WaitProcess(pid, 0);
          return code != -1 || X.AnyWindowMapped();
        },
        30);
    ASSERT_TRUE(decided) << "neither a window nor an end after 30 s: " << odtest::ReadFile(err);
    if (code == -1) {
      ++shown;
      ::kill(pid, SIGTERM);
      code = odtest::WaitProcess(pid, 15);
      EXPECT_EQ(code, 0) << odtest::ReadFile(err);
      // The window goes with the process.
      EXPECT_TRUE(odtest::WaitFor([&] { return !X.AnyWindowMapped(); }, 10));
    } else {
      ++gaveUp;
      EXPECT_EQ(code, 1);
      EXPECT_NE(odtest::ReadFile(err).find("display"), std::string::npos) << odtest::ReadFile(err);
    }
    EXPECT_FALSE(odtest::Exists(temp + "/ondaris/" + std::to_string(pid))) << "its files were left";
  }
  EXPECT_EQ(shown + gaveUp, 50);
  RecordProperty("shown", shown);
  RecordProperty("gave_up", gaveUp);
}
