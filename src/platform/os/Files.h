// File access with the system's I/O error codes. Every failure raises EInOutError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace od {

// The I/O error code for an errno value of a failed open, read or write.
int InOutCodeFromErrno(int err);

// One open file; closed when the object goes.
class TFile {
public:
  enum class TMode { Read, ReadWrite, Create };

  // Opens name: Read and ReadWrite need an existing file; Create makes or empties it
  // (mode 0600). Symbolic links are never followed for Create. In the private folder no
  // link is followed at all, and Create removes an old file and makes a fresh one, so that
  // nothing planted there is ever read or written through.
  TFile(const std::string& name, TMode mode);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Reads up to count bytes; returns how many were read (0 at the end of the file). A read of
  // many megabytes stops between its pieces when the work is cancelled (ECancelled).
  std::size_t Read(void* buffer, std::size_t count);
  // Reads exactly count bytes or fails with code 100.
  void ReadExact(void* buffer, std::size_t count);
  // Writes all bytes or fails (code 101 for a full disk).
  void Write(const void* buffer, std::size_t count);
  // Sets the read/write position, counted from the start.
  void Seek(int64_t offset);
  int64_t Position() const;
  int64_t Size() const;
  const std::string& Name() const { return FName; }

private:
  std::string FName;
  int FHandle = -1;
};

// The private folder whose files get the strict treatment above (set by TempFolder).
void SetPrivateFolder(const std::string& folder);
// Whether a file name lies inside the private folder.
bool InPrivateFolder(const std::string& name);

// A little-endian 32-bit integer from four bytes, and appended as four bytes.
int32_t LittleEndian32(const unsigned char* bytes);
void AppendLittleEndian32(std::string& out, int32_t value);

// Tries to open a file and reports whether it worked; no error is raised.
bool FileExists(const std::string& name);
// Deletes a file; a missing file is not an error. Returns whether a file was removed.
bool RemoveFile(const std::string& name);
// The whole content of a file; past its first megabyte the read stops when the work is
// cancelled (ECancelled).
std::string ReadWholeFile(const std::string& name);
// Creates or replaces a file with the given bytes.
void WriteWholeFile(const std::string& name, const std::string& bytes);

// What a file of this mode (st_mode) is, for a refusal: "a named pipe", "a device", "a
// socket", "a folder" or "not a regular file".
std::string FileKindText(unsigned mode);

// The file a name stands for when it is written, following symbolic links (also one whose
// target does not exist yet); the name itself when it is no link. A link is followed only
// where the kernel's own rule for links would follow it for anyone: the link is ours or
// root's, and it does not lie in a sticky folder that others may write in (such as /tmp).
// Else why says which link is not followed, and the result is empty.
std::string FollowOwnLinks(const std::string& name, std::string& why);

// Whether a folder is a safe place for our files: one of another user than us or root (or a
// link of another user naming it), or one others may write in that is not sticky, could have
// its files swapped under us.
enum class TFolderSafety { Safe, Missing, LinkOfAnotherUser, OfAnotherUser, OpenToOthers };
// Missing when it cannot be reached (errno says why) or is no folder; followLink: a link
// naming the folder counts as the folder, and a link of another user is unsafe.
TFolderSafety FolderSafety(const std::string& folder, bool followLink);
// Why a folder that is there is no safe place for our files, or empty (also when it is
// missing).
std::string FolderNotOursReason(const std::string& folder);

} // namespace od
