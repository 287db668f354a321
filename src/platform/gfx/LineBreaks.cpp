/*
 * Marks where a line of UTF-32 text may break and where a character starts, then answers queries
 * from those marks. Analyse must run first: it fills one flag byte per position, n + 1 for n code
 * points, and FindNextBreaks turns the line flags into a table that NextBreak reads. Breaks after
 * spaces are found directly; ICU is asked for character boundaries only when the text has code
 * points from U+0300 up, and for line breaks only when some are written without spaces.
 */
#include "LineBreaks.h"

#include "Log.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

namespace od {

namespace {

UBreakIterator* Open(UBreakIteratorType type, const char* what) {
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(type, "", nullptr, 0, &status);
  if (U_FAILURE(status)) {
    LogOnce(std::string("Rich text: no ") + what + " break iterator (" + u_errorName(status) +
            "); lines break at spaces only");
    if (it) ubrk_close(it);
    return nullptr;
  }
  return it;
}

} // namespace

bool WrittenWithoutSpaces(char32_t ch) {
  if (ch < 0x0E00 || ch > 0x10FFFF) return false; // below Thai no script is
  const UChar32 c = static_cast<UChar32>(ch);
  UErrorCode status = U_ZERO_ERROR;
  // Korean is written with spaces between words; emoji are no script's words.
  if (uscript_getScript(c, &status) == USCRIPT_HANGUL ||
      u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))
    return false;
  // Kana and ideographs count (U+3042 is ideographic here, small U+3041 a conditional starter), as
  // does Thai (complex context); closing punctuation such as U+3001 does not.
  const int lb = u_getIntPropertyValue(c, UCHAR_LINE_BREAK);
  return lb == U_LB_IDEOGRAPHIC || lb == U_LB_CONDITIONAL_JAPANESE_STARTER ||
         lb == U_LB_COMPLEX_CONTEXT;
}

TLineBreaks::TLineBreaks() = default;

TLineBreaks::~TLineBreaks() {
  if (FLine) ubrk_close(FLine);
  if (FCharacter) ubrk_close(FCharacter);
}

void TLineBreaks::Analyse(std::u32string_view text) {
  const std::size_t n = text.size();
  FFlags.assign(n + 1, 0);
  FFlags[0] = CharacterFlag;
  FFlags[n] = CharacterFlag;
  bool marks = false, spaceless = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t ch = text[i];
    // The break falls after the last space of a run: in "a  b" position 3 is flagged, not 2.
    if (i > 0 && text[i - 1] == ' ' && ch != ' ') FFlags[i] |= LineFlag;
    if (ch >= 0x300) {
      marks = true;
      if (!spaceless && WrittenWithoutSpaces(ch)) spaceless = true;
    }
  }
  if (!marks) { // every code point is a character of its own
    for (std::size_t i = 1; i < n; ++i)
      FFlags[i] |= CharacterFlag;
    FindNextBreaks();
    return;
  }

  FUtf16.clear();
  FIndex.clear();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t ch = text[i];
    // The replacement is one unit for one code point, so the indices stay aligned.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch >= 0x10000) {
      FUtf16.push_back(static_cast<char16_t>(U16_LEAD(ch)));
      FUtf16.push_back(static_cast<char16_t>(U16_TRAIL(ch)));
      // Both halves of a pair lead back to one code point: U+1F600 followed by "a" gives 0, 0, 1
      // and the closing 2.
      FIndex.push_back(static_cast<uint32_t>(i));
    } else {
      FUtf16.push_back(static_cast<char16_t>(ch));
    }
    FIndex.push_back(static_cast<uint32_t>(i));
  }
  FIndex.push_back(static_cast<uint32_t>(n));
  const auto length = static_cast<int32_t>(FUtf16.size());
  const UChar* units = reinterpret_cast<const UChar*>(FUtf16.data());

  if (!FCharacter) FCharacter = Open(UBRK_CHARACTER, "character");
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads the units in place, so FUtf16 must stay unchanged until both loops are done.
  if (FCharacter) ubrk_setText(FCharacter, units, length, &status);
  if (FCharacter && U_SUCCESS(status)) {
    for (int32_t b = ubrk_next(FCharacter); b != UBRK_DONE && b < length; b = ubrk_next(FCharacter))
      FFlags[FIndex[static_cast<std::size_t>(b)]] |= CharacterFlag;
  } else {
    for (std::size_t i = 1; i < n; ++i)
      FFlags[i] |= CharacterFlag;
  }
  // A space and the marks that follow it are one character: no line starts between them.
  for (std::size_t i = 1; i < n; ++i)
    if (!(FFlags[i] & CharacterFlag)) FFlags[i] &= static_cast<uint8_t>(~LineFlag);

  if (spaceless && !FLine) FLine = Open(UBRK_LINE, "line");
  status = U_ZERO_ERROR;
  if (spaceless && FLine) ubrk_setText(FLine, units, length, &status);
  if (spaceless && FLine && U_SUCCESS(status)) {
    for (int32_t b = ubrk_next(FLine); b != UBRK_DONE && b < length; b = ubrk_next(FLine)) {
      const std::size_t i = FIndex[static_cast<std::size_t>(b)];
      // ICU would also break after the hyphen of "well-known"; with no spaceless character on
      // either side, that break is dropped.
      if (i > 0 && (WrittenWithoutSpaces(text[i - 1]) || WrittenWithoutSpaces(text[i])))
        FFlags[i] |= LineFlag;
    }
  }
  FindNextBreaks();
}

std::size_t TLineBreaks::NextBreak(std::size_t i) const {
  return FNext[i];
}

void TLineBreaks::FindNextBreaks() {
  const std::size_t n = FFlags.size() - 1;
  FNext.resize(n + 1);
  FNext[n] = static_cast<uint32_t>(n);
  // Walks backwards so each entry can take over its successor's answer: "ab cd" gives 3, 3, 3, 5,
  // 5, 5.
  for (std::size_t i = n; i-- > 0;)
    FNext[i] =
        i + 1 < n && (FFlags[i + 1] & LineFlag) ? static_cast<uint32_t>(i + 1) : FNext[i + 1];
}

std::size_t TLineBreaks::NextCharacter(std::size_t i) const {
  const std::size_t n = FFlags.size() - 1;
  // The search starts after i, so a caller stepping through the text always advances until it gets
  // n.
  for (++i; i < n; ++i)
    if (FFlags[i] & CharacterFlag) return i;
  return n;
}

} // namespace od
