// Settings files in the INI format (IniFormat.h): read without waiting, written safely.
#pragma once

#include <cstdint>
#include <string>

namespace od {

class TIniFile {
public:
  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

  // The value text of a key (blanks around it and a pair of quotes removed), or def when the file,
  // section or key is missing. Reading never fails, never waits and never creates the file: a file
  // that is not a regular one (a named pipe, a device) or is larger than 1 MB is not read, with a
  // warning in the log.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // A number by the system's integer rules (at most 2047 characters are read); def when
  // missing or not wholly a 32-bit number.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // An integer read with the default 1 or 0; anything but 0 is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Writes a key, creating the file, the section or the key where missing and keeping every
  // other line in place. The file is replaced through a sibling temporary file, so an
  // interrupted write never leaves half a file; a symbolic link is followed and the real file
  // replaced, but only a link of ours (or root's) that does not lie in a sticky folder others
  // may write in; where its folder may not be written but the file may, the file is rewritten
  // in place. A file made read-only is refused, not replaced (root included), and so is a
  // folder of another user's (root's counts as ours) or one others may write in unless sticky.
  // Fails with "Unable to write to <file>: <reason>" (the system's words for it, or what is
  // wrong: not a regular file, larger than 1 MB, a link not followed, read-only, the folder).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

private:
  std::string FFileName;
};

// What a settings file's place allows: whether its name is taken (by anything, a dangling
// link too), whether the file may be written, and whether its folder may be written in.
struct TIniFilePlace {
  bool Exists = false;
  bool FileWritable = false;
  bool FolderWritable = false;
};
TIniFilePlace ProbeIniFilePlace(const std::string& fileName);

// Makes the folders above a settings file that are missing, each with mode 0700. Fails with
// "Unable to write to <file>: <folder>: <reason>".
void MakeIniFileFolders(const std::string& fileName);

} // namespace od
