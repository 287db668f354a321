// odpack's checks of what it packs: every kind of input file it reads, given bytes that may be
// anything. A check refuses with its own failure (odpack's EFailure, the file and the reason)
// or the system's error; any other exception that escapes is a finding.
#include "CommandLine.h"
#include "FuzzSupport.h"
#include "InputChecks.h"

namespace {

template <class F> void Checked(F f) {
  odfuzz::RefusableAlso<odpack::EFailure>(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the check, the rest is the file.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = odfuzz::WriteInput("input", data + 1, size - 1);
  switch (data[0] % 7) {
  case 0:
    Checked([&] {
      odpack::KindOfContent(bytes);
      odpack::KindOfFile(file);
    });
    break;
  case 1:
    Checked([&] { odpack::CheckScene(file, bytes); });
    break;
  case 2:
    Checked([&] { odpack::CheckProjectFile(file); });
    break;
  case 3:
    Checked([&] { odpack::CheckGreetingsFile(file); });
    break;
  case 4:
    Checked([&] { odpack::CheckPageDocument(file, bytes); });
    break;
  case 5:
    Checked([&] { odpack::CheckTune(file, bytes); });
    break;
  default:
    Checked([&] { odpack::CheckEngine(file, bytes); });
    break;
  }
  return 0;
}
