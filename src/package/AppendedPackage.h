// The package appended to a file: a shifted marker, an entry count, then entries of a
// 32-bit size and that many bytes. Used for the program's own package and inside the
// greeting pages file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace od {

// The marker in its plain form; the stored form has every byte's code increased by one,
// so the program's own copy of this text can never be taken for a package.
inline constexpr char PackageMarkerText[] = "{ODRESROURCE}";
inline constexpr int PackageMarkerLength = 13;
// Size of the chunks in which packages are searched and copied.
inline constexpr int PackageChunkSize = 1001;

struct TPackageMarker {
  bool Found = false;
  int32_t Offset = 0; // first byte after the marker
  int32_t Count = 0;  // the entry count stored there
};

// Searches the file for the marker. A file that cannot be opened has no marker. Cancelled
// work stops the search (ECancelled).
TPackageMarker FindPackageMarker(const std::string& fileName);

// Writes the package's entries, in order, into the target files: entry k goes to
// targets[k]. Entries beyond the last target are not extracted; a negative size ends the
// extraction; a target that cannot be created (or an empty name) has its bytes skipped.
// Returns whether the file carries a package at all. Cancelled work stops the extraction
// (ECancelled) between chunks; the targets written so far go, as with any failure.
bool ExtractPackage(const std::string& fileName, const std::vector<std::string>& targets);

// The sizes of a package's entries (EInOutError 100 for a package cut short or a negative
// size); empty when the file has no package.
std::vector<int32_t> PackageEntrySizes(const std::string& fileName);
// The bytes of entry k of a file's package, read in place ("" when there is no such entry).
std::string ReadPackageEntry(const std::string& fileName, int k);

// The marker as stored in a package (each byte plus one).
std::string ShiftedPackageMarker();

} // namespace od
