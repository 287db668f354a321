/*
 * Builds a saver by appending a package to a copy of the engine, and tells what package a file
 * carries. RunBundle settles names and contents first, then grows a single string: the engine's
 * bytes, the marker, the entry count, and each entry's size and contents. Nothing is written until
 * that string is complete. InfoPackage finds a package by its marker and hands a file without one
 * to RefuseWithoutPackage, which always throws, with a reason drawn from the file's engine mark,
 * symbols and debug sections.
 */
#include "BundleCommand.h"

#include "AppendedPackage.h"
#include "ElfFile.h"
#include "EngineMark.h"
#include "Errors.h"
#include "Files.h"
#include "InputChecks.h"

#include <cstdint>
#include <cstdio>

namespace odpack {

// The package's entries in order, as the engine extracts them.
const char* const EntryNames[3] = {"project", "greetings", "tune"};

namespace {

int RunBundle(const TArgs& a) {
  a.Positional(0);
  const std::string engine = a.Require("--engine");
  // This order must stay that of EntryNames: the checks below and the details line pick entries by
  // index alone.
  const std::vector<std::string> entries = {a.Require("--project"), a.Require("--greetings"),
                                            a.Require("--tune")};
  const std::string out = a.Require("-o");

  // Compared before any input is read, so a mistaken -o is refused at once.
  RefuseInputsAsOutput(out, {{"the engine", engine},
                             {"the project", entries[0]},
                             {"the greetings file", entries[1]},
                             {"the tune", entries[2]}});
  // The engine's usual places, for a name that reaches none (an empty one comes from a
  // $(command -v ondaris) before the install).
  const std::string where = "the engine is build/src/shell/ondaris in a build folder, and "
                            "ondaris on the PATH once installed";
  // Require only asks that the option was given, so an empty value gets this far.
  if (engine.empty()) a.Fail("--engine names no file; " + where);
  if (!od::FileExists(engine)) throw FileFailure(engine, od::InOutErrorMessage(2) + "; " + where);
  std::string bytes = ReadInput(engine);
  // Runs with --unchecked too, which spares only the three packed files their checks.
  CheckEngine(engine, bytes);
  // Every saver carries the whole engine: its debug sections would make each one megabytes.
  if (const auto extras = ElfExtras(bytes); extras && extras->DebugBytes > 0)
    Warn(engine + " carries " + SizeText(extras->DebugBytes) + " of debug sections (of its " +
         SizeText(bytes.size()) +
         "), and so would the saver; bundle a stripped copy instead (strip -o ondaris-small " +
         engine + ")");
  const bool check = !a.Has("--unchecked");
  if (check) {
    CheckProjectFile(entries[0]);
    CheckGreetingsFile(entries[1]);
  }
  std::vector<std::string> contents;
  // Sizes are stored as signed 32-bit numbers, so a file over 2147483647 bytes is refused here,
  // before the casts below.
  for (const std::string& name : entries) {
    contents.push_back(ReadInput(name));
    if (contents.back().size() > INT32_MAX)
      throw FileFailure(name, "the file is too large for a package");
  }
  // Checks the very bytes that go into the package, so it has to wait until they are read.
  if (check) CheckTune(entries[2], contents[2]);

  // Each size stands directly before its contents: entries of 5, 3 and 9 bytes give the marker,
  // the count 3, then 5 and five bytes, 3 and three bytes, 9 and nine bytes.
  bytes += od::ShiftedPackageMarker();
  od::AppendLittleEndian32(bytes, static_cast<int32_t>(entries.size()));
  std::string details;
  for (std::size_t k = 0; k < contents.size(); ++k) {
    od::AppendLittleEndian32(bytes, static_cast<int32_t>(contents[k].size()));
    bytes += contents[k];
    details += std::string(k == 0 ? "" : ", ") + EntryNames[k] + " " + SizeText(contents[k].size());
  }
  WriteOutput(out, bytes, true);
  Wrote(a, out, bytes.size(), details);
  return 0;
}

} // namespace

// The extern declaration in the header gives this const object external linkage; without it other
// sources could not link to it. TArgs refuses an option that is not listed here, so the names must
// match those RunBundle asks for.
const TCommand BundleCommand = {
    "bundle",
    "makes a saver: the engine with a project, greetings and a tune appended",
    "odpack bundle --engine ENGINE --project P --greetings G --tune T.mid [--unchecked] [-q] -o "
    "OUT",
    "Copies the engine and appends the package of the three files, making a saver that runs on\n"
    "its own. Each file is checked first: a bare engine, a project that loads and decodes\n"
    "completely, a greeting pages file, and a Standard MIDI File.",
    {},
    {{"--engine", "ENGINE",
      "The bare engine, the program ondaris (a saver cannot be bundled again)."},
     {"--project", "P", "A project file made with odpack project."},
     {"--greetings", "G", "A greeting pages file made with odpack greetings."},
     {"--tune", "T.mid", "The tune, a Standard MIDI File, played over and over."},
     {"--unchecked", "",
      "Packs the three files as they are, without checking them: for savers with damaged "
      "content, to test how the engine copes."},
     QuietOption(),
     {"-o", "OUT", "The saver to write; it can be run like the engine."}},
    RunBundle};

void RefuseWithoutPackage(const std::string& fileName) {
  if (!od::FileExists(fileName)) throw FileFailure(fileName, od::InOutErrorMessage(2));
  const std::string bytes = ReadInput(fileName);
  if (!od::HasEngineMark(bytes)) throw FileFailure(fileName, "no package found");
  // An engine as it is built keeps its symbols; one without them has been stripped, which a
  // saver does not survive: strip keeps the program and drops what follows it.
  const auto extras = ElfExtras(bytes);
  if (extras && (extras->Symbols || extras->DebugBytes > 0))
    throw FileFailure(fileName,
                      "no package found: this is the bare engine; make a saver with odpack bundle");
  throw FileFailure(
      fileName,
      "no package: the file may have been stripped after it was made, which drops a saver's "
      "package (a bare engine has none either: make a saver with odpack bundle)");
}

int InfoPackage(const std::string& fileName) {
  const od::TPackageMarker marker = od::FindPackageMarker(fileName);
  if (!marker.Found) RefuseWithoutPackage(fileName);
  std::vector<int32_t> sizes;
  try {
    sizes = od::PackageEntrySizes(fileName);
  } catch (const od::Exception& e) {
    throw FileFailure(fileName, e.what());
  }
  std::printf("entries: %d\n", marker.Count);
  // A package may list more entries than there are names; those from the fourth on print as
  // "unused" instead of reading past EntryNames.
  for (std::size_t k = 0; k < sizes.size(); ++k)
    std::printf("entry%zu: %s size=%d\n", k, k < 3 ? EntryNames[k] : "unused", sizes[k]);
  return 0;
}

} // namespace odpack
