// odpack's reading of a finished saver, as odpack info and odpack unpack read one: the engine's
// section table, the package's three entries, the project and greetings files in them and the
// tune's length, all told in words, given bytes that may be anything. A read refuses with
// odpack's EFailure or the system's error; any other exception that escapes is a finding.
#include "CommandLine.h"
#include "ElfFile.h"
#include "FuzzSupport.h"
#include "InputChecks.h"
#include "SaverParts.h"

#include <cstdio>

namespace {

template <class F> void Checked(F f) {
  odfuzz::RefusableAlso<odpack::EFailure>(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // What info prints is not looked at.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = odfuzz::WriteInput("saver", data, size);
  odpack::ElfExtras(bytes);
  Checked([&] {
    const odpack::TSaverParts parts = odpack::ReadSaver(file);
    odpack::ElfExtras(parts.Engine);
    Checked([&] { odpack::ParseProject(parts.Project, "project"); });
    Checked([&] { odpack::ParseGreetings(parts.Greetings, "greetings"); });
    Checked([&] { odpack::TuneSeconds("tune", parts.Tune); });
  });
  Checked([&] { odpack::InfoSaver(file); });
  // The entries' readers on the whole input too: most inputs are no whole saver.
  Checked([&] { odpack::ParseProject(bytes, "project"); });
  Checked([&] { odpack::ParseGreetings(bytes, "greetings"); });
  return 0;
}
