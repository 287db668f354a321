/*
 * Keeps a greeting's page settings in memory and its page documents in one temporary file per
 * page, and both reads and builds the greeting pages file. Loading passes over the same file
 * twice: the package extraction fills the page files, then ReadHead takes the count, flags and
 * records from the start. BuildGreetingsFile writes that same layout, so a change to either side
 * must be matched in the other.
 */
#include "GreetingPages.h"

#include "AppendedPackage.h"
#include "Files.h"
#include "Log.h"
#include "ProjectFile.h"
#include "System.h"

#include <algorithm>

namespace od {

std::string TGreetingPages::PageFileName(int page) {
  return TempFolder() + "~odgp" + std::to_string(page) + ".tmp";
}

TGreetingPages::TGreetingPages() {
  for (int page = 1; page <= MaxPages; ++page)
    TFile(PageFileName(page), TFile::TMode::Create);
  AddPage();
}

TGreetingPages::~TGreetingPages() {
  // An exception that left a destructor would end the program, so a failure to delete is only
  // logged.
  try {
    for (int page = 1; page <= MaxPages; ++page)
      RemoveFile(PageFileName(page));
  } catch (const std::exception& e) {
    // The folder can no longer be reached; nothing is left to delete in it then.
    Log(std::string("ondaris: the page files are not deleted: ") + e.what());
  }
}

void TGreetingPages::AddPage() {
  if (PageCount >= MaxPages) return;
  ++PageCount;
  TPageRecord& page = Pages[static_cast<std::size_t>(PageCount - 1)];
  page.TextColor = 0x00FFFFFF;
  page.ReservedFlag = 1;
  page.DisplaySeconds = 20;
}

void TGreetingPages::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> targets;
  for (int page = 1; page <= MaxPages; ++page)
    targets.push_back(PageFileName(page));
  // Entry k fills page k + 1; this 21st, empty name makes a 21st entry be skipped instead of
  // written.
  targets.push_back("");
  ExtractPackage(fileName, targets);

  ReadHead(fileName, PageCount, LoopPages, PulseAtEnd, Options, Pages);
}

void ReadHead(const std::string& fileName, int32_t& pageCount, uint8_t& loopPages,
              uint8_t& pulseAtEnd, uint8_t (&options)[2],
              std::array<TPageRecord, MaxPages>& pages) {
  // Field by field, in file order: fields read before a failure keep their new values.
  TBinaryReader stream(fileName);
  // AddPage indexes Pages by this count, so it must stay within the array: a stored 25 becomes 20.
  pageCount = std::clamp(stream.ReadInteger(), 0, MaxPages);
  stream.ReadBlock(&loopPages, 1);
  stream.ReadBlock(&pulseAtEnd, 1);
  stream.ReadBlock(&options[0], 1);
  stream.ReadBlock(&options[1], 1);
  // All 20 records are read whatever the count is: 4 + 4 + 20 * 16 = 328 bytes.
  stream.ReadBlock(pages.data(), sizeof(TPageRecord) * MaxPages);
}

TGreetingsHead ReadGreetingsHead(const std::string& fileName) {
  TGreetingsHead head;
  ReadHead(fileName, head.PageCount, head.LoopPages, head.PulseAtEnd, head.Options, head.Pages);
  return head;
}

std::string BuildGreetingsFile(const std::vector<TGreetingPage>& pages, bool loop, bool pulse) {
  std::string out;
  AppendLittleEndian32(out, static_cast<int32_t>(pages.size()));
  out.push_back(loop ? 1 : 0);
  out.push_back(pulse ? 1 : 0);
  out.append(2, '\0');
  for (int i = 0; i < MaxPages; ++i) {
    TPageRecord rec;
    // With 3 pages, records 4 to 20 stay zero but are still written, since the head has a fixed
    // length.
    if (i < static_cast<int>(pages.size())) {
      rec.TextColor = pages[i].TextColor;
      rec.ReservedFlag = 1;
      rec.DisplaySeconds = pages[i].DisplaySeconds;
    }
    out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  out += ShiftedPackageMarker();
  AppendLittleEndian32(out, MaxPages);
  for (int i = 0; i < MaxPages; ++i) {
    // A page without a document still gets an entry of size 0, which keeps entry numbers and page
    // numbers in step.
    const std::string doc = i < static_cast<int>(pages.size()) ? pages[i].Document : "";
    AppendLittleEndian32(out, static_cast<int32_t>(doc.size()));
    out += doc;
  }
  return out;
}

} // namespace od
