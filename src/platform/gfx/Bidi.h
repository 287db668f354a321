// The display order of a line of mixed directions, by the Unicode bidirectional algorithm
// (ICU's): the line in logical order is cut into runs of one direction, listed left to right
// as they show on screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace od {

struct TBidiRun {
  std::size_t Start = 0;  // first code point of the run, in logical order
  std::size_t Length = 0; // code points
  bool RightToLeft = false;
  bool operator==(const TBidiRun&) const = default;
};

// The runs of a line from left to right on screen; the paragraph's direction is given.
// A left-to-right line without right-to-left characters or direction controls is one run,
// found without the algorithm.
std::vector<TBidiRun> VisualRuns(std::u32string_view text, bool rightToLeft);

// The code points of a line in the order they show from left to right (the characters of a
// right-to-left run reversed; mirrored brackets keep their code points).
std::u32string VisualOrder(std::u32string_view text, bool rightToLeft);

} // namespace od
