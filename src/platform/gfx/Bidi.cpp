/*
 * Orders a line of mixed left-to-right and right-to-left text for display, using ICU's
 * bidirectional algorithm. VisualRuns converts the line to UTF-16, asks ICU for the runs from left
 * to right, and maps their offsets back to code points of the caller's text. VisualOrder joins
 * those runs into one string, reversing the right-to-left ones.
 */
#include "Bidi.h"

#include "Errors.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace od {

namespace {

// Whether a character can make any part of a line right-to-left.
bool CanTurnRightToLeft(char32_t c) {
  // Digits and neutral characters are not listed: in a left-to-right line they change order only
  // when one of these classes is present.
  switch (u_charDirection(static_cast<UChar32>(c))) {
  case U_RIGHT_TO_LEFT:
  case U_RIGHT_TO_LEFT_ARABIC:
  case U_ARABIC_NUMBER:
  case U_RIGHT_TO_LEFT_EMBEDDING:
  case U_RIGHT_TO_LEFT_OVERRIDE:
  case U_RIGHT_TO_LEFT_ISOLATE:
  case U_FIRST_STRONG_ISOLATE:
  case U_LEFT_TO_RIGHT_EMBEDDING: // may embed a right-to-left part further in
  case U_LEFT_TO_RIGHT_OVERRIDE:
  case U_LEFT_TO_RIGHT_ISOLATE:
    return true;
  default:
    return false;
  }
}

// Lets unique_ptr release the ICU object on every way out, the throws included.
struct TBidiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

} // namespace

std::vector<TBidiRun> VisualRuns(std::u32string_view text, bool rightToLeft) {
  if (text.empty()) return {};
  // Plain left-to-right lines skip ICU and come back as a single run.
  if (!rightToLeft && std::none_of(text.begin(), text.end(), CanTurnRightToLeft))
    return {TBidiRun{0, text.size(), false}};
  // ICU works in UTF-16: the line is converted, and the runs' UTF-16 offsets mapped back.
  std::u16string units;
  units.reserve(text.size());
  for (char32_t c : text) {
    // A replaced value takes one UTF-16 unit, and advanceTo below counts it as one; the two must
    // agree or later offsets shift.
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c >= 0x10000) {
      // 0xD7C0 is 0xD800 less 0x10000 >> 10, so no separate subtraction is needed. U+1F600 gives
      // D83D DE00.
      units += static_cast<char16_t>(0xD7C0 + (c >> 10));
      units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  // ICU takes lengths as int32_t, so the casts below rely on this check.
  if (units.size() > static_cast<std::size_t>(INT32_MAX))
    throw Exception("the line is too long to lay out");
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps a pointer to the text given to ubidi_setPara, so units must stay alive and unchanged
  // while bidi is in use.
  std::unique_ptr<UBiDi, TBidiCloser> bidi(
      ubidi_openSized(static_cast<int32_t>(units.size()), 0, &status));
  if (U_SUCCESS(status))
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(units.data()),
                  static_cast<int32_t>(units.size()), rightToLeft ? UBIDI_RTL : UBIDI_LTR, nullptr,
                  &status);
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  if (U_FAILURE(status)) throw Exception("cannot order a line for display");
  struct TUnitRun {
    int32_t Start, Length;
    bool RightToLeft;
    // The run's place from left to right, kept because sorting by Start loses it.
    std::size_t Visual;
  };
  std::vector<TUnitRun> runs;
  runs.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
    runs.push_back({start, length, direction == UBIDI_RTL, static_cast<std::size_t>(i)});
  }
  // Back to code points: the runs in logical order, the text walked once.
  std::vector<TUnitRun> logical = runs;
  // advanceTo only moves forward, so the runs have to be visited in text order.
  std::sort(logical.begin(), logical.end(),
            [](const TUnitRun& a, const TUnitRun& b) { return a.Start < b.Start; });
  std::vector<TBidiRun> result(runs.size());
  std::size_t unit = 0, point = 0;
  auto advanceTo = [&](int32_t target) {
    while (unit < static_cast<std::size_t>(target) && point < text.size()) {
      // With an emoji and two Hebrew letters, the runs at units 0-2 and 2-4 become code points 0-1
      // and 1-3.
      unit += text[point] >= 0x10000 && text[point] <= 0x10FFFF ? 2 : 1;
      ++point;
    }
  };
  for (const TUnitRun& run : logical) {
    advanceTo(run.Start);
    const std::size_t start = point;
    advanceTo(run.Start + run.Length);
    // Stored by visual place, which restores the order of display.
    result[run.Visual] = TBidiRun{start, point - start, run.RightToLeft};
  }
  return result;
}

std::u32string VisualOrder(std::u32string_view text, bool rightToLeft) {
  std::u32string order;
  order.reserve(text.size());
  for (const TBidiRun& run : VisualRuns(text, rightToLeft)) {
    const std::u32string_view part = text.substr(run.Start, run.Length);
    // Two Latin letters a b followed by Hebrew letters X Y come out as a b Y X.
    if (run.RightToLeft)
      order.append(part.rbegin(), part.rend());
    else
      order.append(part);
  }
  return order;
}

} // namespace od
