#include "OutputFile.h"

#include "Errors.h"
#include "Files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace od {

namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The file an output named name is written to: links followed by the saver's rule (only ours
// or root's, and none in a folder others may write in that is sticky), and only a regular
// file or none at all; anything else is refused, so that an output never replaces another
// user's file through their link, nor a device, a pipe or a socket with a plain file.
std::string FinalName(const std::string& name) {
  std::string why;
  const std::string target = FollowOwnLinks(name, why);
  if (target.empty()) throw Exception("cannot create " + name + ": " + why);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode))
      throw Exception("cannot create " + name + ": " + std::strerror(EISDIR));
    throw Exception("cannot create " + name + ": it is " + FileKindText(st.st_mode) +
                    "; an output is written as an ordinary file");
  }
  return target;
}

// A temporary name beside target: ".NAME.XXXXXX" in its folder, the name shortened so that
// it stays within a file name's length.
std::string TemporaryPattern(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  return folder + "." + base + ".XXXXXX";
}

// Writes all bytes to fd and flushes them to the disk; 0 or the errno of the failure.
int WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

void WriteOutputFile(const std::string& name, const std::string& bytes, bool program) {
  const std::string target = FinalName(name);
  std::string temporary = TemporaryPattern(target);
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw Exception("cannot create " + name + ": " + std::strerror(errno));
  // The temporary file is made 0600; it gets the usual mode before it takes the name.
  int err = ::fchmod(fd, (program ? 0755 : 0644) & ~CurrentUmask()) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    throw Exception("cannot write " + name + ": " + std::strerror(err));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    throw Exception("cannot create " + name + ": " + std::strerror(err));
  }
}

TOutputFile::TOutputFile(const std::string& name) : FName(name), FTarget(FinalName(name)) {
  FTemporary = TemporaryPattern(FTarget);
  const int fd = ::mkostemp(FTemporary.data(), O_CLOEXEC);
  if (fd < 0) throw Exception("cannot create " + name + ": " + std::strerror(errno));
  ::close(fd);
}

TOutputFile::~TOutputFile() {
  if (!FCommitted) ::unlink(FTemporary.c_str());
}

void TOutputFile::Commit() {
  if (::chmod(FTemporary.c_str(), 0644 & ~CurrentUmask()) != 0 ||
      ::rename(FTemporary.c_str(), FTarget.c_str()) != 0)
    throw Exception("cannot create " + FName + ": " + std::strerror(errno));
  FCommitted = true;
}

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

void WriteStandardOutput(const void* bytes, std::size_t size) {
  // A pipe whose reader has gone answers with EPIPE rather than ending the program.
  static const bool noPipeSignal = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)noPipeSignal;
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw Exception(std::string("cannot write standard output: ") +
                      std::strerror(n < 0 ? errno : EIO));
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

} // namespace od
