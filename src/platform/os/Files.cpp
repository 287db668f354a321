/*
 * Wraps POSIX file calls so that failures of opening, reading and writing surface as EInOutError
 * with a small set of codes. TFile decides at opening how strictly a name is treated, using the
 * folder set by SetPrivateFolder, and holds the descriptor until it is destroyed; the whole-file
 * helpers are built on it. The functions at the end judge links and folders by owner and mode
 * bits, for callers that must decide whether to write somewhere.
 */
#include "Files.h"

#include "Errors.h"
#include "System.h"

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace od {

// Several causes share one code, so the errno cannot be recovered from it: a link refused by
// O_NOFOLLOW (ELOOP) and a missing permission (EACCES) both give 5. An errno not listed comes back
// unchanged.
int InOutCodeFromErrno(int err) {
  switch (err) {
  case ENOENT:
    return 2;
  case ENAMETOOLONG:
  case EINVAL:
  case ENOTDIR:
    return 3;
  case EMFILE:
  case ENFILE:
    return 4;
  case EACCES:
  case EPERM:
  case EISDIR:
  case ELOOP:
  case EROFS:
  case ETXTBSY:
    return 5;
  case ENOSPC:
  case EDQUOT:
    return 101;
  default:
    return err;
  }
}

namespace {
// The private folder, as SetPrivateFolder gave it: set on whichever thread finds the folder
// first (or anew), read by every open on any thread.
std::mutex StrictFolderLock;
std::string StrictFolder;
} // namespace

void SetPrivateFolder(const std::string& folder) {
  const std::lock_guard hold(StrictFolderLock);
  StrictFolder = folder;
}

// A plain prefix comparison: the name must be longer than the folder's text, so the folder itself
// is not inside, and while no folder is set nothing is.
bool InPrivateFolder(const std::string& name) {
  const std::lock_guard hold(StrictFolderLock);
  return !StrictFolder.empty() && name.size() > StrictFolder.size() &&
         name.compare(0, StrictFolder.size(), StrictFolder) == 0;
}

TFile::TFile(const std::string& name, TMode mode) : FName(name) {
  const bool strict = InPrivateFolder(name);
  int flags = O_CLOEXEC | (strict ? O_NOFOLLOW : 0);
  // Files are opened without waiting (a named pipe or a device would make the open wait) and
  // only regular files are used.
  switch (mode) {
  case TMode::Read:
    flags |= O_RDONLY | O_NONBLOCK;
    break;
  case TMode::ReadWrite:
    flags |= O_RDWR | O_NONBLOCK;
    break;
  case TMode::Create:
    // In the private folder O_EXCL makes the open fail if something takes the name again after the
    // unlink below; elsewhere O_TRUNC empties the file that is there.
    flags |= O_WRONLY | O_NONBLOCK | O_CREAT | O_NOFOLLOW | (strict ? O_EXCL : O_TRUNC);
    break;
  }
  if (name.empty()) throw EInOutError(2);
  if (mode == TMode::Create && strict) ::unlink(name.c_str()); // a fresh file, never an old one
  do {
    FHandle = ::open(name.c_str(), flags, 0600);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) throw EInOutError(InOutCodeFromErrno(errno));
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be used. The
  // destructor does not run when a constructor throws, hence the close here.
  if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t kind = st.st_mode;
    ::close(FHandle);
    FHandle = -1;
    throw EInOutError(5, S_ISDIR(kind)    ? "Not a file but a folder"
                         : S_ISFIFO(kind) ? "Not a file but a named pipe"
                         : S_ISSOCK(kind) ? "Not a file but a socket"
                                          : "Not a file but a device");
  }
  // Not waiting was wanted only for the open; later reads and writes use the ordinary blocking
  // mode.
  if (flags & O_NONBLOCK) ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
}

TFile::~TFile() {
  if (FHandle >= 0) ::close(FHandle);
}

namespace {
// A read of more than this goes in pieces of this size, with a check for cancelled work
// between them.
constexpr std::size_t ReadPiece = std::size_t{8} << 20;
} // namespace

// Short reads are continued until count is reached or the file ends, so a smaller result means the
// end. With full pieces, a 20 MB request is read as 8, 8 and 4 MB, with a check before the second
// and third; one of 8 MB or less is never interrupted. On a throw the buffer may be partly filled
// and the position has moved.
std::size_t TFile::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    if (done > 0 && count > ReadPiece) ThrowIfCancelled();
    ssize_t n = ::read(FHandle, out + done, std::min(count - done, ReadPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(InOutCodeFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A file that ends early has still been read to its end when this throws.
void TFile::ReadExact(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EInOutError(100);
}

// The system may take fewer bytes than asked, so the loop goes on from where it stopped; after an
// error the first part may already be in the file.
void TFile::Write(const void* buffer, std::size_t count) {
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(InOutCodeFromErrno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// Going past the end is no error; a negative offset is, and gives code 3 (EINVAL).
void TFile::Seek(int64_t offset) {
  if (::lseek(FHandle, offset, SEEK_SET) < 0) throw EInOutError(InOutCodeFromErrno(errno));
}

int64_t TFile::Position() const {
  return ::lseek(FHandle, 0, SEEK_CUR);
}

// Asks the descriptor instead of seeking to the end, so the read/write position stays put.
int64_t TFile::Size() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) throw EInOutError(InOutCodeFromErrno(errno));
  return st.st_size;
}

// The bytes 01 02 00 00 give 1 + 2 * 256 = 513, and four FF bytes give -1. They are widened to
// unsigned first because shifting a high byte by 24 as an int could reach the sign bit.
int32_t LittleEndian32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}

// Lowest byte first, whatever the machine's own order: -2 is appended as FE FF FF FF.
void AppendLittleEndian32(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Uses stat and opens nothing, so a file we may not read still counts; a link counts as its
// target, and a folder or a pipe gives false.
bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A symbolic link is itself removed, not the file it names.
bool RemoveFile(const std::string& name) {
  return ::unlink(name.c_str()) == 0;
}

// Each chunk is far below ReadPiece, so TFile::Read never checks for cancellation here and the
// loop has to do it.
std::string ReadWholeFile(const std::string& name) {
  TFile f(name, TFile::TMode::Read);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    // Past the first megabyte a large file is content (a page, a picture): cancelled work
    // stops reading it.
    if (bytes.size() >= (std::size_t{1} << 20)) ThrowIfCancelled();
    std::size_t n = f.Read(chunk, sizeof chunk);
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return bytes;
}

void WriteWholeFile(const std::string& name, const std::string& bytes) {
  TFile f(name, TFile::TMode::Create);
  f.Write(bytes.data(), bytes.size());
}

std::string FileKindText(unsigned mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

std::string FollowOwnLinks(const std::string& name, std::string& why) {
  std::string current = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    // Also the way out for a name that does not exist: it is returned as the file to be created.
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
    const std::size_t slash = current.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : current.substr(0, slash);
    struct stat dir {};
    const bool openSticky = ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
                            (dir.st_mode & (S_IWGRP | S_IWOTH));
    if ((link.st_uid != ::getuid() && link.st_uid != 0) || openSticky) {
      why = current +
            (openSticky ? " is a link in a folder that others may write in"
                        : " is a link of another user") +
            "; it is not followed";
      return "";
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return current;
    std::string target(buf, static_cast<std::size_t>(n));
    // A relative target counts from the link's folder: conf/a pointing to b becomes conf/b, while
    // a link named without a slash gives just b.
    if (target.front() != '/')
      target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    current = target;
  }
  // Reached after 40 links in a row, which also ends a circle of links.
  why = name + ": too many links";
  return "";
}

// The link's owner is looked at first, since stat then goes through to the folder it names. Mode
// 0777 gives OpenToOthers, but 1777 passes, because the sticky bit keeps users from replacing each
// other's files.
TFolderSafety FolderSafety(const std::string& folder, bool followLink) {
  const auto ours = [](uid_t uid) { return uid == ::geteuid() || uid == 0; };
  if (followLink) {
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0) return TFolderSafety::Missing;
    if (S_ISLNK(link.st_mode) && !ours(link.st_uid)) return TFolderSafety::LinkOfAnotherUser;
  }
  struct stat dir {};
  // When stat succeeds on something that is no folder, errno is not set; a caller that reports it
  // must clear it beforehand, as FolderRefusal in IniFile.cpp does.
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return TFolderSafety::Missing;
  if (!ours(dir.st_uid)) return TFolderSafety::OfAnotherUser;
  if ((dir.st_mode & S_IWOTH) && !(dir.st_mode & S_ISVTX)) return TFolderSafety::OpenToOthers;
  return TFolderSafety::Safe;
}

std::string FolderNotOursReason(const std::string& folder) {
  switch (FolderSafety(folder, true)) {
  case TFolderSafety::LinkOfAnotherUser:
    return "it is a link of another user";
  case TFolderSafety::OfAnotherUser:
    return "it is a folder of another user";
  case TFolderSafety::OpenToOthers:
    return "it is a folder that other users may write in";
  default:
    return "";
  }
}

} // namespace od
