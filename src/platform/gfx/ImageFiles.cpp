#include "ImageFiles.h"

#include "Errors.h"
#include "Files.h"
#include "System.h"

#include <cstdio>
#include <png.h>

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

std::string EncodePNG(const TBitmap& bitmap) {
  TBitmap opaque = bitmap;
  for (int y = 0; y < opaque.Height(); ++y) {
    uint32_t* row = opaque.ScanLine(y);
    for (int x = 0; x < opaque.Width(); ++x)
      row[x] |= 0xFF000000;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.Width());
  image.height = static_cast<png_uint_32>(bitmap.Height());
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, opaque.ScanLine(0), 0, nullptr))
    throw Exception(std::string("cannot write PNG: ") + image.message);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, opaque.ScanLine(0), 0, nullptr))
    throw Exception(std::string("cannot write PNG: ") + image.message);
  bytes.resize(size);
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
