// The package appended to a saver, as every start reads it: the marker search and the
// extraction of the entries into the three package files; and the entry table that
// odpack info and the entry reads use.
#include "AppendedPackage.h"
#include "Entry.h"
#include "Files.h"
#include "FuzzSupport.h"
#include "System.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string saver = odfuzz::WriteInput("saver", data, size);
  const std::string temp = od::TempFolder();
  const std::vector<std::string> targets = {temp + od::ProjectFileName,
                                            temp + od::GreetingsFileName, temp + od::TuneFileName};
  for (const std::string& t : targets)
    od::RemoveFile(t);

  odfuzz::Refusable([&] { od::ExtractPackage(saver, targets); });

  // A package whose every entry is complete reads back entry by entry as it was extracted.
  std::vector<int32_t> sizes;
  if (odfuzz::Refusable([&] { sizes = od::PackageEntrySizes(saver); })) {
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (k >= sizes.size()) {
        odfuzz::Require(!od::FileExists(targets[k]), "no file for a missing entry");
        continue;
      }
      const std::string entry = od::ReadPackageEntry(saver, static_cast<int>(k));
      odfuzz::Require(entry.size() == static_cast<std::size_t>(sizes[k]), "entry read at its size");
      odfuzz::Require(od::ReadWholeFile(targets[k]) == entry,
                      "extracted entry equals the entry read");
    }
  }
  // Whatever the package says, extraction writes no more than the file holds.
  std::size_t written = 0;
  for (const std::string& t : targets)
    if (od::FileExists(t)) written += od::ReadWholeFile(t).size();
  odfuzz::Require(written <= size, "extraction writes no more than the package holds");
  for (const std::string& t : targets)
    od::RemoveFile(t);
  return 0;
}
