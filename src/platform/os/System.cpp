#include "System.h"

#include "Errors.h"
#include "Files.h"
#include "Log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace od {

std::string OwnFileName() {
  return "/proc/self/exe";
}

std::string OwnRealFileName() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(OwnFileName().c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : OwnFileName();
}

namespace {

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

bool IsExecutableFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(name.c_str(), X_OK) == 0;
}

} // namespace

std::string StartedFileName(const std::string& argv0) {
  if (argv0.empty()) return OwnFileName();
  if (argv0.front() == '/') return argv0;
  if (argv0.find('/') != std::string::npos) return CurrentFolder() + "/" + argv0;
  // A bare name was found through PATH: take the first folder that has it.
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string dir = folders.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + argv0;
    if (IsExecutableFile(candidate))
      return candidate.front() == '/' ? candidate : CurrentFolder() + "/" + candidate;
    start = end + 1;
  }
  return OwnFileName();
}

namespace {
std::string ProgramFile;
}

void ReturnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void SetProgramFileName(const std::string& fileName) {
  ProgramFile = fileName;
}
const std::string& ProgramFileName() {
  return ProgramFile;
}

std::string UpperExtension(const std::string& fileName) {
  std::size_t slash = fileName.find_last_of('/');
  std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot);
  for (char& ch : ext)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return ext;
}

namespace {

bool OwnDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), made when missing; empty when
// there is none of ours. Another user cannot make it first, unlike a name in /tmp.
std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/' || !OwnDirectory(home)) return "";
    base = std::string(home) + "/.cache";
  }
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  if (!OwnDirectory(base)) {
    const std::size_t slash = base.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : base.substr(0, slash);
    if (!OwnDirectory(parent) || (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) ||
        !OwnDirectory(base))
      return "";
  }
  return base + "/";
}

} // namespace

std::string ChoosePrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0777) == 0700) {
      std::string base = runtime;
      if (base.back() != '/') base += '/';
      return base + "ondaris/";
    }
  }
  const std::string cache = CacheFolder();
  if (!cache.empty()) return cache + "ondaris/";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] != '\0') ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  return base + "ondaris-" + std::to_string(::getuid()) + "/";
}

namespace {

// Removes everything inside the open folder dirFd, never following a link. Planted trees
// deeper than a sane limit are refused.
bool RemoveContents(int dirFd, int depth) {
  if (depth > 32) return false;
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      ok = false;
      continue;
    }
    ok = RemoveContents(sub, depth + 1) && ok;
    ::close(sub);
    ok = ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
  }
  return ok;
}

} // namespace

void EnsurePrivateFolder(const std::string& folder, uid_t owner) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception("Cannot create the temporary folder " + path + ": " + std::strerror(errno));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat link {};
    if (err == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)))
      throw Exception("The temporary folder " + path + " is a symbolic link; refusing to use it");
    if (err == ENOTDIR)
      throw Exception("The temporary folder " + path + " is not a directory; refusing to use it");
    throw Exception("Cannot open the temporary folder " + path + ": " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw Exception("Cannot examine the temporary folder " + path + ": " + std::strerror(err));
  }
  if (st.st_uid != owner) {
    ::close(fd);
    throw Exception("The temporary folder " + path +
                    " belongs to another user; refusing to use it");
  }
  if ((st.st_mode & 0777) != 0700) {
    if (::fchmod(fd, 0700) != 0) {
      int err = errno;
      ::close(fd);
      throw Exception("Cannot make the temporary folder " + path +
                      " private: " + std::strerror(err));
    }
    // While it was open to others they may have planted files: start from an empty folder.
    if ((st.st_mode & 077) != 0 && !RemoveContents(fd, 0)) {
      ::close(fd);
      throw Exception("Cannot empty the temporary folder " + path + " after making it private");
    }
  }
  ::close(fd);
}

namespace {

// The folders of this process, found once and then held open: the clean-up at the end works
// on these descriptors, never on names that others may have changed meanwhile.
struct TFolders {
  std::string Chosen;  // the name ChoosePrivateFolder gave
  std::string Private; // the private folder in use (Chosen, or a fresh one beside it)
  int PrivateFd = -1;
  bool Fresh = false; // made with mkdtemp because Chosen was another user's
  std::string Copy;   // this copy's folder, once made
  int CopyFd = -1;
};

TFolders& Folders() {
  static TFolders folders;
  return folders;
}

// Guards Folders(): the run's set-up names and writes its page files on its own thread while
// the main thread may make, look up or remove the folders. Held only for those short steps,
// never while waiting for anything else.
std::mutex& FoldersLock() {
  static std::mutex lock;
  return lock;
}

int OpenFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void Forget(TFolders& f) {
  if (f.CopyFd >= 0) ::close(f.CopyFd);
  if (f.PrivateFd >= 0) ::close(f.PrivateFd);
  f = TFolders{};
}

// Whether the chosen folder is the shared temporary folder's fallback, where another user may
// make our folder's name first.
bool InSharedTemporaryFolder(const std::string& chosen) {
  const std::string tail = "ondaris-" + std::to_string(::getuid()) + "/";
  return chosen.size() > tail.size() &&
         chosen.compare(chosen.size() - tail.size(), tail.size(), tail) == 0;
}

// PrivateFolder with FoldersLock held.
std::string OpenPrivateFolder(TFolders& f) {
  const std::string chosen = ChoosePrivateFolder();
  if (f.PrivateFd >= 0 && f.Chosen == chosen) return f.Private;
  Forget(f);
  std::string folder = chosen;
  bool fresh = false;
  try {
    EnsurePrivateFolder(folder, ::getuid());
  } catch (const Exception& e) {
    // In the shared temporary folder another user may have made the name first: a fresh
    // folder of our own beside it, rather than no start at all.
    if (!InSharedTemporaryFolder(chosen)) throw;
    std::string pattern = chosen.substr(0, chosen.size() - 1) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw;
    folder = pattern + "/";
    fresh = true;
    Log(std::string("ondaris: ") + e.what() + "; using " + folder + " instead");
  }
  const int fd = OpenFolder(folder);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    if (fd >= 0) ::close(fd);
    throw Exception("Cannot open the temporary folder " + folder);
  }
  f.Chosen = chosen;
  f.Private = folder;
  f.PrivateFd = fd;
  f.Fresh = fresh;
  SetPrivateFolder(folder);
  return folder;
}

std::string CopyFolderName() {
  return std::to_string(::getpid());
}

// At exit: this copy's folder when it is empty (a mode that leaves its files keeps them), and
// a fresh private folder of ours when nothing is left in it.
void RemoveEmptyCopyFolder() {
  const std::lock_guard<std::mutex> lock(FoldersLock());
  TFolders& f = Folders();
  if (f.PrivateFd < 0) return;
  ::unlinkat(f.PrivateFd, CopyFolderName().c_str(), AT_REMOVEDIR);
  if (f.Fresh) {
    std::string path = f.Private;
    path.pop_back();
    ::rmdir(path.c_str());
  }
}

} // namespace

std::string PrivateFolder() {
  const std::lock_guard<std::mutex> lock(FoldersLock());
  return OpenPrivateFolder(Folders());
}

std::string TempFolder() {
  const std::lock_guard<std::mutex> lock(FoldersLock());
  TFolders& f = Folders();
  const std::string folder = OpenPrivateFolder(f);
  if (f.CopyFd >= 0) return f.Copy;
  static bool registered = false;
  if (!registered) {
    std::atexit(RemoveEmptyCopyFolder);
    registered = true;
  }
  const std::string copy = folder + CopyFolderName() + "/";
  EnsurePrivateFolder(copy, ::getuid());
  const int fd = ::openat(f.PrivateFd, CopyFolderName().c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Exception("Cannot open the temporary folder " + copy);
  f.Copy = copy;
  f.CopyFd = fd;
  return copy;
}

void RemoveCopyFolder() {
  const std::lock_guard<std::mutex> lock(FoldersLock());
  TFolders& f = Folders();
  if (f.PrivateFd < 0) OpenPrivateFolder(f);
  if (f.CopyFd < 0) {
    // Not made by this process (yet): whatever carries its name inside our folder goes.
    const int fd = ::openat(f.PrivateFd, CopyFolderName().c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    f.CopyFd = fd;
  }
  // By the descriptors opened when the folders were made: were the folders moved or swapped
  // since, these are still ours.
  bool removed = RemoveContents(f.CopyFd, 0);
  ::close(f.CopyFd);
  f.CopyFd = -1;
  f.Copy.clear();
  if (::unlinkat(f.PrivateFd, CopyFolderName().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    removed = false;
  if (!removed)
    throw Exception("Cannot remove all of this copy's files in " + f.Private + CopyFolderName());
}

void RemoveCopyFolderNoThrow() noexcept {
  try {
    RemoveCopyFolder();
  } catch (const std::exception& e) {
    Log(std::string("ondaris: ") + e.what());
  }
}

void RemoveStaleCopyFolders() {
  const std::lock_guard<std::mutex> lock(FoldersLock());
  TFolders& f = Folders();
  OpenPrivateFolder(f);
  const int listFd = ::dup(f.PrivateFd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.size() > 10 ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    const bool gone = pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (gone || (pid == ::getpid() && f.CopyFd < 0)) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const int fd =
        ::openat(f.PrivateFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    RemoveContents(fd, 0);
    ::close(fd);
    ::unlinkat(f.PrivateFd, name.c_str(), AT_REMOVEDIR);
  }
}

namespace {

// Set in the signal handler, read by any thread: a lock-free atomic is safe in both.
std::atomic<bool> Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int WakePipe[2] = {-1, -1};
std::atomic<void (*)()> Wake{nullptr};

void OnTerminationSignal(int) {
  Requested.store(true);
  const int saved = errno;
  const char byte = 1;
  if (WakePipe[1] >= 0) (void)!::write(WakePipe[1], &byte, 1);
  errno = saved;
}

} // namespace

void InstallTerminationHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (::pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
  if (WakePipe[0] >= 0) {
    // The reading end blocks; only the writing end (used in the handler) must never block.
    ::fcntl(WakePipe[0], F_SETFL, ::fcntl(WakePipe[0], F_GETFL) & ~O_NONBLOCK);
    std::thread([] {
      char byte;
      for (;;) {
        const ssize_t n = ::read(WakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (void (*wake)() = Wake.load()) wake();
      }
    }).detach();
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(sig, &action, nullptr);
  // A display connection that breaks must reach the X library as an error it reports (and
  // then our clean-up), not end the process on the spot.
  ::signal(SIGPIPE, SIG_IGN);
}

bool TerminationRequested() {
  return Requested.load();
}

namespace {
// The token of the work this thread does: a plain pointer, no initialisation to guard.
thread_local const TCancelToken* CurrentToken = nullptr;
} // namespace

TCancelScope::TCancelScope(const TCancelToken* token) noexcept : FBefore(CurrentToken) {
  CurrentToken = token;
}

TCancelScope::~TCancelScope() {
  CurrentToken = FBefore;
}

const TCancelToken* CurrentCancelToken() noexcept {
  return CurrentToken;
}

bool WorkCancelled() {
  const TCancelToken* token = CurrentToken;
  return Requested.load(std::memory_order_relaxed) || (token && token->Cancelled());
}

void ThrowIfCancelled() {
  if (WorkCancelled()) throw ECancelled();
}

void SetTerminationWake(void (*wake)()) {
  Wake = wake;
}

namespace {

uint32_t SystemTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

TTickSource TickSource = nullptr;

} // namespace

uint32_t MillisecondTicks() {
  return TickSource ? TickSource() : SystemTicks();
}

void SetTickSource(TTickSource source) {
  TickSource = source;
}

namespace {

// Who holds a socket bound to an abstract name.
enum class THolder { None, Ours, Others, Unknown };

// Asks the kernel (its socket diagnostics) who owns the sockets bound to the abstract name:
// the holder takes no part in the answer, so a holder that never answers cannot make us wait.
// Unknown where the kernel does not say (older than 5.3, or the diagnostics are closed to us)
// or takes longer than the deadline.
THolder AbstractNameHolder(const std::string& name) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return THolder::Unknown;
  struct {
    nlmsghdr Header;
    unix_diag_req Request;
  } ask{};
  ask.Header.nlmsg_len = sizeof ask;
  ask.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.Request.sdiag_family = AF_UNIX;
  ask.Request.udiag_states = ~0u;
  ask.Request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask)) {
    ::close(fd);
    return THolder::Unknown;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  THolder holder = THolder::None;
  std::vector<char> buffer(64 * 1024);
  for (bool done = false; !done;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      holder = THolder::Unknown; // too slow, or interrupted: a signal asks us to end anyway
      break;
    }
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      holder = THolder::Unknown;
      break;
    }
    auto size = static_cast<unsigned int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, size);
         h = NLMSG_NEXT(h, size)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_type == NLMSG_ERROR) holder = THolder::Unknown;
        done = true;
        break;
      }
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      int length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
      bool named = false, uidGiven = false;
      uint32_t uid = 0;
      for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, length);
           a = RTA_NEXT(a, length)) {
        const auto* data = static_cast<const char*>(RTA_DATA(a));
        const std::size_t bytes = RTA_PAYLOAD(a);
        if (a->rta_type == UNIX_DIAG_NAME)
          named = bytes == name.size() + 1 && data[0] == '\0' &&
                  std::memcmp(data + 1, name.data(), name.size()) == 0;
        else if (a->rta_type == UNIX_DIAG_UID && bytes >= sizeof uid) {
          std::memcpy(&uid, data, sizeof uid);
          uidGiven = true;
        }
      }
      if (!named || holder == THolder::Others || holder == THolder::Unknown) continue;
      holder = !uidGiven ? THolder::Unknown : uid == ::getuid() ? THolder::Ours : THolder::Others;
    }
  }
  ::close(fd);
  return holder;
}

// The same by asking the holder, where the kernel does not say: a connection that does not
// wait (a holder that answers no one has a full queue and is told apart at once) and the
// holder's credentials.
THolder AbstractNamePeer(const sockaddr_un& address, socklen_t size) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return THolder::Unknown;
  THolder holder = THolder::Unknown;
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
      ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0)
    holder = peer.uid == ::getuid() ? THolder::Ours : THolder::Others;
  else if (errno == ECONNREFUSED)
    holder = THolder::None; // gone meanwhile, or bound without listening
  ::close(probe);
  return holder;
}

// The guard where our private folder is a fresh one (another user took its usual name): a
// socket of this user's own name in the kernel's abstract namespace, which the kernel frees
// when the process ends. Taking it is a bind, which needs no one's answer. Another user who
// takes the name first cannot stop us, nor make us wait: the kernel is asked whose the
// holder is, and only one of our own counts. Where no one can say, this copy ends.
int AbstractGuard(const std::string& name, bool& alreadyExists) {
  alreadyExists = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string id = "ondaris-" + std::to_string(::getuid()) + "-" + name;
  const std::size_t length = std::min(id.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, id.data(), length); // sun_path[0] == 0: abstract
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  // A holder that goes between our bind and our question leaves the name free: bind again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw EInOutError(InOutCodeFromErrno(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      // Listening only lets a copy that cannot ask the kernel ask us; no one is accepted.
      ::listen(fd, SOMAXCONN);
      return fd;
    }
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) throw EInOutError(InOutCodeFromErrno(err));
    THolder holder = AbstractNameHolder(id.substr(0, length));
    if (holder == THolder::Unknown && !TerminationRequested())
      holder = AbstractNamePeer(address, size);
    switch (holder) {
    case THolder::None:
      continue;
    case THolder::Ours:
      alreadyExists = true;
      return -1;
    case THolder::Others:
      Log("ondaris: the single-instance guard " + name +
          " is held by another user; this copy runs without it");
      return -1;
    case THolder::Unknown:
      break;
    }
    break;
  }
  // Whether a copy of ours runs cannot be told: ending is the safe answer, and at once.
  Log("ondaris: the single-instance guard " + name +
      " is held by a process that cannot be asked who it is; this copy ends");
  alreadyExists = true;
  return -1;
}

} // namespace

TInstanceGuard::TInstanceGuard(const std::string& name) {
  std::string fileName;
  bool fresh;
  {
    const std::lock_guard<std::mutex> lock(FoldersLock());
    fileName = OpenPrivateFolder(Folders()) + name;
    fresh = Folders().Fresh;
  }
  if (fresh) {
    FHandle = AbstractGuard(name, FAlreadyExists);
    return;
  }
  FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FHandle < 0) throw EInOutError(InOutCodeFromErrno(errno));
  // Only a plain file of our own is a guard: another's file could be held to stop us.
  struct stat st {};
  if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(FHandle);
    FHandle = -1;
    throw Exception("The lock file " + fileName + " is not a file of ours; refusing to use it");
  }
  int rc;
  do {
    rc = ::flock(FHandle, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(FHandle);
    FHandle = -1;
    if (err != EWOULDBLOCK) throw EInOutError(InOutCodeFromErrno(err));
    FAlreadyExists = true;
  }
}

TInstanceGuard::~TInstanceGuard() {
  Close();
}

void TInstanceGuard::Close() {
  if (FHandle >= 0) {
    ::close(FHandle); // closing the descriptor releases the lock; the file stays
    FHandle = -1;
  }
}

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ONDARIS_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value && value[0] != '\0') return true;
  }
  return false;
}

} // namespace od
