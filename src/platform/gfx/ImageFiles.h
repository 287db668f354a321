// Picture files for the tools and tests: PNG (libpng) and binary PPM.
#pragma once

#include "Bitmap.h"

#include <string>

namespace od {

// Reads a PNG of any colour type into pixel words (alpha is dropped).
TBitmap LoadPNG(const std::string& fileName);
void SavePNG(const std::string& fileName, const TBitmap& bitmap);
// Reads a binary PPM (P6, maxval 255) or PGM (P5).
TBitmap LoadPNM(const std::string& fileName);
void SavePPM(const std::string& fileName, const TBitmap& bitmap);
// The bytes of a PNG or a binary PPM file of a picture.
std::string EncodePNG(const TBitmap& bitmap);
std::string EncodePPM(const TBitmap& bitmap);
// The bytes of a PNG of a picture of at most 256 colours (a page): their palette and the
// pixels' entries in as few bits as it needs, compressed as far as zlib goes, the colour
// clear (0x00RRGGBB) transparent. Throws Exception for a picture of more colours.
std::string EncodePalettePNG(const TBitmap& bitmap, uint32_t clear);
// Whether a name ends in .png or .ppm (any case).
bool IsPictureFileName(const std::string& fileName);
// EncodePNG or EncodePPM by the name's extension (.png or .ppm).
std::string EncodePicture(const std::string& fileName, const TBitmap& bitmap);
// SavePNG or SavePPM by the name's extension (.png or .ppm).
void SavePicture(const std::string& fileName, const TBitmap& bitmap);

} // namespace od
