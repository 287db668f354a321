// Pictures of 32-bit pixel words (blue in the lowest byte, then green, red, a top byte of 0),
// rows top-down.
#pragma once

#include "Pixels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace od {

inline constexpr uint32_t WhitePixel = 0x00FFFFFF;

class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Size changes keep the pixels that stay inside; every pixel gained starts white.
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }
  void SetSize(int width, int height);

  uint32_t* ScanLine(int y) { return FPixels.data() + static_cast<std::size_t>(y) * FWidth; }
  const uint32_t* ScanLine(int y) const {
    return FPixels.data() + static_cast<std::size_t>(y) * FWidth;
  }
  uint32_t Pixel(int x, int y) const { return ScanLine(y)[x]; }
  void SetPixel(int x, int y, uint32_t value) { ScanLine(y)[x] = value; }

  // Copies source onto this picture at (x, y), clipped; sizes stay as they are.
  void Draw(int x, int y, const TBitmap& source);
  // Fills the whole picture with one pixel word.
  void Fill(uint32_t value);

  bool operator==(const TBitmap& other) const = default;

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint32_t> FPixels;
};

// A picture that is one pixel word (its background) wherever nothing has been drawn, holding
// memory only for the bands of rows drawn on: a screen-sized layer with a few lines of text
// costs what those lines cover. Rows are read anywhere; a row is given memory (in bands of
// BandRows, each starting as the background) when it is first asked for to write.
class TSparsePicture {
public:
  static constexpr int BandRows = 16;

  TSparsePicture() = default;
  TSparsePicture(int width, int height, uint32_t background) { SetSize(width, height, background); }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  uint32_t Background() const { return FBackground; }

  // A new size and background: every pixel is the background and no band holds memory.
  void SetSize(int width, int height, uint32_t background);
  // Every pixel the background given (the picture's from now on), the bands' memory given back.
  void Clear(uint32_t background);
  // Every pixel back to the background for a new drawing, the bands' memory kept so that a
  // drawing over much the same rows writes no new memory (whose first touch costs more than
  // filling what is there); ReleaseUnwritten then gives back the bands it did not write in.
  void Reset();
  void ReleaseUnwritten();

  // Row y (0 <= y < Height) to read: the background's row where its band was never written.
  const uint32_t* ScanLine(int y) const {
    const std::vector<uint32_t>& band = FBands[static_cast<std::size_t>(y / BandRows)];
    return band.empty() ? FBackgroundRow.data()
                        : band.data() + static_cast<std::size_t>(y % BandRows) *
                                            static_cast<std::size_t>(FWidth);
  }
  uint32_t Pixel(int x, int y) const { return ScanLine(y)[x]; }
  // Row y to write, its band given memory first when it has none.
  uint32_t* RowToWrite(int y);
  // Whether row y's band holds memory (else the row is the background).
  bool RowHeld(int y) const { return !FBands[static_cast<std::size_t>(y / BandRows)].empty(); }
  // The bytes held by the bands.
  std::size_t BytesHeld() const;

  // The whole picture as a plain one, and back (a band of rows that is all background takes
  // no memory).
  TBitmap ToBitmap() const;
  void Assign(const TBitmap& picture, uint32_t background);

  // Same size and same pixels, however they are held.
  bool operator==(const TSparsePicture& other) const;

private:
  int FWidth = 0;
  int FHeight = 0;
  uint32_t FBackground = 0;
  std::vector<uint32_t> FBackgroundRow;
  std::vector<std::vector<uint32_t>> FBands;
  std::vector<uint8_t> FWritten; // per band: asked for to write since the last Reset
};

// Columns Start..End-1 of one row; none when Start >= End.
struct TColumnSpan {
  int32_t Start = 0;
  int32_t End = 0;
  bool Empty() const { return Start >= End; }
  bool Holds(int32_t x) const { return x >= Start && x < End; }
  // Widens the span to take in other as well.
  void Add(const TColumnSpan& other) {
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    Start = Start < other.Start ? Start : other.Start;
    End = End > other.End ? End : other.End;
  }
};

inline TPixelRows RowsOf(TBitmap& bitmap) {
  return {bitmap.Empty() ? nullptr : bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
          bitmap.Width()};
}
inline TPixelView ViewOf(const TBitmap& bitmap) {
  return {bitmap.Empty() ? nullptr : bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
          bitmap.Width()};
}

} // namespace od
