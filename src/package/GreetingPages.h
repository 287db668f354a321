// The greeting pages file: page count, how the sequence ends, a record per page, and the
// pages' rich-text documents as an inner package extracted into page files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace od {

inline constexpr int MaxPages = 20;

struct TPageRecord {
  int32_t Reserved = 0;
  uint32_t TextColor = 0; // 0x00BBGGRR
  uint8_t ReservedFlag = 0;
  uint8_t Padding[3] = {0, 0, 0};
  int32_t DisplaySeconds = 0;
};
static_assert(sizeof(TPageRecord) == 16);

// The 328-byte head of a greeting pages file.
struct TGreetingsHead {
  int32_t PageCount = 0; // as stored, limited to 0..20
  std::array<TPageRecord, MaxPages> Pages{};
  uint8_t LoopPages = 0;
  uint8_t PulseAtEnd = 0;
  uint8_t Options[2] = {0, 0};
};
// Reads the 328-byte head into the given fields (TBinaryReader errors for a missing or short file).
void ReadHead(const std::string& fileName, int32_t& pageCount, uint8_t& loopPages,
              uint8_t& pulseAtEnd, uint8_t (&options)[2], std::array<TPageRecord, MaxPages>& pages);
// Reads the head of a greeting pages file (TBinaryReader errors for a missing or short file).
TGreetingsHead ReadGreetingsHead(const std::string& fileName);

class TGreetingPages {
public:
  // Creates (or empties) the 20 page files and holds one white 20-second page.
  TGreetingPages();
  // Deletes the 20 page files.
  ~TGreetingPages();
  TGreetingPages(const TGreetingPages&) = delete;
  TGreetingPages& operator=(const TGreetingPages&) = delete;

  // One more page: white, 20 seconds. A full set of 20 pages takes no more.
  void AddPage();
  // Extracts the page documents into the page files, then reads the 328-byte head. A page
  // count above 20 is taken as 20 and a negative one as 0.
  void LoadFromFile(const std::string& fileName);

  // The page file of page 1..20 in the private temporary folder. The names are the process's
  // own: every greeting project in it uses the same files (a new one empties them), so one is
  // in use at a time: made and deleted on the main thread, loaded by the run's set-up, read by
  // the page script (ahead of time on a thread of its own).
  static std::string PageFileName(int page);

  int32_t PageCount = 0;
  std::array<TPageRecord, MaxPages> Pages{};
  uint8_t LoopPages = 0;
  uint8_t PulseAtEnd = 0;
  uint8_t Options[2] = {0, 0};
};

// A greeting pages file of the given pages (used by odpack and the tests).
struct TGreetingPage {
  uint32_t TextColor = 0x00FFFFFF;
  int32_t DisplaySeconds = 20;
  std::string Document;
};
std::string BuildGreetingsFile(const std::vector<TGreetingPage>& pages, bool loop, bool pulse);

} // namespace od
