#include "MaskCode.h"

#include "System.h"

#include <algorithm>

namespace od {

void DecodeMask(const TDynIntArray& code, TBitmap& bitmap) {
  if (code.size() < 2) {
    bitmap.SetSize(0, 0);
    return;
  }
  bitmap.SetWidth(code[0]);
  bitmap.SetHeight(code[1]);
  const int w = bitmap.Width(), h = bitmap.Height();
  if (w == 0 || h == 0) return;

  // (c, r): the next pixel to write; a run goes on across row ends.
  int c = 0, r = 0;
  uint32_t* row = bitmap.ScanLine(0);
  for (std::size_t j = 2; j < code.size() && r < h; ++j) {
    if (j % 65536 == 0) ThrowIfCancelled(); // runs of a few pixels each: every so many
    TMaskRun run = SplitRun(code[j]);
    if (run.Count < 1) continue;
    uint32_t value = MaskColor(run.Level);
    int64_t left = run.Count;
    while (left > 0 && r < h) {
      int n = static_cast<int>(std::min<int64_t>(left, w - c));
      std::fill_n(row + c, n, value);
      c += n;
      left -= n;
      if (c == w) {
        c = 0;
        ThrowIfCancelled(); // and at every row's end, for runs of many rows
        if (++r < h) row = bitmap.ScanLine(r);
      }
    }
  }
}

TDynIntArray EncodeMask(const TBitmap& mask) {
  TDynIntArray code{mask.Width(), mask.Height()};
  int32_t level = -1, count = 0;
  for (int y = 0; y < mask.Height(); ++y) {
    const uint32_t* row = mask.ScanLine(y);
    for (int x = 0; x < mask.Width(); ++x) {
      int32_t l = MaskLevel(row[x]);
      if (l == level && count < 200000000) {
        ++count;
        continue;
      }
      if (count > 0) code.push_back(count * 10 + level);
      level = l;
      count = 1;
    }
  }
  if (count > 0) code.push_back(count * 10 + level);
  return code;
}

} // namespace od
