/*
 * Finds a package appended to another file by scanning for a marker, then unpacks its entries to
 * target files or reads them into memory. After the marker come a 32-bit entry count and, for each
 * entry, a 32-bit size followed by that many bytes. Extraction tolerates a package cut short,
 * while the functions that list sizes or return one entry throw on it. Each public function opens
 * the file by name anew, so no read position carries over between calls.
 */
#include "AppendedPackage.h"

#include "Errors.h"
#include "Files.h"
#include "System.h"

#include <algorithm>
#include <memory>

namespace od {

// The marker is stored with every byte raised by one, wrapping from 255 to 0, so its plain text in
// a searched file is not taken for it.
std::string ShiftedPackageMarker() {
  std::string marker(PackageMarkerText, PackageMarkerLength);
  for (char& ch : marker)
    ch = static_cast<char>(static_cast<unsigned char>(ch) + 1);
  return marker;
}

namespace {

// Reads a 32-bit integer; missing bytes count as zero (a package cut short).
int32_t ReadInt32(TFile& file) {
  unsigned char b[4] = {0, 0, 0, 0};
  file.Read(b, 4);
  return LittleEndian32(b);
}

// An empty name and a file that cannot be opened both give null, so callers handle them alike.
std::unique_ptr<TFile> OpenOrNull(const std::string& name, TFile::TMode mode) {
  if (name.empty()) return nullptr;
  try {
    return std::make_unique<TFile>(name, mode);
  } catch (const EInOutError&) {
    return nullptr;
  }
}

void ExtractEntries(TFile& package, int32_t count, const std::vector<std::string>& targets,
                    std::vector<std::string>& written);

} // namespace

TPackageMarker FindPackageMarker(const std::string& fileName) {
  TPackageMarker result;
  auto file = OpenOrNull(fileName, TFile::TMode::Read);
  if (!file) return result;

  unsigned char chunk[PackageChunkSize];
  // Kept across chunks, so a marker split between two reads is still matched.
  int i = 1; // position in the marker that the next byte must match
  int64_t n = 0;
  bool found = false;
  while (!found) {
    ThrowIfCancelled(); // the marker may lie far into a large file
    std::size_t got = file->Read(chunk, PackageChunkSize);
    if (got == 0) break;
    for (std::size_t p = 0; p < got; ++p) {
      ++n;
      if (static_cast<unsigned char>(chunk[p] - 1) ==
          static_cast<unsigned char>(PackageMarkerText[i - 1])) {
        if (i == PackageMarkerLength) {
          found = true;
          break;
        }
        ++i;
      } else {
        i = 1;
      }
    }
  }
  if (!found) return result;
  result.Found = true;
  result.Offset = static_cast<int32_t>(n);
  // The last chunk was usually read past the marker; n counts the bytes up to its end, which is
  // where the entry count starts.
  file->Seek(n);
  result.Count = ReadInt32(*file);
  return result;
}

bool ExtractPackage(const std::string& fileName, const std::vector<std::string>& targets) {
  TPackageMarker marker = FindPackageMarker(fileName);
  if (!marker.Found) return false;

  TFile package(fileName, TFile::TMode::Read);
  package.Seek(marker.Offset);
  int32_t count = ReadInt32(package);
  if (count <= 0) return true;

  // A failure part way (a full disk) leaves nothing behind: the targets written so far go.
  std::vector<std::string> written;
  try {
    ExtractEntries(package, count, targets, written);
  } catch (const std::exception&) { // every failure here is one: file errors, memory
    // Unwinding has already closed the target being written, so it can be removed with the others.
    for (const std::string& name : written)
      RemoveFile(name);
    throw;
  }
  return true;
}

namespace {

void ExtractEntries(TFile& package, int32_t count, const std::vector<std::string>& targets,
                    std::vector<std::string>& written) {
  unsigned char chunk[PackageChunkSize];
  for (int32_t k = 0; k < count && static_cast<std::size_t>(k) < targets.size(); ++k) {
    int32_t size = ReadInt32(package);
    // Ends extraction without an error: the targets already written stay.
    if (size < 0) return;
    auto target = OpenOrNull(targets[k], TFile::TMode::Create);
    if (!target) {
      // Pass over exactly this entry so that the following ones stay in step.
      package.Seek(package.Position() + size);
      continue;
    }
    // Listed before the first byte is copied, so that a half-written target is removed too.
    written.push_back(targets[k]);
    int64_t copied = 0;
    for (;;) {
      ThrowIfCancelled(); // an entry may be hundreds of megabytes
      std::size_t want =
          static_cast<std::size_t>(std::min<int64_t>(PackageChunkSize, size - copied));
      std::size_t got = package.Read(chunk, want);
      target->Write(chunk, got);
      copied += static_cast<int64_t>(got);
      // A size of 0 leaves an empty target; a package that ends early leaves a short one.
      if (got == 0 || copied >= size) break;
    }
  }
}

} // namespace

std::vector<int32_t> PackageEntrySizes(const std::string& fileName) {
  std::vector<int32_t> sizes;
  TPackageMarker marker = FindPackageMarker(fileName);
  if (!marker.Found) return sizes;
  TFile file(fileName, TFile::TMode::Read);
  const int64_t total = file.Size();
  file.Seek(static_cast<int64_t>(marker.Offset) + 4);
  for (int32_t k = 0; k < marker.Count; ++k) {
    unsigned char b[4];
    file.ReadExact(b, 4);
    const int32_t size = LittleEndian32(b);
    // The size is checked against the file's end before anything relies on it.
    if (size < 0 || file.Position() + size > total) throw EInOutError(100);
    sizes.push_back(size);
    file.Seek(file.Position() + size);
  }
  return sizes;
}

std::string ReadPackageEntry(const std::string& fileName, int k) {
  std::vector<int32_t> sizes = PackageEntrySizes(fileName);
  if (k < 0 || k >= static_cast<int>(sizes.size())) return "";
  TPackageMarker marker = FindPackageMarker(fileName);
  // With Offset 1000 and sizes 10 and 20, entry 1 has its size at 1004 + 4 + 10 = 1018 and its
  // bytes from 1022.
  int64_t offset = static_cast<int64_t>(marker.Offset) + 4;
  for (int i = 0; i < k; ++i)
    offset += 4 + sizes[i];
  TFile file(fileName, TFile::TMode::Read);
  file.Seek(offset + 4);
  std::string bytes(static_cast<std::size_t>(sizes[k]), '\0');
  file.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

} // namespace od
