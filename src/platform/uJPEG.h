// JPEG pictures over libjpeg: the header is read when the data arrives, the pixels when the
// picture is first drawn.
#pragma once

#include "uBitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace od {

class TJPEGImage {
public:
  // Takes a copy of the JPEG data and reads its header (EJPEGError for a damaged one).
  // No data makes an empty picture.
  void LoadFromBytes(const uint8_t* data, std::size_t size);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FData.empty(); }
  bool Grayscale() const { return FGrayscale; }
  // Decodes the picture with libjpeg's default settings and draws it into bitmap at (x, y),
  // one pixel per pixel, clipped. A greyscale picture is quantised to 236 grey levels with
  // Floyd-Steinberg dithering first.
  void Draw(TBitmap& bitmap, int x, int y) const;

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
  bool FGrayscale = false;
};

// Encodes a picture as a baseline colour JPEG of the given quality (1..100).
std::string EncodeJPEG(const TBitmap& bitmap, int quality);

} // namespace od
