#include "ImageFiles.h"

#include "Errors.h"
#include "Files.h"
#include "System.h"

#include <algorithm>
#include <cstdio>
#include <png.h>
#include <vector>
#include <zlib.h>

namespace od {

TBitmap LoadPNG(const std::string& fileName) {
  std::string bytes = ReadWholeFile(fileName);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw Exception(std::string("not a readable PNG: ") + image.message);
  image.format = PNG_FORMAT_BGRA;
  TBitmap bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, bitmap.ScanLine(0), 0, nullptr)) {
    png_image_free(&image);
    throw Exception(std::string("not a readable PNG: ") + image.message);
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint32_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      row[x] &= 0x00FFFFFF;
  }
  return bitmap;
}

namespace {

// libpng reports an error by a jump back to the write: only plain data lives across it.
struct TPNGWrite {
  std::string* Bytes;
  char Message[256];
};

void AppendPNG(png_structp png, png_bytep data, png_size_t length) {
  auto* write = static_cast<TPNGWrite*>(png_get_io_ptr(png));
  write->Bytes->append(reinterpret_cast<const char*>(data), length);
}

void FlushPNG(png_structp) {}

[[noreturn]] void PNGError(png_structp png, png_const_charp message) {
  auto* write = static_cast<TPNGWrite*>(png_get_error_ptr(png));
  std::snprintf(write->Message, sizeof write->Message, "%s", message);
  png_longjmp(png, 1);
}

void PNGWarning(png_structp, png_const_charp) {}

// Makes a libpng writer appending to write, runs steps(png, info) on it (the header, the rows)
// and ends the file; false, with write's message, where libpng fails (it jumps back here, so
// steps keep nothing that needs destroying).
template <class TSteps> bool WithPNGWriter(TPNGWrite& write, TSteps steps) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, PNGError, PNGWarning);
  if (!png) {
    std::snprintf(write.Message, sizeof write.Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!info) std::snprintf(write.Message, sizeof write.Message, "out of memory");
    return false;
  }
  png_set_write_fn(png, &write, AppendPNG, FlushPNG);
  steps(png, info);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes the picture's rows as 8-bit RGB. The pixel words' bytes in memory are blue, green,
// red and a fourth: libpng takes them so (BGR order, the fourth byte dropped). Pages are long
// runs of one colour and scenes change little from pixel to pixel: each pixel written as its
// difference from the one before it (the "sub" filter) and compressed as runs (zlib's Z_RLE)
// keeps the files as small as zlib's default did, in a fifth of the time.
bool WritePNG(const TBitmap& bitmap, TPNGWrite& write) {
  return WithPNGWriter(write, [&](png_structp png, png_infop info) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
                 static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < bitmap.Height(); ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(bitmap.ScanLine(y)));
  });
}

// Writes a picture of at most 256 colours as their palette and each pixel's entry, packed
// into as few bits as the palette needs, compressed as far as zlib goes; the entry of clear
// (when it is a colour of the picture) is transparent.
bool WritePalettePNG(const TBitmap& bitmap, const std::vector<uint32_t>& colours,
                     const std::vector<uint8_t>& entries, int clearEntry, TPNGWrite& write) {
  return WithPNGWriter(write, [&](png_structp png, png_infop info) {
    const std::size_t n = colours.size();
    const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
                 static_cast<png_uint_32>(bitmap.Height()), depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (std::size_t i = 0; i < n; ++i)
      palette[i] = {static_cast<png_byte>(colours[i] >> 16), static_cast<png_byte>(colours[i] >> 8),
                    static_cast<png_byte>(colours[i])};
    png_set_PLTE(png, info, palette, static_cast<int>(n));
    png_byte alpha[256];
    if (clearEntry >= 0) {
      for (int i = 0; i <= clearEntry; ++i)
        alpha[i] = i == clearEntry ? 0 : 255;
      png_set_tRNS(png, info, alpha, clearEntry + 1, nullptr);
    }
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_packing(png);
    for (int y = 0; y < bitmap.Height(); ++y)
      png_write_row(png, entries.data() + static_cast<std::size_t>(y) * bitmap.Width());
  });
}

} // namespace

std::string EncodePNG(const TBitmap& bitmap) {
  static_assert(sizeof(uint32_t) == 4);
  std::string bytes;
  TPNGWrite write{&bytes, {}};
  if (bitmap.Width() < 1 || bitmap.Height() < 1 || !WritePNG(bitmap, write))
    throw Exception(std::string("cannot write PNG: ") +
                    (write.Message[0] ? write.Message : "the picture is empty"));
  return bytes;
}

std::string EncodePalettePNG(const TBitmap& bitmap, uint32_t clear) {
  if (bitmap.Width() < 1 || bitmap.Height() < 1)
    throw Exception("cannot write PNG: the picture is empty");
  std::vector<uint32_t> colours;
  std::vector<uint8_t> entries(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height());
  std::size_t at = 0;
  uint32_t last = 0;
  uint8_t lastEntry = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint32_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint32_t pixel = row[x] & 0x00FFFFFF;
      if (colours.empty() || pixel != last) {
        const auto found = std::find(colours.begin(), colours.end(), pixel);
        if (found == colours.end()) {
          if (colours.size() == 256)
            throw Exception("cannot write a palette PNG: the picture has more than 256 colours");
          colours.push_back(pixel);
        }
        last = pixel;
        lastEntry = static_cast<uint8_t>(std::find(colours.begin(), colours.end(), pixel) -
                                         colours.begin());
      }
      entries[at++] = lastEntry;
    }
  }
  const auto clearAt = std::find(colours.begin(), colours.end(), clear & 0x00FFFFFF);
  const int clearEntry =
      clearAt == colours.end() ? -1 : static_cast<int>(clearAt - colours.begin());
  std::string bytes;
  TPNGWrite write{&bytes, {}};
  if (!WritePalettePNG(bitmap, colours, entries, clearEntry, write))
    throw Exception(std::string("cannot write PNG: ") + write.Message);
  return bytes;
}

void SavePNG(const std::string& fileName, const TBitmap& bitmap) {
  WriteWholeFile(fileName, EncodePNG(bitmap));
}

TBitmap LoadPNM(const std::string& fileName) {
  std::string bytes = ReadWholeFile(fileName);
  std::size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n')
          ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
      ++pos;
    return bytes.substr(start, pos - start);
  };
  std::string magic = token();
  if (magic != "P6" && magic != "P5") throw Exception("not a binary PPM or PGM: " + fileName);
  int w = std::stoi(token()), h = std::stoi(token()), maxval = std::stoi(token());
  ++pos;
  int channels = magic == "P6" ? 3 : 1;
  if (maxval != 255 || bytes.size() < pos + static_cast<std::size_t>(w) * h * channels)
    throw Exception("unsupported or short PNM: " + fileName);
  TBitmap bitmap(w, h);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x, p += channels) {
      uint32_t r = p[0], g = channels == 3 ? p[1] : p[0], b = channels == 3 ? p[2] : p[0];
      row[x] = (r << 16) | (g << 8) | b;
    }
  }
  return bitmap;
}

std::string EncodePPM(const TBitmap& bitmap) {
  std::string bytes =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  bytes.reserve(bytes.size() + static_cast<std::size_t>(bitmap.Width()) * bitmap.Height() * 3);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint32_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      bytes.push_back(static_cast<char>(row[x] >> 16));
      bytes.push_back(static_cast<char>(row[x] >> 8));
      bytes.push_back(static_cast<char>(row[x]));
    }
  }
  return bytes;
}

void SavePPM(const std::string& fileName, const TBitmap& bitmap) {
  WriteWholeFile(fileName, EncodePPM(bitmap));
}

bool IsPictureFileName(const std::string& fileName) {
  const std::string ext = UpperExtension(fileName);
  return ext == ".PNG" || ext == ".PPM";
}

std::string EncodePicture(const std::string& fileName, const TBitmap& bitmap) {
  if (!IsPictureFileName(fileName))
    throw Exception("the output must be named .png or .ppm: " + fileName);
  return UpperExtension(fileName) == ".PNG" ? EncodePNG(bitmap) : EncodePPM(bitmap);
}

void SavePicture(const std::string& fileName, const TBitmap& bitmap) {
  WriteWholeFile(fileName, EncodePicture(fileName, bitmap));
}

} // namespace od
