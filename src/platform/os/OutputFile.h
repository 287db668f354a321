// Files that the tools write for their user: ordinary files with the usual mode, unlike the
// private files of a running saver.
#pragma once

#include <cstddef>
#include <string>

namespace od {

// Creates or replaces a file with the given bytes; its mode is 0644 (0755 for a program)
// less the umask, whatever mode an older file of that name had. The bytes go to a temporary
// file in the same folder that then takes the name, so a failure leaves an older file as it
// was, and a program running from that file runs on. A name that is a link replaces the file
// it points to, but only a link of ours (or root's) that does not lie in a sticky folder
// others may write in; a device, a named pipe or a socket, named directly or through a
// link, is refused. A failure raises Exception with "cannot create NAME:
// REASON" or "cannot write NAME: REASON" (the system's reason) and leaves no file behind.
void WriteOutputFile(const std::string& name, const std::string& bytes, bool program = false);

// An output that another library writes by name: a temporary file beside name (".NAME.XXXXXX",
// made at once) that Commit gives the usual mode and the name. Until then, or when Commit
// fails, going removes the temporary file, so an interrupted writer leaves nothing behind.
class TOutputFile {
public:
  explicit TOutputFile(const std::string& name);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  const std::string& TemporaryName() const { return FTemporary; }
  void Commit();

private:
  std::string FName, FTarget, FTemporary;
  bool FCommitted = false;
};

// Standard output as a stream of bytes for another program (frames for a pipe). Whether it
// is a terminal, where such bytes are no use.
bool StandardOutputIsTerminal();
// Writes all bytes to standard output, or raises Exception with "cannot write standard
// output: REASON" (the system's reason): a reader that has gone is such a failure (a broken
// pipe), not a signal that ends the program without a word.
void WriteStandardOutput(const void* bytes, std::size_t size);

// Whether two names reach the same file (the same device and inode, links followed); false
// when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

} // namespace od
