/*
 * Resizes, copies and fills pixel rows kept in one block, and manages a sparse picture whose rows
 * are split into bands allocated on first write. In the sparse picture an empty band vector stands
 * for background rows, which reads serve from one shared row. RowToWrite both allocates a band and
 * marks it written. Reset clears the marks and ReleaseUnwritten frees the bands still unmarked, so
 * a redraw belongs between the two.
 */
#include "Bitmap.h"

#include "Errors.h"

#include <algorithm>
#include <cstring>

namespace od {

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  CheckPictureSize(width, height);
  // Built aside because a new width moves every row; ScanLine reads the old layout until the swap,
  // so FWidth must change after the copy.
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height, WhitePixel);
  int keepW = std::min(width, FWidth), keepH = std::min(height, FHeight);
  for (int y = 0; keepW > 0 && y < keepH; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, ScanLine(y),
                keepW * sizeof(uint32_t));
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
}

void TBitmap::Draw(int x, int y, const TBitmap& source) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + source.Width(), FWidth), y1 = std::min(y + source.Height(), FHeight);
  if (x0 >= x1 || y0 >= y1) return;
  // With x = -3, x0 is 0 and copying starts at source column 3.
  for (int row = y0; row < y1; ++row)
    std::memcpy(ScanLine(row) + x0, source.ScanLine(row - y) + (x0 - x),
                (x1 - x0) * sizeof(uint32_t));
}

void TBitmap::Fill(uint32_t value) {
  std::fill(FPixels.begin(), FPixels.end(), value);
}

void TSparsePicture::SetSize(int width, int height, uint32_t background) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  CheckPictureSize(width, height);
  FWidth = width;
  FHeight = height;
  FBands.clear();
  FBands.shrink_to_fit();
  // Rounded up: 40 rows make 3 bands, the last one partial.
  FBands.resize(static_cast<std::size_t>((height + BandRows - 1) / BandRows));
  Clear(background);
}

void TSparsePicture::Clear(uint32_t background) {
  FBackground = background;
  FBackgroundRow.assign(static_cast<std::size_t>(FWidth), background);
  // Swapping with a temporary frees the storage, which clear() would keep as capacity.
  for (std::vector<uint32_t>& band : FBands)
    std::vector<uint32_t>().swap(band);
  FWritten.assign(FBands.size(), 0);
}

void TSparsePicture::Reset() {
  for (std::vector<uint32_t>& band : FBands)
    std::fill(band.begin(), band.end(), FBackground);
  std::fill(FWritten.begin(), FWritten.end(), 0);
}

void TSparsePicture::ReleaseUnwritten() {
  for (std::size_t i = 0; i < FBands.size(); ++i)
    if (!FWritten[i]) std::vector<uint32_t>().swap(FBands[i]);
}

// The pointer holds until the band is freed by Clear, SetSize or ReleaseUnwritten.
uint32_t* TSparsePicture::RowToWrite(int y) {
  FWritten[static_cast<std::size_t>(y / BandRows)] = 1;
  std::vector<uint32_t>& band = FBands[static_cast<std::size_t>(y / BandRows)];
  if (band.empty()) {
    // With 40 rows, y = 37 falls in band 2, which starts at row 32 and gets only 8 rows.
    const int rows = std::min(BandRows, FHeight - y / BandRows * BandRows);
    band.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(FWidth), FBackground);
  }
  return band.data() + static_cast<std::size_t>(y % BandRows) * static_cast<std::size_t>(FWidth);
}

std::size_t TSparsePicture::BytesHeld() const {
  std::size_t bytes = 0;
  for (const std::vector<uint32_t>& band : FBands)
    bytes += band.size() * sizeof(uint32_t);
  return bytes;
}

TBitmap TSparsePicture::ToBitmap() const {
  TBitmap picture(FWidth, FHeight);
  for (int y = 0; y < FHeight; ++y)
    std::memcpy(picture.ScanLine(y), ScanLine(y),
                static_cast<std::size_t>(FWidth) * sizeof(uint32_t));
  return picture;
}

// Backgrounds are not compared, only the pixels they produce.
bool TSparsePicture::operator==(const TSparsePicture& other) const {
  if (FWidth != other.FWidth || FHeight != other.FHeight) return false;
  for (int y = 0; y < FHeight; ++y)
    if (!std::equal(ScanLine(y), ScanLine(y) + FWidth, other.ScanLine(y))) return false;
  return true;
}

void TSparsePicture::Assign(const TBitmap& picture, uint32_t background) {
  SetSize(picture.Width(), picture.Height(), background);
  for (int y = 0; y < FHeight; ++y) {
    const uint32_t* row = picture.ScanLine(y);
    // SetSize already made every row background, so skipping such rows loses nothing.
    if (std::any_of(row, row + FWidth, [background](uint32_t p) { return p != background; }))
      std::memcpy(RowToWrite(y), row, static_cast<std::size_t>(FWidth) * sizeof(uint32_t));
  }
}

} // namespace od
