#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace od {

namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// Standard error, or the file named by ONDARIS_LOG (appended to, made private when new); a
// file that cannot be opened is said once on standard error, which is used instead.
int LogDescriptor() {
  static const int descriptor = [] {
    const char* name = std::getenv("ONDARIS_LOG");
    if (!name || !*name) return 2;
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      const std::string say =
          std::string("ondaris: cannot write the log ") + name + ": " + std::strerror(errno) + "\n";
      (void)!write(2, say.data(), say.size());
      return 2;
    }
    return fd;
  }();
  return descriptor;
}

void WriteLine(const std::string& line) {
  std::fflush(stderr); // what stdio holds goes first
  std::string text = line;
  text += '\n';
  const int fd = LogDescriptor();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(LogLock());
  WriteLine(line);
}

void LogOnce(const std::string& line) {
  std::lock_guard<std::mutex> lock(LogLock());
  static std::set<std::string> seen;
  if (seen.size() < 1000 && seen.insert(line).second) WriteLine(line);
}

} // namespace od
