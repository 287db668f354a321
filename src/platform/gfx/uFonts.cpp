#include "uFonts.h"

#include "uConvert.h"
#include "uErrors.h"
#include "uMath.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace od {

int PointsToPixels(double points) { return static_cast<int>(Round(points * 96 / 72)); }

namespace {

const uint16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Families that documents name but this system does not have, and the faces that stand in.
std::string MappedFamily(const std::string& name) {
  std::string upper = UpperCase(name);
  if (upper == "TAHOMA") return "DejaVu Sans";
  if (upper == "SMALL FONTS" || upper == "MS SANS SERIF") return "Liberation Sans";
  return name;
}

// One font file's face, shared by every name and style that resolves to it: documents may
// name thousands of families that all fall back to the same file.
struct TFaceFile {
  FT_Face Face = nullptr;
  int Height = 0; // the em height the face is sized to now
  // Advance widths in pixels per em height, synthetic styles and character (-1: not measured
  // yet), so that measuring never renders and never asks FreeType twice for the same glyph:
  // the first 256 code points in a table, the others in a map.
  struct TAdvances {
    std::array<int, 256> Low;
    std::unordered_map<char32_t, int> High;
  };
  std::map<std::tuple<int, bool, bool>, TAdvances> Advances;
};

// A family name and style as resolved: the file's face and the styles drawn synthetically.
struct TFace {
  FT_Face Face = nullptr; // the file's (owned by the file record)
  TFaceFile* File = nullptr;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  std::string Family;
};

class TFontEngine {
public:
  static TFontEngine& Instance() {
    static TFontEngine engine;
    return engine;
  }

  // The face for a name and style, sized to the em height.
  int FileCount() const { return static_cast<int>(FFiles.size()); }

  TFace& Face(const std::string& name, uint8_t style, int height) {
    TFace& face = Lookup(name, style & (fsBold | fsItalic));
    if (height < 1) height = 1;
    if (face.Face && face.File->Height != height) {
      FT_Set_Pixel_Sizes(face.Face, 0, static_cast<FT_UInt>(height));
      face.File->Height = height;
    }
    return face;
  }

private:
  TFontEngine() {
    if (FT_Init_FreeType(&FLibrary) != 0) throw Exception("cannot start the font renderer");
    FcInit();
  }

  // Fontconfig is asked once per face: names that map to the same family share it.
  TFace& Lookup(const std::string& name, uint8_t style) {
    const std::string family = MappedFamily(name);
    auto key = std::make_pair(UpperCase(family), style);
    auto it = FFaces.find(key);
    if (it != FFaces.end()) return it->second;
    TFace face;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match) {
      FcChar8* file = nullptr;
      int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      FcChar8* matchedFamily = nullptr;
      FcPatternGetString(match, FC_FILE, 0, &file);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(match, FC_SLANT, 0, &slant);
      FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily);
      TFaceFile* shared = file ? OpenFile(reinterpret_cast<const char*>(file), index) : nullptr;
      if (shared) {
        face.Face = shared->Face;
        face.File = shared;
        face.SyntheticBold = (style & fsBold) && weight < FC_WEIGHT_DEMIBOLD;
        face.SyntheticItalic = (style & fsItalic) && slant == FC_SLANT_ROMAN;
        face.Family = matchedFamily ? reinterpret_cast<const char*>(matchedFamily) : "";
      }
      FcPatternDestroy(match);
    }
    return FFaces.emplace(key, face).first->second;
  }

  // The face of a font file, opened once for the process.
  TFaceFile* OpenFile(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    auto it = FFiles.find(key);
    if (it != FFiles.end()) return it->second.Face ? &it->second : nullptr;
    TFaceFile& record = FFiles[key];
    if (FT_New_Face(FLibrary, file.c_str(), index, &record.Face) != 0) {
      record.Face = nullptr;
      return nullptr;
    }
    FT_Select_Charmap(record.Face, FT_ENCODING_UNICODE);
    return &record;
  }

  FT_Library FLibrary = nullptr;
  std::map<std::pair<std::string, int>, TFaceFile> FFiles;
  std::map<std::pair<std::string, uint8_t>, TFace> FFaces;
};

// Loads one glyph's outline, hinted for one-bit rendering, with the face's synthetic styles
// (emboldening widens the advance too).
FT_GlyphSlot LoadGlyph(const TFace& face, char32_t code) {
  if (code == '\t') code = ' ';
  FT_UInt index = FT_Get_Char_Index(face.Face, code);
  if (face.SyntheticItalic) {
    FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees of slant
    FT_Set_Transform(face.Face, &shear, nullptr);
  } else {
    FT_Set_Transform(face.Face, nullptr, nullptr);
  }
  if (FT_Load_Glyph(face.Face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0)
    return nullptr;
  FT_GlyphSlot slot = face.Face->glyph;
  if (face.SyntheticBold) FT_GlyphSlot_Embolden(slot);
  return slot;
}

// Loads and renders one glyph in one-bit mode.
FT_GlyphSlot RenderGlyph(const TFace& face, char32_t ch) {
  FT_GlyphSlot slot = LoadGlyph(face, ch);
  if (!slot || FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return nullptr;
  return slot;
}

// The advance of one character at the face's current size, from the cache when measured.
int Advance(TFace& face, char32_t ch) {
  auto& advances = face.File->Advances;
  const auto key = std::make_tuple(face.File->Height, face.SyntheticBold, face.SyntheticItalic);
  auto it = advances.find(key);
  if (it == advances.end()) {
    if (advances.size() >= 64) advances.clear(); // documents use few sizes
    it = advances.emplace(key, TFaceFile::TAdvances{}).first;
    it->second.Low.fill(-1);
  }
  auto& high = it->second.High;
  if (ch >= 256 && high.size() >= 65536 && !high.count(ch)) high.clear(); // bounded for hostile pages
  int& advance = ch < 256 ? it->second.Low[ch] : high.try_emplace(ch, -1).first->second;
  if (advance < 0) {
    FT_GlyphSlot slot = LoadGlyph(face, ch);
    advance = slot ? static_cast<int>((slot->advance.x + 32) >> 6) : 0;
  }
  return advance;
}

int Ascent(const TFace& face) { return static_cast<int>((face.Face->size->metrics.ascender + 32) >> 6); }

int LineHeight(const TFace& face, const TFont& font) {
  if (!face.Face) return font.Height;
  return static_cast<int>((face.Face->size->metrics.ascender - face.Face->size->metrics.descender + 32) >> 6);
}

// The font cache and FreeType are used by one thread at a time: every entry point below holds
// this lock while it measures or draws.
std::mutex& FontLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

uint32_t Cp1252ToUnicode(uint8_t ch) {
  if (ch >= 0x80 && ch < 0xA0) return Cp1252High[ch - 0x80] ? Cp1252High[ch - 0x80] : ch;
  return ch;
}

uint8_t UnicodeToCp1252(uint32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<uint8_t>(codePoint);
  for (int i = 0; i < 32; ++i)
    if (Cp1252High[i] == codePoint && codePoint != 0) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

int OpenedFontFiles() {
  const std::lock_guard<std::mutex> lock(FontLock());
  return TFontEngine::Instance().FileCount();
}

std::string ResolvedFamily(const std::string& name, uint8_t style) {
  const std::lock_guard<std::mutex> lock(FontLock());
  return TFontEngine::Instance().Face(name, style, 12).Family;
}

int CharWidth(const TFont& font, char ch) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  return face.Face ? Advance(face, Cp1252ToUnicode(static_cast<uint8_t>(ch))) : 0;
}

int TextWidth(const TFont& font, const std::string& text) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return 0;
  int64_t width = 0;
  for (char ch : text) width += Advance(face, Cp1252ToUnicode(static_cast<uint8_t>(ch)));
  return static_cast<int>(std::min<int64_t>(width, INT32_MAX));
}

int CharWidth(const TFont& font, char32_t ch) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  return face.Face ? Advance(face, ch) : 0;
}

int TextWidth(const TFont& font, std::u32string_view text) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return 0;
  int64_t width = 0;
  for (char32_t ch : text) width += Advance(face, ch);
  return static_cast<int>(std::min<int64_t>(width, INT32_MAX));
}

int TextHeight(const TFont& font) {
  const std::lock_guard<std::mutex> lock(FontLock());
  return LineHeight(TFontEngine::Instance().Face(font.Name, font.Style, font.Height), font);
}

namespace {

// Draws the characters in order from left to right, each as code(character) gives it.
template <typename TText, typename TCode>
void DrawCharacters(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, const TText& text, uint32_t pixel,
                    TCode code) {
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return;
  const int64_t ascent = Ascent(face);
  const int64_t baseline = y + ascent;
  const int w = bitmap.Width(), h = bitmap.Height();
  // Only glyphs that can reach the picture are rendered: a glyph's ink stays within about
  // one em of its cell (bearings, slant, emboldening).
  const int64_t margin = 2 * static_cast<int64_t>(face.File->Height) + 2;
  const int64_t cellTop = y, cellBottom = y + LineHeight(face, font);
  const bool rowsVisible = cellBottom + margin > 0 && cellTop - margin < h;
  int64_t penX = x;
  for (const auto c : text) {
    const char32_t ch = code(c);
    const int advance = Advance(face, ch);
    if (!rowsVisible || penX + advance + margin <= 0 || penX - margin >= w) {
      penX += advance;
      if (penX - margin >= w) break;
      continue;
    }
    FT_GlyphSlot slot = RenderGlyph(face, ch);
    if (!slot) {
      penX += advance;
      continue;
    }
    const FT_Bitmap& glyph = slot->bitmap;
    const int64_t left = penX + slot->bitmap_left, top = baseline - slot->bitmap_top;
    for (unsigned row = 0; row < glyph.rows; ++row) {
      const int64_t py = top + static_cast<int64_t>(row);
      if (py < 0 || py >= h) continue;
      const unsigned char* bits = glyph.buffer + static_cast<std::ptrdiff_t>(row) * glyph.pitch;
      uint32_t* out = bitmap.ScanLine(static_cast<int>(py));
      for (unsigned col = 0; col < glyph.width; ++col) {
        const int64_t px = left + static_cast<int64_t>(col);
        if (px < 0 || px >= w) continue;
        if (bits[col >> 3] & (0x80 >> (col & 7))) out[px] = pixel;
      }
    }
    penX += advance;
  }
  // Underline and strike-out as lines from the face's own metrics.
  if (font.Style & (fsUnderline | fsStrikeOut)) {
    const double scale = static_cast<double>(font.Height) / face.Face->units_per_EM;
    const int64_t lineEnd = std::min<int64_t>(penX, w);
    auto line = [&](int64_t top, int thickness) {
      for (int t = 0; t < thickness; ++t) {
        const int64_t py = top + t;
        if (py < 0 || py >= h) continue;
        uint32_t* out = bitmap.ScanLine(static_cast<int>(py));
        for (int64_t px = std::max<int64_t>(x, 0); px < lineEnd; ++px) out[px] = pixel;
      }
    };
    if (font.Style & fsUnderline) {
      int thickness = std::max(1, static_cast<int>(Round(face.Face->underline_thickness * scale)));
      line(baseline - static_cast<int>(Round(face.Face->underline_position * scale)), thickness);
    }
    if (font.Style & fsStrikeOut) {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.Face, FT_SFNT_OS2));
      int position = os2 ? static_cast<int>(Round(os2->yStrikeoutPosition * scale)) : font.Height / 3;
      int thickness = os2 ? std::max(1, static_cast<int>(Round(os2->yStrikeoutSize * scale))) : 1;
      line(baseline - position, thickness);
    }
  }
}

} // namespace

void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, const std::string& text, uint32_t pixel) {
  const std::lock_guard<std::mutex> lock(FontLock());
  DrawCharacters(bitmap, x, y, font, text, pixel, [](char c) { return Cp1252ToUnicode(static_cast<uint8_t>(c)); });
}

void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, std::u32string_view text, uint32_t pixel,
             const TLineStyle&) {
  const std::lock_guard<std::mutex> lock(FontLock());
  DrawCharacters(bitmap, x, y, font, text, pixel, [](char32_t c) { return c; });
}

} // namespace od
