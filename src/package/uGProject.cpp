/*
 * Keeps a greetings project of up to MaxPages pages: the head fields and page records in memory,
 * each page's document in a numbered temporary file. Loading unpacks the documents into those
 * files and then reads the head from the front of the same package. ReadGreetingsHead reads that
 * head without unpacking, and BuildGreetingsFile writes the layout both of them read, so the three
 * must change together.
 */
#include "uGProject.h"

#include "uFileIO.h"
#include "uFiles.h"
#include "uProjectExtractor.h"
#include "uSystem.h"

#include <algorithm>
#include <cstring>

namespace od {

std::string TGProject::PageFileName(int page) { return TempFolder() + "~odgp" + std::to_string(page) + ".tmp"; }

// Creates a file for every possible page, not just the first, so the destructor and LoadFromFile
// can work through all numbers up to MaxPages whatever PageCount is.
TGProject::TGProject() {
  for (int page = 1; page <= MaxPages; ++page) TFile(PageFileName(page), TFile::TMode::Create);
  AddPage();
}

TGProject::~TGProject() {
  // An exception leaving a destructor would end the program, so a failed deletion stops here.
  try {
    for (int page = 1; page <= MaxPages; ++page) DeleteFile(PageFileName(page));
  } catch (...) {
    // The folder can no longer be reached; nothing is left to delete in it then.
  }
}

void TGProject::AddPage() {
  // At the limit the call does nothing, which keeps the index below inside Pages.
  if (PageCount >= MaxPages) return;
  ++PageCount;
  TPageRec& page = Pages[static_cast<std::size_t>(PageCount - 1)];
  page.TextColor = 0x00FFFFFF;
  page.ReservedFlag = 1;
  page.DisplaySeconds = 20;
}

void TGProject::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> targets;
  for (int page = 1; page <= MaxPages; ++page) targets.push_back(PageFileName(page));
  targets.push_back("");
  // Unpacking comes first: if it throws, the fields still hold the previous project.
  ExtractPackage(fileName, targets);

  // Fields read before a failure keep their new values.
  TMyStream stream(fileName);
  // The count comes from the file, so it is held to the size of Pages; -1 becomes 0.
  PageCount = std::clamp(stream.ReadInteger(), 0, MaxPages);
  stream.ReadBlock(&LoopPages, 1);
  stream.ReadBlock(&PulseAtEnd, 1);
  stream.ReadBlock(&Options[0], 1);
  stream.ReadBlock(&Options[1], 1);
  unsigned char records[sizeof(TPageRec) * MaxPages];
  stream.ReadBlock(records, sizeof records);
  // Pages changes only after the whole block has been read into the local buffer.
  std::memcpy(Pages.data(), records, sizeof records);
}

TGreetingsHead ReadGreetingsHead(const std::string& fileName) {
  TGreetingsHead head;
  TMyStream stream(fileName);
  head.PageCount = std::clamp(stream.ReadInteger(), 0, MaxPages);
  stream.ReadBlock(&head.LoopPages, 1);
  stream.ReadBlock(&head.PulseAtEnd, 1);
  stream.ReadBlock(head.Options, 2);
  stream.ReadBlock(head.Pages.data(), sizeof(TPageRec) * MaxPages);
  return head;
}

std::string BuildGreetingsFile(const std::vector<TGreetingPage>& pages, bool loop, bool pulse) {
  std::string out;
  AppendLittleEndian32(out, static_cast<int32_t>(pages.size()));
  out.push_back(loop ? 1 : 0);
  out.push_back(pulse ? 1 : 0);
  // These two bytes stand where the readers expect Options.
  out.append(2, '\0');
  // All MaxPages records are written, used or not, because the readers take them as one block of
  // fixed size.
  for (int i = 0; i < MaxPages; ++i) {
    TPageRec rec;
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
    const std::string doc = i < static_cast<int>(pages.size()) ? pages[i].Document : "";
    AppendLittleEndian32(out, static_cast<int32_t>(doc.size()));
    out += doc;
  }
  return out;
}

} // namespace od
