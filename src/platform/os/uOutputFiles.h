// Files that the tools write for their user: ordinary files with the usual mode, unlike the
// private files of a running saver.
#pragma once

#include <string>

namespace od {

// Creates or replaces a file with the given bytes; its mode is 0644 (0755 for a program)
// less the umask, whatever mode an older file of that name had. A program that is running
// from that file is replaced, not written over. A failure raises Exception with
// "cannot create NAME: REASON" or "cannot write NAME: REASON" (the system's reason) and
// leaves no half-written file.
void WriteOutputFile(const std::string& name, const std::string& bytes, bool program = false);

} // namespace od
