// Draws the configuration dialog's pictures (the slider's thumb and ruler, the push buttons'
// face) and writes them as a C++ source for the program, and optionally as PNG files to look at.
// Every picture has magenta, its key colour, in its bottom-left pixel.
//
//   ondaris_dialogart --cpp OUT.cpp [--png FOLDER]
#include "Bitmap.h"
#include "ImageFiles.h"

#include <cstdio>
#include <fstream>
#include <string>

using od::TBitmap;

namespace {

constexpr uint32_t Magenta = 0x00FF00FF;

uint32_t Grey(uint32_t r, uint32_t g, uint32_t b) {
  return r << 16 | g << 8 | b;
}

// A picture from rows of letters, each letter one pixel of the palette.
TBitmap FromRows(const char* const* rows, int height, uint32_t (*palette)(char)) {
  const int width = static_cast<int>(std::string(rows[0]).size());
  TBitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, palette(rows[y][x]));
  return b;
}

// The thumb: a pointer with a dark rim, a white edge top-left, a light middle and a grey edge
// right, narrowing to a point; the corners beside the point are key colour.
TBitmap Thumb() {
  static const char* const rows[14] = {
      "DDDDDDDDD", "DWWWWWWGD", "DWLLLLLGD", "DWLLLLLGD", "DWLLLLLGD", "DWLLLLLGD", "DWLLLLLGD",
      "DWLLLLLGD", "DWLLLLLGD", "DWLLLLLGD", "MDWLLLGDM", "MMDWLGDMM", "MMMDGDMMM", "MMMMDMMMM"};
  return FromRows(rows, 14, [](char c) {
    switch (c) {
    case 'D':
      return Grey(72, 72, 72);
    case 'W':
      return Grey(255, 255, 255);
    case 'L':
      return Grey(224, 224, 220);
    case 'G':
      return Grey(150, 150, 146);
    default:
      return Magenta;
    }
  });
}

// The ruler: a dark top row with a light last pixel, a light middle row with a dark first pixel
// (a groove lit from the bottom right), and a key-coloured bottom row.
TBitmap Ruler() {
  static const char* const rows[3] = {"DDDDDL", "DLLLLL", "MMMMMM"};
  return FromRows(rows, 3, [](char c) {
    switch (c) {
    case 'D':
      return Grey(102, 102, 102);
    case 'L':
      return Grey(185, 185, 185);
    default:
      return Magenta;
    }
  });
}

// The button face: a rounded rectangle with a dark rim, a white line under its top edge and a
// light face that darkens a little towards the bottom, on a key-coloured surround.
TBitmap ButtonFace() {
  const int w = 73, h = 22;
  // Which of the 4 x 4 pixels of a corner are outside ('.'), rim ('R') or face ('F'); the
  // top-left corner, mirrored for the others.
  static const char* const corner[4] = {"..RR", ".RFF", "RFFF", "RFFF"};
  TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x < 4 ? x : (x >= w - 4 ? w - 1 - x : -1);
      const int cy = y < 4 ? y : (y >= h - 4 ? h - 1 - y : -1);
      char kind = 'F';
      if (cx >= 0 && cy >= 0)
        kind = corner[cy][cx];
      else if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
        kind = 'R';
      uint32_t pixel = Magenta;
      if (kind == 'R') pixel = Grey(112, 112, 104);
      if (kind == 'F') {
        const uint32_t fall = static_cast<uint32_t>(y * 36 / (h - 1));
        pixel = y == 1 ? Grey(255, 255, 255) : Grey(250 - fall, 250 - fall, 246 - fall - fall / 3);
      }
      b.SetPixel(x, y, pixel);
    }
  return b;
}

void WriteArray(std::ofstream& out, const char* name, const TBitmap& b) {
  out << "const uint32_t " << name << "Pixels[" << b.Width() * b.Height() << "] = {";
  for (int y = 0; y < b.Height(); ++y) {
    out << "\n   ";
    for (int x = 0; x < b.Width(); ++x) {
      char word[16];
      std::snprintf(word, sizeof word, " 0x%06X,", b.Pixel(x, y));
      out << word;
    }
  }
  out << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
  std::string cpp, png;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--cpp")
      cpp = argv[i + 1];
    else if (option == "--png")
      png = argv[i + 1];
  }
  if (cpp.empty()) {
    std::fprintf(stderr, "usage: ondaris_dialogart --cpp OUT.cpp [--png FOLDER]\n");
    return 2;
  }
  const struct {
    const char* Name;
    TBitmap Picture;
  } pictures[] = {{"Thumb", Thumb()}, {"Ruler", Ruler()}, {"ButtonFace", ButtonFace()}};
  std::ofstream out(cpp, std::ios::trunc);
  out << "// Made by tools/dialogart: the configuration dialog's pictures, one pixel word each.\n"
         "#include \"DialogArt.h\"\n\nnamespace od {\n\nnamespace {\n";
  for (const auto& p : pictures)
    WriteArray(out, p.Name, p.Picture);
  out << "} // namespace\n\n";
  for (const auto& p : pictures)
    out << "const TArt " << p.Name << "Art{" << p.Picture.Width() << ", " << p.Picture.Height()
        << ", " << p.Name << "Pixels};\n";
  out << "\n} // namespace od\n";
  if (!out) {
    std::fprintf(stderr, "ondaris_dialogart: cannot write %s\n", cpp.c_str());
    return 1;
  }
  if (!png.empty())
    for (const auto& p : pictures)
      od::SavePNG(png + "/" + p.Name + ".png", p.Picture);
  return 0;
}
