// Files that the tools write for their user: ordinary files with the usual mode, unlike the
// private files of a running saver.
#pragma once

#include <string>

namespace od {

// Creates or replaces a file with the given bytes; its mode is 0644 (0755 for a program)
// less the umask, whatever mode an older file of that name had. The bytes go to a temporary
// file in the same folder that then takes the name, so a failure leaves an older file as it
// was, and a program running from that file runs on. A name that is a link to a file
// replaces the file it points to. A failure raises Exception with "cannot create NAME:
// REASON" or "cannot write NAME: REASON" (the system's reason) and leaves no file behind.
void WriteOutputFile(const std::string& name, const std::string& bytes, bool program = false);

// Whether two names reach the same file (the same device and inode, links followed); false
// when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

} // namespace od
