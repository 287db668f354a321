// A saver taken apart: odpack unpack writes the files it was made of with a script that makes
// it again, and odpack info SAVER tells what it shows in words.
#pragma once

#include "CommandLine.h"
#include "GreetingPages.h"
#include "ProjectFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace odpack {

extern const TCommand UnpackCommand;
int InfoSaver(const std::string& fileName);

// A saver's file in its parts, as the engine finds them: the program before the package, the
// three entries, and whatever follows the last one.
struct TSaverParts {
  std::string Engine;
  std::string Project, Greetings, Tune;
  std::string Trailing;
};
// Reads a saver; a file without a package, or one whose package is not three whole entries,
// is refused.
TSaverParts ReadSaver(const std::string& fileName);

// A project file's bytes in their parts, the extra wave records and the bytes after the
// weather too. `what` names it in messages ("my-saver: its project").
od::TProjectFileContent ParseProject(const std::string& bytes, const std::string& what);

// A greetings file's bytes in their parts: its head as stored and every document of its inner
// package (the pages' first, then any others).
struct TGreetingsParts {
  od::TGreetingsHead Head;
  std::vector<std::string> Documents;
};
TGreetingsParts ParseGreetings(const std::string& bytes, const std::string& what);

// The parts of a saver as files in this copy's temporary folder, removed with this object.
struct TSaverFiles {
  // Reads saver and writes its project, greetings file and tune (when it has one) as stem.odp,
  // stem.odg and stem.mid; Tune stays empty for a saver without a tune. Returns the parts read.
  TSaverParts Write(const std::string& saver, const std::string& stem);
  ~TSaverFiles();
  std::string Project, Greetings, Tune;

private:
  bool FMade = false;
};

} // namespace odpack
