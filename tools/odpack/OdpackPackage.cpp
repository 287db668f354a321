/*
 * Joins an engine and its three data files into one executable file, and lists the entries of such
 * a file. CmdBundle collects the whole result in memory: the engine's bytes, the marker, the entry
 * count, then a size and the content for each entry. The order project, greetings, tune is fixed
 * by the entries list, and InfoPackage shows them by index as entry0, entry1 and entry2.
 */
#include "OdpackPackage.h"

#include "OdpackArgs.h"
#include "uErrors.h"
#include "uFiles.h"
#include "uProjectExtractor.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

namespace odpack {

namespace {

std::string ReadInput(const std::string& name) {
  try {
    return od::ReadWholeFile(name);
  } catch (const od::Exception& e) {
    throw EFileFailure(name, e.what());
  }
}

} // namespace

int CmdBundle(const std::vector<std::string>& args) {
  TArgs a(args, {"--engine", "--project", "--greetings", "--tune", "-o"}, {},
          "usage: odpack bundle --engine ENGINE --project P --greetings G --tune T.mid -o OUT");
  if (!a.Positional().empty()) a.Fail();
  std::string engine = a.Require("--engine");
  std::vector<std::string> entries = {a.Require("--project"), a.Require("--greetings"),
                                      a.Require("--tune")};
  std::string out = a.Require("-o");

  std::string bytes = ReadInput(engine);
  if (od::FindPackageMarker(engine).Found)
    throw EFileFailure(engine, "the engine already carries a package");
  bytes += od::ShiftedPackageMarker();
  // Count and sizes take 4 bytes each, so entries of 10, 20 and 30 bytes add 4 + 14 + 24 + 34 = 76
  // bytes after the marker.
  od::AppendLittleEndian32(bytes, static_cast<int32_t>(entries.size()));
  for (const std::string& name : entries) {
    std::string content = ReadInput(name);
    if (content.size() > INT32_MAX) throw EFileFailure(name, "file too large for a package");
    od::AppendLittleEndian32(bytes, static_cast<int32_t>(content.size()));
    bytes += content;
  }
  try {
    // All inputs are in memory by now, so a failed read leaves an old OUT in place.
    od::DeleteFile(out);
    od::WriteWholeFile(out, bytes);
  } catch (const od::Exception& e) {
    throw EFileFailure(out, e.what());
  }
  struct stat st {};
  mode_t mode = 0755;
  // OUT takes the engine's permissions, plus full rights for the owner so that it can be run: 0644
  // becomes 0744. The 0755 above stays if stat fails.
  if (::stat(engine.c_str(), &st) == 0) mode = (st.st_mode & 0777) | 0700;
  ::chmod(out.c_str(), mode);
  return 0;
}

int InfoPackage(const std::string& fileName) {
  od::TPackageMarker marker = od::FindPackageMarker(fileName);
  if (!marker.Found) {
    // A missing file also ends up as not Found, so it is told apart here from a file without a
    // package.
    if (!od::FileExists(fileName)) throw EFileFailure(fileName, od::InOutErrorMessage(2));
    throw EFileFailure(fileName, "no package found");
  }
  std::vector<int32_t> sizes;
  try {
    sizes = od::PackageEntrySizes(fileName);
  } catch (const od::Exception& e) {
    throw EFileFailure(fileName, e.what());
  }
  std::printf("entries: %d\n", marker.Count);
  for (std::size_t k = 0; k < sizes.size(); ++k) std::printf("entry%zu: size=%d\n", k, sizes[k]);
  return 0;
}

} // namespace odpack
