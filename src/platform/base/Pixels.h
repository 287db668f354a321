// The words in which pictures cross the layers: rectangles, and rows of 32-bit pixel words
// (blue in the lowest byte, then green, red, a top byte of 0) that belong to someone else (a
// bitmap, a window's surface). The display uploads them; the graphics layer owns pictures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace od {

// A rectangle, right and bottom edges excluded.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
  TRect Inflate(int dx, int dy) const { return {Left - dx, Top - dy, Right + dx, Bottom + dy}; }
  bool operator==(const TRect&) const = default;
};

inline TRect Bounds(int left, int top, int width, int height) {
  return {left, top, left + width, top + height};
}

// The common part of two rectangles; an empty rectangle when they do not meet.
inline TRect Intersect(const TRect& a, const TRect& b) {
  const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom)};
  return r.Empty() ? TRect{} : r;
}

// The smallest rectangle holding both; an empty rectangle adds nothing.
inline TRect Union(const TRect& a, const TRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

// Rows of pixel words to write: row y starts Pitch words after row y - 1.
struct TPixelRows {
  uint32_t* Bits = nullptr;
  int Width = 0;
  int Height = 0;
  std::ptrdiff_t Pitch = 0;
  uint32_t* Row(int y) const { return Bits + y * Pitch; }
};

// Rows of pixel words to read.
struct TPixelView {
  const uint32_t* Bits = nullptr;
  int Width = 0;
  int Height = 0;
  std::ptrdiff_t Pitch = 0;
  const uint32_t* Row(int y) const { return Bits + y * Pitch; }
};

} // namespace od
