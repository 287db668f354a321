#include "IniFile.h"

#include "Convert.h"
#include "Errors.h"
#include "Files.h"
#include "IniFormat.h"
#include "Log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace od {

namespace {

// The most of a settings file that is read: anything beyond is no settings file of ours.
constexpr std::size_t MostSettingsBytes = 1 << 20;

// What a kind of file that is not a regular one is called in messages.

// The text of the file, read without ever waiting on it (a named pipe, a device) and at most
// MostSettingsBytes of it. False with why when it is missing (why empty), not a regular file
// or too long.
bool ReadBounded(const std::string& name, std::string& text, std::string& why) {
  text.clear();
  why.clear();
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is " + FileKindText(st.st_mode);
    ::close(fd);
    return false;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > MostSettingsBytes) {
      ::close(fd);
      text.clear();
      why = "it is larger than 1 MB";
      return false;
    }
  }
  ::close(fd);
  return true;
}

// The file's lines for reading: nothing when it cannot be read, with a warning (once per
// file and reason) when it is there but no file to read settings from.
std::string ReadableText(const std::string& name) {
  std::string text, why;
  if (!ReadBounded(name, text, why) && !why.empty())
    LogOnce("ondaris: " + name + " is not read as a settings file: " + why +
            "; the settings take their defaults");
  return text;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  return IniValue(ReadableText(FFileName), section, key).value_or(def);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
  std::string text = ReadString(section, key, "");
  if (text.size() > 2047) text.resize(2047);
  return TryStrToInt(text).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The system's words for an errno value.
std::string SystemReason(int err) {
  return std::strerror(err);
}

// Truncates, writes and syncs an existing file without replacing it; false with the system's
// reason when it cannot.
bool WriteInPlace(const std::string& name, const std::string& text, std::string& why) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is " + FileKindText(st.st_mode);
    ::close(fd);
    return false;
  }
  bool ok = ::ftruncate(fd, 0) == 0 && WriteAll(fd, text);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) why = SystemReason(errno);
  return ok;
}

// Why a file that is there may not be written by us, or empty: the permission bit for our
// class of user is checked too, so a file made read-only is refused even where the system
// would let us (root) write it.
std::string ReadOnlyReason(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return "";
  if (::access(name.c_str(), W_OK) != 0) return SystemReason(errno);
  const unsigned bit = st.st_uid == ::geteuid()   ? S_IWUSR
                       : st.st_gid == ::getegid() ? S_IWGRP
                                                  : S_IWOTH;
  return (st.st_mode & bit) ? "" : "it is read-only";
}

// Why the folder of a file may not take our settings, or empty: it must be ours or root's,
// and not one that others may write in without the sticky bit (they could swap the file).
std::string FolderRefusal(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  errno = 0;
  switch (FolderSafety(folder, false)) {
  case TFolderSafety::Missing:
    return SystemReason(errno != 0 ? errno : ENOTDIR);
  case TFolderSafety::OfAnotherUser:
    return "the folder " + folder + " belongs to another user";
  case TFolderSafety::OpenToOthers:
    return "the folder " + folder + " may be written by other users";
  default:
    return "";
  }
}

} // namespace

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // The system's message first, then why.
  auto failure = [this](const std::string& why) {
    return Exception(FillPlaceholder("Unable to write to %s", FFileName) + ": " + why);
  };
  // A link is followed to the real file, which is written where it lies, but only where that
  // is safe; a file that is there but no settings file (a pipe, a device, too long) is left.
  std::string why;
  const std::string target = FollowOwnLinks(FFileName, why);
  if (target.empty()) throw failure(why);
  why = FolderRefusal(target);
  if (why.empty()) why = ReadOnlyReason(target);
  if (!why.empty()) throw failure(target == FFileName ? why : target + ": " + why);
  std::string existing;
  if (!ReadBounded(target, existing, why) && !why.empty())
    throw failure(target == FFileName ? why : target + ": " + why);
  const std::string text = IniTextWithValue(existing, section, key, value);

  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    // A folder we may not write in, around a file we may: rewrite the file in place. A file
    // that is not there says why the folder refused.
    const int folderError = errno;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) throw failure(SystemReason(folderError));
    if (!WriteInPlace(target, text, why)) throw failure(why);
    return;
  }
  struct stat st {};
  ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644);
  bool ok = WriteAll(fd, text);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return;
  why = SystemReason(errno);
  ::unlink(temp.c_str());
  throw failure(why);
}

TIniFilePlace ProbeIniFilePlace(const std::string& fileName) {
  TIniFilePlace place;
  struct stat st {};
  place.Exists = ::lstat(fileName.c_str(), &st) == 0;
  place.FileWritable = place.Exists && ReadOnlyReason(fileName).empty();
  const std::size_t slash = fileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : fileName.substr(0, slash);
  place.FolderWritable = ::access(folder.c_str(), W_OK | X_OK) == 0;
  return place;
}

void MakeIniFileFolders(const std::string& fileName) {
  // Each missing folder from the top down; one made meanwhile by another copy is as good.
  for (std::size_t slash = fileName.find('/', 1); slash != std::string::npos;
       slash = fileName.find('/', slash + 1)) {
    const std::string folder = fileName.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) continue;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw Exception(FillPlaceholder("Unable to write to %s", fileName) + ": " + folder + ": " +
                      SystemReason(errno));
  }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

} // namespace od
