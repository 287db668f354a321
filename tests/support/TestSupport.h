// Helpers shared by the test suites: scratch folders, files and child processes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace odtest {

// A fresh folder, removed with everything in it when the object goes.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};

std::string ReadFile(const std::string& name);
// The program's full name when it is on the path, else empty.
std::string FindProgram(const std::string& name);
void WriteFile(const std::string& name, const std::string& bytes);
bool Exists(const std::string& name);
long FileSize(const std::string& name);

// Points this process's private temporary folder into a fresh folder while it lives (as
// XDG_CACHE_HOME and TMPDIR, without XDG_RUNTIME_DIR): the folder is Dir()/ondaris/.
class TScratchTemp {
public:
  TScratchTemp();
  ~TScratchTemp();
  const TTempDir& Dir() const { return FDir; }

private:
  TTempDir FDir;
  std::optional<std::string> FOldTmp, FOldXdg, FOldCache;
};

// The copies' own folders (named after their process ids) inside a private folder.
std::vector<std::string> CopyFolders(const std::string& privateFolder);
// Whether a private folder holds nothing but the single-instance lock file: no copy's
// folder, no package or page file.
bool OnlyTheLockFileLeft(const std::string& privateFolder);

// X display numbers for tests. A number is free when it has neither a lock file nor a socket
// in /tmp. The search starts at a place that depends on the process id, so that concurrent
// tests rarely try the same numbers first; take(number) must claim the number atomically (as
// an X server's lock file does) and fail when another process got it first. Returns the
// number taken, or -1 when none could be.
int TakeFreeDisplay(const std::function<bool(int)>& take);
std::string DisplayLockFile(int number); // /tmp/.X<number>-lock
std::string DisplaySocket(int number);   // /tmp/.X11-unix/X<number>

// A display number held as an X server holds it, by a lock file naming this process, with
// no server behind it: no concurrent test's server can take it, and connecting to it fails.
// Released when the object goes.
class TUnreachableDisplay {
public:
  TUnreachableDisplay();
  ~TUnreachableDisplay();
  TUnreachableDisplay(const TUnreachableDisplay&) = delete;
  TUnreachableDisplay& operator=(const TUnreachableDisplay&) = delete;
  const std::string& Display() const { return FDisplay; }

private:
  std::string FDisplay, FLock;
};

// Runs f in a child process with another user's ids (uid and gid 4242; needs root) and
// returns its result, or -1 when the child did not end normally.
int AsAnotherUser(const std::function<int()>& f);

struct TProcessResult {
  int ExitCode = -1; // -1 when it did not end in time (it is then killed)
  std::string Out;
  std::string Err;
};

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using TEnvChanges = std::map<std::string, std::optional<std::string>>;

// The environment of a saver under test: the display (none when empty), its private folder
// inside temp (as XDG_CACHE_HOME and TMPDIR, without XDG_RUNTIME_DIR), no sound device;
// extra adds or overrides variables.
TEnvChanges SaverEnv(const std::string& display, const std::string& temp,
                     const TEnvChanges& extra = {});

// Runs a program with an argument vector (no shell) and waits up to timeoutSeconds.
TProcessResult RunProcess(const std::vector<std::string>& argv, const TEnvChanges& env = {},
                          double timeoutSeconds = 60);

// Starts a program in the background; returns its process id.
int StartProcess(const std::vector<std::string>& argv, const TEnvChanges& env = {},
                 const std::string& stdoutFile = "/dev/null",
                 const std::string& stderrFile = "/dev/null");
// Waits for a started process, looking every pollMs; returns its exit code, -1 if it is still
// running after timeoutSeconds, or -2 when it was already waited for.
int WaitProcess(int pid, double timeoutSeconds, int pollMs = 20);

// Sends this process's standard error into a file while it lives; Text() is what was written.
class TCaptureStderr {
public:
  TCaptureStderr();
  ~TCaptureStderr();
  TCaptureStderr(const TCaptureStderr&) = delete;
  TCaptureStderr& operator=(const TCaptureStderr&) = delete;
  std::string Text() const;

private:
  TTempDir FDir;
  int FSaved = -1;
};

// Processes a test started: those still running when it ends are killed and waited for.
class TStartedProcesses {
public:
  ~TStartedProcesses();
  void Add(int pid) { FPids.push_back(pid); }

private:
  std::vector<int> FPids;
};

// Makes a saver with odpack from dir/p.odp, dir/g.odg and dir/t.mid.
TProcessResult BundleSaver(const std::string& odpack, const std::string& engine,
                           const std::string& dir, const std::string& saver);

// Little-endian 32-bit integer as 4 bytes.
std::string Int32Bytes(int32_t value);

// The peak memory (VmHWM) of a process, read every few milliseconds while it runs: the kernel
// keeps the highest mark, so the last reading before the end is the run's peak.
class TPeakMemory {
public:
  explicit TPeakMemory(int pid);
  ~TPeakMemory();
  TPeakMemory(const TPeakMemory&) = delete;
  TPeakMemory& operator=(const TPeakMemory&) = delete;
  long Megabytes() const { return FPeakKb.load() / 1024; }

private:
  std::atomic<bool> FStop{false};
  std::atomic<long> FPeakKb{0};
  std::thread FThread;
};

// Polls until the condition holds or the deadline passes; returns whether it held.
template <class F> bool WaitFor(F condition, double seconds, int pollMs = 20);

// The seconds since start on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A disk of 64 KiB mounted as a new folder of that name for as long as this lives (mounting
// needs root: Mounted says whether it is there).
class TSmallDisk {
public:
  explicit TSmallDisk(std::string folder) : FFolder(std::move(folder)) {
    std::filesystem::create_directory(FFolder);
    FMounted =
        RunProcess({"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", FFolder}).ExitCode == 0;
  }
  ~TSmallDisk() {
    if (FMounted) RunProcess({"/bin/umount", FFolder});
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;
  bool Mounted() const { return FMounted; }

private:
  std::string FFolder;
  bool FMounted = false;
};

// The command line that runs command as user (runuser) with no environment but the variables
// given, each "NAME=value" (env -i).
inline std::vector<std::string> AsUser(const std::string& user,
                                       const std::vector<std::string>& environment,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> argv{"/usr/sbin/runuser", "-u", user, "--", "/usr/bin/env", "-i"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

} // namespace odtest

#include <chrono>
#include <thread>
#include <utility>

template <class F> bool odtest::WaitFor(F condition, double seconds, int pollMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

namespace odtest {
// A Standard MIDI File of one track playing the notes (each lasting ticks at 480 per beat,
// 120 beats a minute) on a piano.
std::string MidiNotes(const std::vector<int>& notes, int ticks);
} // namespace odtest
