/*
 * Gives tests scratch folders, changed environments, child processes and small generated files,
 * mostly as objects that undo their effect when they go. Child processes take one path:
 * StartProcess merges the environment changes and spawns, WaitProcess polls for the end, and
 * RunProcess joins the two and collects the output through a TTempDir. WaitProcess's negative
 * results matter to its callers, since only -1 means that a process is still there to be killed.
 * Several helpers change state of the whole process, such as environment variables or standard
 * error, so their lifetimes should nest.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace odtest {

// temp_directory_path follows TMPDIR, so folders made while a TScratchTemp lives land inside its
// folder. mkdtemp fills in the name in place.
TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "odtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

// Errors go into ec throughout, because a destructor must not throw.
TTempDir::~TTempDir() {
  std::error_code ec;
  // Make every folder writable again so that the removal cannot fail on test-made modes.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk enters a folder only at the next increment, so the rights added here come in time
    // even for one of mode 000. Links are left out because the change would reach their target,
    // which may lie outside.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(FPath, ec);
}

namespace {
// Copies the value, as a later setenv may invalidate getenv's pointer, and keeps a variable that
// is unset apart from one that is empty.
std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}
} // namespace

// The members are set up first, so the folder is made under the old TMPDIR and the old values are
// saved before anything changes.
TScratchTemp::TScratchTemp()
    : FOldTmp(GetEnv("TMPDIR")), FOldXdg(GetEnv("XDG_RUNTIME_DIR")),
      FOldCache(GetEnv("XDG_CACHE_HOME")) {
  ::setenv("TMPDIR", FDir.Path().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", FDir.Path().c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Runs before FDir is destroyed, so the variables no longer name the folder when it is removed.
TScratchTemp::~TScratchTemp() {
  RestoreEnv("TMPDIR", FOldTmp);
  RestoreEnv("XDG_RUNTIME_DIR", FOldXdg);
  RestoreEnv("XDG_CACHE_HOME", FOldCache);
}

// Reads bytes unchanged; an empty file gives an empty string, and only a file that cannot be
// opened throws.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Folders are tried in PATH order and the first hit wins; empty entries are skipped. Without a
// PATH, /usr/bin and /bin are searched.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
      return folder + "/" + name;
  return "";
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + name);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
// FileSize follows links instead.
bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

// A timeout of 0 only looks. A process that has ended is collected by that look or was before
// (-2), and gets no signal, because its id may have been given to another process.
TStartedProcesses::~TStartedProcesses() {
  for (int pid : FPids)
    if (WaitProcess(pid, 0) == -1) {
      ::kill(pid, SIGKILL);
      WaitProcess(pid, 10);
    }
}

TEnvChanges SaverEnv(const std::string& display, const std::string& temp,
                     const TEnvChanges& extra) {
  TEnvChanges env{{"DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display)},
                  {"TMPDIR", temp},
                  {"XDG_CACHE_HOME", temp},
                  {"XDG_RUNTIME_DIR", std::nullopt},
                  {"SDL_AUDIODRIVER", "dummy"}};
  // Applied last so that extra wins, even over the removals: a nullopt in it takes out a variable
  // set above.
  for (const auto& [k, v] : extra)
    env[k] = v;
  return env;
}

TProcessResult BundleSaver(const std::string& odpack, const std::string& engine,
                           const std::string& dir, const std::string& saver) {
  return RunProcess({odpack, "bundle", "--engine", engine, "--project", dir + "/p.odp",
                     "--greetings", dir + "/g.odg", "--tune", dir + "/t.mid", "-o", saver});
}

std::string DisplayLockFile(int number) {
  return "/tmp/.X" + std::to_string(number) + "-lock";
}
std::string DisplaySocket(int number) {
  return "/tmp/.X11-unix/X" + std::to_string(number);
}

// Process id 1234 starts at 90 + 34 = 124, and the search ends at 399 without wrapping round. The
// check for existing files only skips numbers plainly in use; take decides, since another process
// may step in between.
int TakeFreeDisplay(const std::function<bool(int)>& take) {
  for (int n = 90 + (::getpid() % 50); n < 400; ++n) {
    if (Exists(DisplayLockFile(n)) || Exists(DisplaySocket(n))) continue;
    if (take(n)) return n;
  }
  return -1;
}

TUnreachableDisplay::TUnreachableDisplay() {
  // The lock is made as an X server makes it: the process id as ten characters and a newline
  // in a file of its own, linked to the lock's name in one step, so that a server never
  // reads it half written and the link fails when the number was taken meanwhile.
  char pid[16];
  // Ten columns and the newline make the 11 bytes written below: 1234 is preceded by six spaces.
  std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
  std::string draft = "/tmp/.odtest-lock-XXXXXX";
  const int fd = ::mkstemp(draft.data());
  if (fd < 0) throw std::runtime_error("cannot write a display lock in /tmp");
  // mkstemp makes the file readable by its owner alone; the mode is widened before linking, so
  // that other users' servers can read the lock from the start.
  const bool written = ::write(fd, pid, 11) == 11 && ::fchmod(fd, 0444) == 0;
  ::close(fd);
  const int n = written ? TakeFreeDisplay([&](int number) {
    return ::link(draft.c_str(), DisplayLockFile(number).c_str()) == 0;
  })
                        : -1;
  ::unlink(draft.c_str());
  // The draft's name is gone by now in either case; after success the lock's name still holds the
  // file. A throw here leaves no lock behind, as none was taken.
  if (n < 0) throw std::runtime_error("cannot reserve a display number");
  FDisplay = ":" + std::to_string(n);
  FLock = DisplayLockFile(n);
}

TUnreachableDisplay::~TUnreachableDisplay() {
  ::unlink(FLock.c_str());
}

// f runs in a copy of this process, so what it changes in memory is lost and only its result comes
// back, cut to 8 bits: 256 would arrive as 0.
int AsAnotherUser(const std::function<int()>& f) {
  pid_t child = ::fork();
  if (child == 0) {
    // The user id has to change last, because without root the groups could no longer be changed.
    // Exit code 99 reports that the switch failed, so f should not return it. _exit keeps the
    // child from running the parent's exit handlers.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(4242, 4242, 4242) != 0 ||
        ::setresuid(4242, 4242, 4242) != 0)
      ::_exit(99);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only names made of digits count, which also rules out "." and "..". Results end in a slash:
// "/tmp/x" holding "123" gives "/tmp/x/123/". A folder that cannot be opened gives an empty list.
std::vector<std::string> CopyFolders(const std::string& privateFolder) {
  std::vector<std::string> folders;
  DIR* dir = ::opendir(privateFolder.c_str());
  if (!dir) return folders;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      folders.push_back(privateFolder + (privateFolder.back() == '/' ? "" : "/") + name + "/");
  }
  ::closedir(dir);
  return folders;
}

// A folder that cannot be opened counts as holding nothing, so a private folder that was never
// made passes too.
bool OnlyTheLockFileLeft(const std::string& privateFolder) {
  DIR* dir = ::opendir(privateFolder.c_str());
  if (!dir) return true;
  bool only = true;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "ODStndAlneScreenSaverSemaphore") only = false;
  }
  ::closedir(dir);
  return only;
}

long FileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

namespace {

// Inherited entries named in changes are dropped first and then added with their new value, so no
// name appears twice; those with nullopt simply stay out.
std::vector<std::string> BuildEnvironment(const TEnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (changes.count(key) == 0) env.push_back(entry);
  }
  for (const auto& [key, value] : changes)
    if (value) env.push_back(key + "=" + *value);
  return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is how posix_spawn finds the end.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

} // namespace

// argv[0] must be a path, as posix_spawn does not search PATH. The output files are opened in the
// child before the program starts, with the test's own rights, so they work even where runuser
// then switches to another user.
int StartProcess(const std::vector<std::string>& argv, const TEnvChanges& env,
                 const std::string& stdoutFile, const std::string& stderrFile) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envStrings = BuildEnvironment(env);
  auto cargs = CStrings(args);
  auto cenv = CStrings(envStrings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Tells a normal end from a signal as shells do: a process ended by SIGKILL (9) gives 128 + 9 =
// 137. After -1 the process is still running and still has to be waited for.
int WaitProcess(int pid, double timeoutSeconds, int pollMs) {
  int status = 0;
  bool reaped = false;
  bool ended = WaitFor(
      [&] {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means that there is no such child to wait for, usually because an earlier call
        // collected it.
        reaped = r == -1 && errno == ECHILD;
        return r == pid || reaped;
      },
      timeoutSeconds, pollMs);
  if (!ended) return -1;
  if (reaped) return -2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Output goes to files rather than pipes, so a talkative child cannot block on a full pipe while
// only its end is watched. After a timeout the text written until then is still returned.
TProcessResult RunProcess(const std::vector<std::string>& argv, const TEnvChanges& env,
                          double timeoutSeconds) {
  TTempDir dir;
  std::string outFile = dir / "out", errFile = dir / "err";
  int pid = StartProcess(argv, env, outFile, errFile);
  TProcessResult result;
  result.ExitCode = WaitProcess(pid, timeoutSeconds);
  if (result.ExitCode == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  result.Out = ReadFile(outFile);
  result.Err = ReadFile(errFile);
  return result;
}

// Works on descriptor 2 itself, so it catches writes that bypass stderr's buffer too. The flush
// sends earlier text to the old place first. O_CLOEXEC does not carry over to the copy made by
// dup2.
TCaptureStderr::TCaptureStderr() {
  std::fflush(stderr);
  FSaved = ::dup(2);
  const int fd = ::open((FDir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (FSaved < 0 || fd < 0) throw std::runtime_error("cannot capture stderr");
  ::dup2(fd, 2);
  ::close(fd);
}

// Flushed before descriptor 2 is switched back, or buffered text would come out on the real
// standard error.
TCaptureStderr::~TCaptureStderr() {
  std::fflush(stderr);
  ::dup2(FSaved, 2);
  ::close(FSaved);
}

std::string TCaptureStderr::Text() const {
  std::fflush(stderr);
  return ReadFile(FDir / "stderr");
}

// The shifts work on the unsigned value, so negative numbers come out in two's complement: -2
// gives FE FF FF FF.
std::string Int32Bytes(int32_t value) {
  std::string out;
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

} // namespace odtest

namespace odtest {

std::string MidiNotes(const std::vector<int>& notes, int ticks) {
  // Seven bits to a byte, highest group first, with the top bit set on all but the last: 480
  // becomes 83 60.
  auto vlq = [](uint32_t n) {
    std::string b(1, static_cast<char>(n & 0x7F));
    while (n >>= 7)
      b.insert(b.begin(), static_cast<char>((n & 0x7F) | 0x80));
    return b;
  };
  auto be = [](uint32_t v, int bytes) {
    std::string b;
    for (int i = bytes - 1; i >= 0; --i)
      b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
  };
  // The tempo is 500000 microseconds a beat, then the instrument is set to program 0. Texts with a
  // zero byte are given their length, as they would otherwise end at it.
  std::string track = vlq(0) + "\xFF\x51\x03" + be(500000, 3) + vlq(0) + std::string("\xC0\x00", 2);
  for (int n : notes) {
    // A delay of 0 starts a note right where the one before ended, and its note-off follows after
    // ticks. The braces build the string from single characters, which keeps the zero at the end
    // of the note-off.
    track += vlq(0) + std::string{'\x90', static_cast<char>(n), '\x64'};
    track += vlq(static_cast<uint32_t>(ticks)) + std::string{'\x80', static_cast<char>(n), '\x00'};
  }
  track += vlq(0) + std::string("\xFF\x2F\x00", 3);
  // Put together last because the track's header needs its finished length. The file header says
  // format 0, one track and 480 ticks a beat.
  return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(480, 2) + "MTrk" +
         be(static_cast<uint32_t>(track.size()), 4) + track;
}

// The thread starts during construction and reads FStop and FPeakKb at once, so FThread must stay
// declared after them. Once the process is gone its status file cannot be read, and the last peak
// stands.
TPeakMemory::TPeakMemory(int pid)
    : FThread([this, pid] {
        while (!FStop.load()) {
          std::ifstream status("/proc/" + std::to_string(pid) + "/status");
          std::string line;
          while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
              FPeakKb.store(std::max(FPeakKb.load(), std::stol(line.substr(6))));
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }) {}

// The thread must be joined before its object is destroyed, or the program would be terminated; it
// notices the flag after its current pass and 5 ms sleep.
TPeakMemory::~TPeakMemory() {
  FStop.store(true);
  FThread.join();
}

} // namespace odtest
