#include "uOutputFiles.h"

#include "uErrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace od {

namespace {

int OpenForWriting(const std::string& name, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

} // namespace

void WriteOutputFile(const std::string& name, const std::string& bytes, bool program) {
  const mode_t mode = (program ? 0755 : 0644) & ~CurrentUmask();
  int fd = OpenForWriting(name, mode);
  if (fd < 0 && errno == ETXTBSY) {
    // A saver running from this file: the new one takes its name, the old one runs on.
    if (::unlink(name.c_str()) == 0) fd = OpenForWriting(name, mode);
  }
  if (fd < 0) throw Exception("cannot create " + name + ": " + std::strerror(errno));
  // An older file keeps its own mode through O_TRUNC; it gets the usual one too. A file
  // of someone else's that we may write keeps its mode (the change is not ours to make).
  ::fchmod(fd, mode);
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(name.c_str());
    throw Exception("cannot write " + name + ": " + std::strerror(err));
  }
}

} // namespace od
