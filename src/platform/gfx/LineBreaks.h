// Where the lines of a paragraph may break, and where its characters (as the reader sees
// them: a base with its combining marks, an emoji sequence) begin.
//
// The rule: a line may break after a run of spaces (U+0020), as Western text always has; and
// wherever the line-breaking algorithm of Unicode allows it, provided the character before or
// after the opportunity belongs to a script written without spaces between words (Chinese,
// Japanese, Thai, Lao, Khmer, Myanmar and the like; Thai and its neighbours by the algorithm's
// dictionary). Text in scripts written with spaces (Latin, Greek, Cyrillic, Arabic, Hebrew,
// Devanagari, Korean…) thus breaks only at spaces, and its hyphens and punctuation never
// split a word, exactly as before the algorithm was used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UBreakIterator;

namespace od {

// Whether a character belongs to a script written without spaces between words.
bool WrittenWithoutSpaces(char32_t ch);

class TLineBreaks {
public:
  TLineBreaks();
  ~TLineBreaks();
  TLineBreaks(const TLineBreaks&) = delete;
  TLineBreaks& operator=(const TLineBreaks&) = delete;

  // Finds the opportunities of a paragraph's text (kept until the next call): in linear time,
  // and without the break iterators when the text holds no character that needs them.
  void Analyse(std::u32string_view text);
  // Whether a line may start at position i (0 < i < the text's length).
  bool BreakBefore(std::size_t i) const { return (FFlags[i] & LineFlag) != 0; }
  // Whether a character (a base and its marks, a sequence drawn as one) starts at position i.
  bool CharacterBefore(std::size_t i) const { return (FFlags[i] & CharacterFlag) != 0; }
  // The first line-break opportunity after position i, or the text's length.
  std::size_t NextBreak(std::size_t i) const;
  // The start of the character after the one at position i, or the text's length.
  std::size_t NextCharacter(std::size_t i) const;

private:
  void FindNextBreaks();

  static constexpr uint8_t LineFlag = 1, CharacterFlag = 2;
  std::vector<uint8_t> FFlags; // one per position 0..length
  std::vector<uint32_t> FNext; // the first opportunity after each position
  std::u16string FUtf16;
  std::vector<uint32_t> FIndex; // the code point that each UTF-16 unit belongs to
  UBreakIterator* FLine = nullptr;
  UBreakIterator* FCharacter = nullptr;
};

} // namespace od
