// The 8-bit code pages of rich text: which code page a font's character set means, and a
// decoder of single- and double-byte text into code points through the system's converters.
// Vietnamese (1258) writes tone marks as bytes of their own after the letter; they are
// composed with it into one character where Unicode has one, as the same text in \uN has it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace od {

// The code page of a font's character set (\fcharsetN), or 0 where the set names none (the
// default set 1, an unknown one): the document's code page applies then. The bytes of a symbol
// font (set 2) are no text of any code page; they read as 1252, as they always have. The sets
// of the Macintosh's Japanese, Korean and Chinese fonts read through the Windows code pages of
// the same standards, which hold them.
int CodePageOfCharset(int charset);
// Whether a character set is one of those above or the default set (1): else its text is read
// in the document's code page, which may not be what was written.
bool KnownCharset(int charset);

// Whether the decoder knows a code page (the document's \ansicpgN, a font's \cpgN): 437, 850,
// 874, 932, 936, 949, 950, 1250 to 1258, 1361, and the Macintosh's 10000, 10007 and 10029.
bool KnownCodePage(int codePage);

// Decodes bytes one at a time. Each code page's converter is opened once, at its first byte,
// and what it answers for a byte or a pair of bytes is kept, so long text costs a look-up per
// byte. A byte a code page leaves undefined gives U+FFFD (in 1252 its own value, as the
// system's own converter gives it); in a double-byte code page a lead byte waits for its trail,
// and a lead byte without a valid trail gives U+FFFD.
class TCodePageDecoder {
public:
  TCodePageDecoder();
  ~TCodePageDecoder();
  TCodePageDecoder(const TCodePageDecoder&) = delete;
  TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;

  // Feeds one byte of text in a code page; writes the code points it completes (none, one,
  // two when a waiting lead byte turns out to have no trail, three when a Vietnamese letter
  // held for its tone mark comes out too) and returns how many.
  int Feed(int codePage, uint8_t byte, char32_t out[3]);
  // Something other than a byte comes: a Vietnamese letter held for a tone mark comes out,
  // and a lead byte still waiting gives U+FFFD (returns how many, at most 2).
  int Flush(char32_t out[2]);
  // The held Vietnamese letter alone comes out (a format changes before its mark could come):
  // returns 0 or 1. A waiting lead byte goes on waiting.
  int Release(char32_t out[1]);

private:
  struct TPage;
  TPage& Page(int codePage);
  int Single(int codePage, uint8_t byte, char32_t out[2]);
  // Passes decoded code points on, composing those of 1258 with the letter before them.
  int Compose(int codePage, const char32_t* raw, int count, char32_t* out);

  std::map<int, std::unique_ptr<TPage>> FPages;
  TPage* FLast = nullptr; // the page asked for last, under the code page it was asked for by
  int FLastCodePage = 0;
  int FLeadPage = 0;  // the code page of the waiting lead byte
  int FLead = -1;     // the waiting lead byte, -1 for none
  char32_t FHeld = 0; // a letter of 1258 that a tone mark may still join, 0 for none
};

} // namespace od
