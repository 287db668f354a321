// JPEG pictures over libjpeg: the header is read when the data arrives, the pixels when the
// picture is first drawn.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace od {

// The message code of a picture refused for its number of scans (beyond libjpeg's own codes):
// more than 500, and fewer for large pictures (down to 64 from 8 megapixels on), since each
// scan walks the whole picture. Its EJPEGError has the words "has more than N scans and is
// refused".
inline constexpr int TooManyScansCode = 1000;

// How a JPEG stores its colours. The saver shows grey, YCbCr and RGB pictures.
enum class TJPEGColorSpace { Unknown, Grayscale, RGB, YCbCr, CMYK, YCCK };

class TJPEGImage {
public:
  // Takes a copy of the JPEG data and reads its header (EJPEGError for a damaged one).
  // No data makes an empty picture.
  void LoadFromBytes(const uint8_t* data, std::size_t size);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FData.empty(); }
  bool Grayscale() const { return FColorSpace == TJPEGColorSpace::Grayscale; }
  TJPEGColorSpace ColorSpace() const { return FColorSpace; }
  // Decodes the picture with libjpeg's default settings and draws it into bitmap at (x, y),
  // one pixel per pixel, clipped; a picture with too many scans is refused (EJPEGError
  // TooManyScansCode) while it is read. A greyscale picture is quantised to 236 grey levels with
  // Floyd-Steinberg dithering first. Cancelled work stops the decoding (ECancelled) within a
  // row of blocks.
  void Draw(TBitmap& bitmap, int x, int y) const;
  // As Draw at (0, 0), for checking a picture: one that does not decode completely fails
  // (libjpeg's warning that the data ended early is an EJPEGError here). Returns the texts of
  // libjpeg's other warnings (damaged data it worked around), each once.
  std::vector<std::string> DrawComplete(TBitmap& bitmap) const;

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
  TJPEGColorSpace FColorSpace = TJPEGColorSpace::Unknown;

  void Decode(TBitmap& bitmap, int x, int y, bool strict, std::vector<std::string>* warnings) const;
};

// What a message of the JPEG library (its code, as EJPEGError carries it) means to a person
// with a picture, said after the picture's name ("is cut short: the file ends before the
// picture does"); empty for a message without such words.
std::string JPEGErrorInWords(int messageCode);

// Encodes a picture as a baseline colour JPEG of the given quality (1..100).
std::string EncodeJPEG(const TBitmap& bitmap, int quality);

} // namespace od
