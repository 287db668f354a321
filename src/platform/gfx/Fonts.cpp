#include "Fonts.h"

#include "Bidi.h"
#include "Convert.h"
#include "Errors.h"
#include "Maths.h"
#include "System.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace od {

int PointsToPixels(double points) {
  return static_cast<int>(Round(points * 96 / 72));
}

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

// The face a family this system has no face for draws in, whatever fontconfig would choose
// as its generic default (which changes with the fonts installed: the pages must not).
const char* const DefaultFamily = "DejaVu Sans";

// Synthetic styles drawn on a face that lacks them.
constexpr FT_Matrix ItalicShear = {0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees of slant
constexpr int OutlineLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP;

// One font file's face, shared by every name and style that resolves to it: documents may
// name thousands of families that all fall back to the same file.
struct TFaceFile {
  FT_Face Face = nullptr;
  int Height = 0; // the em height the face is sized to now
  // A face of colour bitmaps at fixed sizes (emoji): drawn from its strike, scaled.
  bool Colour = false;
  // The face for shaping, made when first needed, and the height it was last told of.
  hb_font_t* Shaper = nullptr;
  int ShaperHeight = 0;
  // Advance widths in pixels per em height, synthetic styles and character (-1: not measured
  // yet), so that measuring never renders and never asks FreeType twice for the same glyph:
  // the first 256 code points in a table, the others in a map.
  struct TAdvances {
    std::array<int, 256> Low;
    std::unordered_map<char32_t, int> High;
  };
  std::map<std::tuple<int, bool, bool>, TAdvances> Advances;
  // The ink of each glyph drawn so far, per em height and synthetic styles, by glyph index:
  // its pixels' box from the pen and the baseline (down positive, right and bottom exclusive).
  struct TInk {
    int Left = 0, Top = 0, Right = 0, Bottom = 0; // all 0: no ink
  };
  std::map<std::tuple<int, bool, bool>, std::unordered_map<uint32_t, TInk>> Inks;
  // A colour face's glyphs scaled to an em height, by height and glyph index, as they are
  // drawn: decoding and scaling a strike costs far more than copying its pixels, and a page
  // may hold thousands of the same emoji. Bounded in pixels.
  struct TScaled {
    int Left = 0, Top = 0; // from the pen and the baseline (down positive)
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels; // ScaledInk set where ink, in the ink's own colour
  };
  std::map<std::pair<int, uint32_t>, TScaled> Scaled;
  std::size_t ScaledPixels = 0;
};

// A family name and style as resolved: the file's face and the styles drawn synthetically.
struct TFace {
  FT_Face Face = nullptr; // the file's (owned by the file record)
  TFaceFile* File = nullptr;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  std::string Family;
  // The name asked for is not installed: fontconfig's generic default stands in for it.
  bool StandIn = false;
  // The fonts that complete this family and style, best first (an index into the engine's
  // chains, -1 until first needed), and those for text of a language.
  int Chain = -1;
  std::map<std::string, int> LanguageChains;
  // Widths of characters measured alone that are shaped or drawn from another face, per
  // language, em height and character (the reader measures a character at a time).
  std::map<std::string, std::unordered_map<uint64_t, int>> LoneWidths;
};

// One font of a sorted fallback match: what it covers, and its face once opened.
struct TFallbackFont {
  std::string File;
  int Index = 0;
  FcCharSet* Characters = nullptr; // a reference of our own
  std::string Family;
  int Weight = FC_WEIGHT_REGULAR;
  int Slant = FC_SLANT_ROMAN;
};

// Fontconfig's name of a language: lower case, the language alone but for Chinese, whose
// regions it tells apart.
std::string FontconfigLanguage(const std::string& tag) {
  std::string name;
  for (const char c : tag)
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::size_t dash = name.find('-');
  if (dash != std::string::npos && name.compare(0, dash, "zh") != 0) name.resize(dash);
  return name;
}

bool IsColourFace(FT_Face face) {
  return FT_HAS_COLOR(face) && !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0;
}

class TFontEngine {
public:
  // The cache lives as long as the process and is never taken apart: a thread still drawing
  // while the process exits keeps its faces, and what it holds of fontconfig and HarfBuzz
  // stays reachable to the end.
  static TFontEngine& Instance() {
    static TFontEngine* engine = new TFontEngine;
    return *engine;
  }

  int FileCount() const { return static_cast<int>(FFiles.size()); }

  // The face for a name and style, sized to the em height.
  TFace& Face(const std::string& name, uint8_t style, int height) {
    TFace& face = Lookup(name, style & (fsBold | fsItalic));
    if (face.Face) Size(*face.File, height);
    return face;
  }

  // Sizes a file's face to an em height (a colour face keeps its strike: it is scaled when drawn).
  static void Size(TFaceFile& file, int height) {
    if (height < 1) height = 1;
    if (file.Height == height) return;
    if (!file.Colour) FT_Set_Pixel_Sizes(file.Face, 0, static_cast<FT_UInt>(height));
    file.Height = height;
  }

  // The face that draws a character a line's face lacks: the first font of the family's
  // sorted match (same weight and slant) that carries it, or for an emoji the first of the
  // emoji family's; null when no installed font has it. Found once per character and family
  // and style, then kept.
  TFace* Fallback(TFace& line, uint8_t style, char32_t ch, bool emoji,
                  const std::string& language = {}) {
    int chain = 0;
    if (emoji) {
      chain = Chain("emoji", style, {});
    } else if (language.empty()) {
      if (line.Chain < 0) line.Chain = Chain(line.Family, style, {});
      chain = line.Chain;
    } else {
      auto known = line.LanguageChains.find(language);
      if (known == line.LanguageChains.end()) {
        if (line.LanguageChains.size() >= 64) line.LanguageChains.clear(); // hostile pages
        known = line.LanguageChains.emplace(language, LanguageChain(line.Family, style, language))
                    .first;
      }
      chain = known->second;
    }
    const uint64_t key = (static_cast<uint64_t>(chain) << 32) | ch;
    auto it = FFound.find(key);
    if (it != FFound.end()) return it->second;
    // Hostile pages may ask for any number of characters: the table is bounded.
    if (FFound.size() >= MaxFound) FFound.clear();
    TFace* found = nullptr;
    for (TFallbackFont& font : FChains[static_cast<std::size_t>(chain)]) {
      if (!FcCharSetHasChar(font.Characters, ch)) continue;
      TFace* face = FallbackFace(font, style);
      if (face && FT_Get_Char_Index(face->Face, ch) != 0) {
        found = face;
        break;
      }
    }
    if (!found && emoji) found = Fallback(line, style, ch, false, language);
    FFound.emplace(key, found);
    return found;
  }

  // The face for shaping a file at its current height.
  hb_font_t* Shaper(TFaceFile& file) {
    if (!file.Shaper) {
      if (file.Colour) {
        hb_face_t* face = hb_ft_face_create_referenced(file.Face);
        file.Shaper = hb_font_create(face);
        hb_face_destroy(face);
      } else {
        file.Shaper = hb_ft_font_create_referenced(file.Face);
        hb_ft_font_set_load_flags(file.Shaper, OutlineLoadFlags);
      }
      file.ShaperHeight = file.Height;
    }
    if (file.ShaperHeight != file.Height || file.Colour) {
      if (file.Colour)
        hb_font_set_scale(file.Shaper, file.Height * 64, file.Height * 64);
      else
        hb_ft_font_changed(file.Shaper);
      file.ShaperHeight = file.Height;
    }
    return file.Shaper;
  }

  hb_buffer_t* Buffer() { return FBuffer; }

private:
  static constexpr std::size_t MaxFound = 1 << 16, MaxLanguageChains = 256;

  TFontEngine() {
    if (FT_Init_FreeType(&FLibrary) != 0) throw Exception("cannot start the font renderer");
    FcInit();
    FBuffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(FBuffer)) throw Exception("cannot start the text shaper");
  }

  static FcPattern* Pattern(const std::string& family, uint8_t style) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    return pattern;
  }

  static FcPattern* Match(const std::string& family, uint8_t style) {
    FcPattern* pattern = Pattern(family, style);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
  }

  static std::string FileOf(FcPattern* match) {
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file) return {};
    return reinterpret_cast<const char*>(file);
  }

  static bool NamesFamily(FcPattern* match, const std::string& family) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
      if (UpperCase(reinterpret_cast<const char*>(name)) == UpperCase(family)) return true;
    return false;
  }

  // Fontconfig is asked once per face: names that map to the same family share it.
  TFace& Lookup(const std::string& name, uint8_t style) {
    const std::string family = MappedFamily(name);
    auto key = std::make_pair(UpperCase(family), style);
    auto it = FFaces.find(key);
    if (it != FFaces.end()) return it->second;
    TFace face;
    FcPattern* match = Match(family, style);
    // A family fontconfig does not have comes back as its generic default: that one is ours.
    if (match && !NamesFamily(match, family)) {
      TDefault& fallback = Default(style);
      if (!fallback.GenericFile.empty() && fallback.GenericFile == FileOf(match)) {
        face.StandIn = true;
        if (fallback.Ours) {
          FcPatternDestroy(match);
          match = FcPatternDuplicate(fallback.Ours);
        }
      }
    }
    if (match) {
      int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      FcChar8* matchedFamily = nullptr;
      const std::string file = FileOf(match);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(match, FC_SLANT, 0, &slant);
      FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily);
      TFaceFile* shared = !file.empty() ? OpenFile(file, index) : nullptr;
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

  // Per style: the file of fontconfig's generic default, and our default family's match.
  struct TDefault {
    bool Known = false;
    std::string GenericFile;
    FcPattern* Ours = nullptr; // kept for the process
  };
  TDefault& Default(uint8_t style) {
    TDefault& entry = FDefaults[style & 3];
    if (!entry.Known) {
      entry.Known = true;
      if (FcPattern* generic = Match("sans-serif", style)) {
        entry.GenericFile = FileOf(generic);
        FcPatternDestroy(generic);
      }
      entry.Ours = Match(DefaultFamily, style);
      if (entry.Ours && !NamesFamily(entry.Ours, DefaultFamily)) {
        FcPatternDestroy(entry.Ours);
        entry.Ours = nullptr;
      }
    }
    return entry;
  }

  // The chain of a family and style for a language: each chain is a sort of every installed
  // font, so past a few hundred of them (a page naming many families in many languages) a
  // family and language not met before takes the family's own chain, for good (chains are
  // never dropped: a language keeps the chain it was measured with).
  int LanguageChain(const std::string& family, uint8_t style, const std::string& language) {
    auto it = FChainIds.find(std::make_tuple(UpperCase(family), style, language));
    if (it != FChainIds.end()) return it->second;
    return Chain(family, style, FChains.size() >= MaxLanguageChains ? std::string() : language);
  }

  // The sorted match of a family and style, for text of a language or of none, made once:
  // the fonts fontconfig ranks for it, those that add no characters to the ones before left
  // out.
  int Chain(const std::string& family, uint8_t style, const std::string& language) {
    auto key = std::make_tuple(UpperCase(family), style, language);
    auto it = FChainIds.find(key);
    if (it != FChainIds.end()) return it->second;
    std::vector<TFallbackFont> chain;
    FcPattern* pattern = Pattern(family, style);
    if (!language.empty()) {
      FcLangSet* languages = FcLangSetCreate();
      FcLangSetAdd(languages,
                   reinterpret_cast<const FcChar8*>(FontconfigLanguage(language).c_str()));
      FcPatternAddLangSet(pattern, FC_LANG, languages);
      FcLangSetDestroy(languages);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcBool scalable = FcFalse, colour = FcFalse;
      FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
      FcPatternGetBool(font, FC_COLOR, 0, &colour);
      FcCharSet* characters = nullptr;
      const std::string file = FileOf(font);
      if ((!scalable && !colour) || file.empty() ||
          FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch)
        continue;
      TFallbackFont entry;
      entry.File = file;
      FcPatternGetInteger(font, FC_INDEX, 0, &entry.Index);
      FcPatternGetInteger(font, FC_WEIGHT, 0, &entry.Weight);
      FcPatternGetInteger(font, FC_SLANT, 0, &entry.Slant);
      FcChar8* name = nullptr;
      if (FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch && name)
        entry.Family = reinterpret_cast<const char*>(name);
      entry.Characters = FcCharSetCopy(characters);
      chain.push_back(std::move(entry));
    }
    if (set) FcFontSetDestroy(set);
    FChains.push_back(std::move(chain));
    const int id = static_cast<int>(FChains.size() - 1);
    FChainIds.emplace(key, id);
    return id;
  }

  TFace* FallbackFace(const TFallbackFont& font, uint8_t style) {
    auto key = std::make_tuple(font.File, font.Index, style);
    auto it = FFallbackFaces.find(key);
    if (it != FFallbackFaces.end()) return it->second.Face ? &it->second : nullptr;
    TFace& face = FFallbackFaces[key];
    TFaceFile* file = OpenFile(font.File, font.Index);
    if (!file) return nullptr;
    face.Face = file->Face;
    face.File = file;
    face.SyntheticBold = !file->Colour && (style & fsBold) && font.Weight < FC_WEIGHT_DEMIBOLD;
    face.SyntheticItalic = !file->Colour && (style & fsItalic) && font.Slant == FC_SLANT_ROMAN;
    face.Family = font.Family;
    return &face;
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
    if (IsColourFace(record.Face)) {
      if (FT_Select_Size(record.Face, 0) != 0) {
        FT_Done_Face(record.Face);
        record.Face = nullptr;
        return nullptr;
      }
      record.Colour = true;
    } else if (!FT_IS_SCALABLE(record.Face)) {
      FT_Done_Face(record.Face);
      record.Face = nullptr;
      return nullptr;
    }
    return &record;
  }

  FT_Library FLibrary = nullptr;
  hb_buffer_t* FBuffer = nullptr;
  std::map<std::pair<std::string, int>, TFaceFile> FFiles;
  std::map<std::pair<std::string, uint8_t>, TFace> FFaces;
  std::array<TDefault, 4> FDefaults;
  std::map<std::tuple<std::string, int, uint8_t>, TFace> FFallbackFaces;
  std::map<std::tuple<std::string, uint8_t, std::string>, int> FChainIds;
  std::vector<std::vector<TFallbackFont>> FChains;
  std::unordered_map<uint64_t, TFace*> FFound;
};

void SetTransform(const TFace& face) {
  FT_Matrix shear = ItalicShear;
  FT_Set_Transform(face.Face, face.SyntheticItalic ? &shear : nullptr, nullptr);
}

// Loads one glyph (by its index in the face) hinted for one-bit rendering, with the face's
// synthetic styles (emboldening widens the advance too); a colour face's in its colours.
FT_GlyphSlot LoadGlyphIndex(const TFace& face, FT_UInt index) {
  if (face.File->Colour) {
    FT_Set_Transform(face.Face, nullptr, nullptr);
    if (FT_Load_Glyph(face.Face, index, FT_LOAD_COLOR) != 0) return nullptr;
    return face.Face->glyph;
  }
  SetTransform(face);
  if (FT_Load_Glyph(face.Face, index, OutlineLoadFlags) != 0) return nullptr;
  FT_GlyphSlot slot = face.Face->glyph;
  if (face.SyntheticBold) FT_GlyphSlot_Embolden(slot);
  return slot;
}

// The same for a character by the face's character map (a tab as a space).
FT_GlyphSlot LoadGlyph(const TFace& face, char32_t code) {
  if (code == '\t') code = ' ';
  return LoadGlyphIndex(face, FT_Get_Char_Index(face.Face, code));
}

// Renders a loaded outline in one-bit mode (a colour glyph is already its bitmap).
FT_GlyphSlot Rendered(FT_GlyphSlot slot) {
  if (!slot) return nullptr;
  if (slot->format == FT_GLYPH_FORMAT_BITMAP) return slot;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return nullptr;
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
  if (ch >= 256 && high.size() >= 65536 && !high.count(ch))
    high.clear(); // bounded for hostile pages
  int& advance = ch < 256 ? it->second.Low[ch] : high.try_emplace(ch, -1).first->second;
  if (advance < 0) {
    FT_GlyphSlot slot = LoadGlyph(face, ch);
    advance = slot ? static_cast<int>((slot->advance.x + 32) >> 6) : 0;
    if (slot && face.File->Colour) // from the strike to the em height
      advance =
          static_cast<int>(Round(static_cast<double>(slot->advance.x) / 64 * face.File->Height /
                                 std::max<FT_UShort>(1, face.Face->size->metrics.y_ppem)));
  }
  return advance;
}

// What emboldening adds to a glyph's advance at the face's current size (FreeType widens
// by a 24th of the em).
int BoldExtra(const TFace& face) {
  if (!face.SyntheticBold) return 0;
  const FT_Pos extra = FT_MulFix(face.Face->units_per_EM, face.Face->size->metrics.y_scale) / 24;
  return static_cast<int>((extra + 32) >> 6);
}

int Ascent(const TFace& face) {
  return static_cast<int>((face.Face->size->metrics.ascender + 32) >> 6);
}

int LineHeight(const TFace& face, const TFont& font) {
  if (!face.Face) return font.Height;
  return static_cast<int>(
      (face.Face->size->metrics.ascender - face.Face->size->metrics.descender + 32) >> 6);
}

// The font cache and FreeType are used by one thread at a time: every entry point below holds
// this lock while it measures or draws.
std::mutex& FontLock() {
  static std::mutex lock;
  return lock;
}

// ---- Characters ----

// What the layout asks of a character, from ICU's properties: looked up once per character
// of the basic plane and kept in a table, since every character of a line is asked about
// several times.
enum TCharFlag : uint8_t {
  cfKnown = 1,
  cfMark = 2,
  cfIgnorable = 4,
  cfExtending = 8,
  cfEmoji = 16,
  cfPlain = 32
};

bool IsPlainScript(UScriptCode script, char32_t c) {
  switch (script) {
  case USCRIPT_LATIN:
  case USCRIPT_GREEK:
  case USCRIPT_CYRILLIC:
  case USCRIPT_COMMON:
    return true;
  // Ideographs, kana and Hangul syllables take no contextual forms (conjoining jamo do).
  case USCRIPT_HAN:
  case USCRIPT_HIRAGANA:
  case USCRIPT_KATAKANA:
  case USCRIPT_BOPOMOFO:
    return true;
  case USCRIPT_HANGUL:
    return c >= 0xAC00 && c <= 0xD7A3;
  default:
    return false;
  }
}

struct TCharInfo {
  uint8_t Flags;
  UScriptCode Script;
};

TCharInfo ComputeCharInfo(char32_t c) {
  TCharInfo info{cfKnown, USCRIPT_COMMON};
  if (c > 0x10FFFF) return info;
  const UChar32 u = static_cast<UChar32>(c);
  const int8_t type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK)
    info.Flags |= cfMark;
  if (u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) info.Flags |= cfIgnorable;
  if ((info.Flags & (cfMark | cfIgnorable)) || u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER))
    info.Flags |= cfExtending;
  if (c >= 0x231A && u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION)) info.Flags |= cfEmoji;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(u, &status);
  if (U_SUCCESS(status)) info.Script = script;
  const UCharDirection direction = u_charDirection(u);
  if (!(info.Flags & (cfExtending | cfEmoji)) && IsPlainScript(info.Script, c) &&
      direction != U_RIGHT_TO_LEFT && direction != U_RIGHT_TO_LEFT_ARABIC &&
      direction != U_ARABIC_NUMBER)
    info.Flags |= cfPlain;
  return info;
}

TCharInfo CharInfo(char32_t c) {
  static std::array<uint8_t, 0x10000> flags{};
  static std::array<uint16_t, 0x10000> scripts{};
  if (c >= 0x10000) return ComputeCharInfo(c);
  if (!(flags[c] & cfKnown)) {
    const TCharInfo info = ComputeCharInfo(c);
    flags[c] = info.Flags;
    scripts[c] = static_cast<uint16_t>(info.Script);
  }
  return TCharInfo{flags[c], static_cast<UScriptCode>(scripts[c])};
}

bool IsMark(char32_t c) {
  return CharInfo(c).Flags & cfMark;
}

// A character that belongs with the one before it: a mark, a joiner, a variation selector,
// an emoji modifier or tag, any other invisible format character.
bool IsExtending(char32_t c) {
  return c >= 0x300 ? (CharInfo(c).Flags & cfExtending) != 0 : c == 0xAD;
}

bool IsIgnorable(char32_t c) {
  return CharInfo(c).Flags & cfIgnorable;
}

bool IsEmojiPresentation(char32_t c) {
  return c >= 0x231A && (CharInfo(c).Flags & cfEmoji);
}

// A character drawn as it always was, from its face's character map with its own advance and
// no shaping: one of the Latin, Greek or Cyrillic scripts or of the common ones (digits,
// punctuation, symbols), or an ideograph, a kana or a Hangul syllable, that is no mark, no
// invisible format character, no emoji shown as a picture and not right-to-left. (Whether
// the character after it extends it is checked apart.)
bool NeedsNoShaping(char32_t c) {
  return c < 0x300 ? c != 0xAD : (CharInfo(c).Flags & cfPlain) != 0;
}

UScriptCode ScriptOf(char32_t c) {
  return c < 0x80 ? USCRIPT_COMMON : CharInfo(c).Script;
}

hb_script_t HarfBuzzScript(UScriptCode script) {
  if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return HB_SCRIPT_COMMON;
  const char* tag = uscript_getShortName(script);
  return tag ? hb_script_from_string(tag, -1) : HB_SCRIPT_UNKNOWN;
}

// ---- Laying a line out ----

// One glyph as placed on a line: its face, its glyph index (or character, for characters
// drawn as they always were), where its pen stands and how far it moves the pen.
struct TPlacedGlyph {
  TFace* Face;
  uint32_t Code;
  bool ByCharacter;
  int64_t PenX;
  int Advance;
  int OffsetX, OffsetY; // from the pen and the baseline, in pixels (up is positive)
};

// A piece of a line of one face, one script and one way of drawing.
struct TSegment {
  std::size_t Start, End;
  TFace* Face;
  bool Plain;
  UScriptCode Script;
  // Characters drawn as they always were but for the forms the face has for the line's
  // language: shaped for those substitutions alone (no kerning, no ligatures).
  bool LocalForms = false;
};

// Whether a face has forms of its own for a language in a script (an OpenType 'locl'
// feature of that language, not of the script's default).
bool HasLocalForms(hb_face_t* face, UScriptCode script, const std::string& language) {
  hb_tag_t scripts[HB_OT_MAX_TAGS_PER_SCRIPT], languages[HB_OT_MAX_TAGS_PER_LANGUAGE];
  unsigned scriptCount = HB_OT_MAX_TAGS_PER_SCRIPT, languageCount = HB_OT_MAX_TAGS_PER_LANGUAGE;
  hb_ot_tags_from_script_and_language(HarfBuzzScript(script),
                                      hb_language_from_string(language.c_str(), -1), &scriptCount,
                                      scripts, &languageCount, languages);
  unsigned scriptIndex = 0, languageIndex = 0, featureIndex = 0;
  hb_tag_t chosen = 0;
  return hb_ot_layout_table_select_script(face, HB_OT_TAG_GSUB, scriptCount, scripts, &scriptIndex,
                                          &chosen) &&
         hb_ot_layout_script_select_language(face, HB_OT_TAG_GSUB, scriptIndex, languageCount,
                                             languages, &languageIndex) &&
         hb_ot_layout_language_find_feature(face, HB_OT_TAG_GSUB, scriptIndex, languageIndex,
                                            HB_TAG('l', 'o', 'c', 'l'), &featureIndex);
}

// What a segment of local forms is shaped without: everything that moves or joins glyphs.
const hb_feature_t LocalFormsOnly[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, 0, UINT_MAX}, {HB_TAG('l', 'i', 'g', 'a'), 0, 0, UINT_MAX},
    {HB_TAG('c', 'l', 'i', 'g'), 0, 0, UINT_MAX}, {HB_TAG('c', 'a', 'l', 't'), 0, 0, UINT_MAX},
    {HB_TAG('r', 'c', 'l', 't'), 0, 0, UINT_MAX}, {HB_TAG('c', 'u', 'r', 's'), 0, 0, UINT_MAX},
    {HB_TAG('d', 'i', 's', 't'), 0, 0, UINT_MAX}, {HB_TAG('m', 'a', 'r', 'k'), 0, 0, UINT_MAX},
    {HB_TAG('m', 'k', 'm', 'k'), 0, 0, UINT_MAX},
};

// A run is shaped a window at a time: about this many code points.
constexpr std::size_t WindowLength = 4096;
constexpr std::size_t MaxClusterLength = 64;

class TLineLayout {
public:
  TLineLayout(TFace& line, uint8_t style, std::u32string_view text, const std::string& language)
      : FLine(line), FStyle(style & (fsBold | fsItalic)), FText(text), FLanguage(language) {}

  // Walks the line's glyphs left to right on screen; visit(glyph) returns false to stop.
  // Returns where the pen stands at the end (or after the glyph that stopped the walk).
  template <typename TVisit> int64_t Walk(bool rightToLeft, TVisit visit) {
    FPen = 0;
    // The line wholly in characters drawn as they always were, in its own face: at once.
    if (!rightToLeft && Plain(0, FText.size())) {
      for (char32_t ch : FText) {
        const int advance = Advance(FLine, ch);
        if (!visit(TPlacedGlyph{&FLine, ch, true, FPen, advance, 0, 0})) return FPen + advance;
        FPen += advance;
      }
      return FPen;
    }
    for (const TBidiRun& run : VisualRuns(FText, rightToLeft)) {
      // The run's windows, first to last in logical order: cut before a character that
      // starts a cluster once a window is long enough, and within a long cluster every
      // MaxClusterLength characters (shaping a cluster costs with the square of its length).
      std::vector<std::size_t> starts;
      const std::size_t end = run.Start + run.Length;
      starts.push_back(run.Start);
      std::size_t cluster = 0;
      for (std::size_t i = run.Start + 1; i < end; ++i) {
        const bool extending = IsExtending(FText[i]) || FText[i - 1] == 0x200D;
        cluster = extending ? cluster + 1 : 0;
        if ((!extending && i - starts.back() >= WindowLength) || cluster >= MaxClusterLength) {
          starts.push_back(i);
          cluster = 0;
        }
      }
      for (std::size_t w = 0; w < starts.size(); ++w) {
        const std::size_t i = run.RightToLeft ? starts.size() - 1 - w : w;
        const std::size_t a = starts[i], b = i + 1 < starts.size() ? starts[i + 1] : end;
        Segment(a, b);
        for (std::size_t k = 0; k < FSegments.size(); ++k) {
          const TSegment& segment = FSegments[run.RightToLeft ? FSegments.size() - 1 - k : k];
          if (!DrawSegment(segment, run.RightToLeft, visit)) return FPen;
        }
      }
    }
    return FPen;
  }

private:
  // Whether every character of [a, b) draws from the line's face as it always did.
  bool Plain(std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const char32_t c = FText[i];
      if (!NeedsNoShaping(c) || (i + 1 < FText.size() && IsExtending(FText[i + 1]))) return false;
      if (c >= 0x20 && c != 0x7F && FT_Get_Char_Index(FLine.Face, c) == 0) return false;
      if (LocalForms(FLine, c)) return false;
    }
    return true;
  }

  // Whether a character the face draws as it always did has a form of the line's language
  // there (asked once per face and script for the line).
  bool LocalForms(TFace& face, char32_t c) {
    if (FLanguage.empty() || c < 0x80) return false;
    const UScriptCode script = ScriptOf(c);
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return false;
    for (const auto& [file, known, has] : FLocalForms)
      if (file == face.File && known == script) return has;
    if (face.File->Colour) return false;
    const bool has = HasLocalForms(hb_font_get_face(TFontEngine::Instance().Shaper(*face.File)),
                                   script, FLanguage);
    FLocalForms.emplace_back(face.File, script, has);
    return has;
  }

  // The face that draws a character, given the face of the one before it.
  TFace* FaceFor(std::size_t i, TFace* previous) {
    const char32_t c = FText[i] == '\t' ? U' ' : FText[i];
    if (IsExtending(c) && previous) {
      if (IsIgnorable(c) || FT_Get_Char_Index(previous->Face, c) != 0) return previous;
    }
    // An emoji is shown as a picture unless the text selector follows it; another character
    // with the emoji selector after it is too.
    const char32_t next = i + 1 < FText.size() ? FText[i + 1] : 0;
    const bool emoji = (IsEmojiPresentation(c) && next != 0xFE0E) || (next == 0xFE0F && c >= 0x23);
    TFace* face = &FLine;
    if (emoji || FT_Get_Char_Index(FLine.Face, c) == 0) {
      if (c < 0x20 || c == 0x7F) return &FLine;
      // No installed font has it: the line's face draws its missing-glyph box (or, for an
      // emoji it has in black and white, its own glyph).
      if (TFace* fallback = TFontEngine::Instance().Fallback(FLine, FStyle, c, emoji, FLanguage))
        face = fallback;
    }
    return WithMarks(i, face);
  }

  // A character and the marks on it come from one face, so that the marks sit on it: when
  // the face lacks one of the first few, the face that draws that mark is taken for the
  // character too if it has the character and those marks.
  TFace* WithMarks(std::size_t i, TFace* face) {
    constexpr std::size_t Checked = 8;
    const std::size_t end = std::min(FText.size(), i + 1 + Checked);
    // (Variation selectors and other invisible characters need no glyph.)
    auto visibleMark = [&](std::size_t j) { return IsMark(FText[j]) && !IsIgnorable(FText[j]); };
    auto covers = [&](TFace* candidate) {
      for (std::size_t j = i + 1; j < end && IsExtending(FText[j]); ++j)
        if (visibleMark(j) && FT_Get_Char_Index(candidate->Face, FText[j]) == 0) return false;
      return true;
    };
    if (covers(face)) return face;
    for (std::size_t j = i + 1; j < end && IsExtending(FText[j]); ++j) {
      if (!visibleMark(j) || FT_Get_Char_Index(face->Face, FText[j]) != 0) continue;
      TFace* other = TFontEngine::Instance().Fallback(FLine, FStyle, FText[j], false, FLanguage);
      if (other && FT_Get_Char_Index(other->Face, FText[i] == '\t' ? U' ' : FText[i]) != 0 &&
          covers(other))
        return other;
      break;
    }
    return face;
  }

  // Cuts [a, b) into segments of one face, one script and one way of drawing (which does not
  // depend on the direction, so that a line is as wide whatever its order).
  void Segment(std::size_t a, std::size_t b) {
    FSegments.clear();
    TFace* previous = nullptr;
    for (std::size_t i = a; i < b; ++i) {
      const char32_t c = FText[i];
      TFace* face = FaceFor(i, previous);
      previous = face;
      bool plain = NeedsNoShaping(c) && !(i + 1 < FText.size() && IsExtending(FText[i + 1]));
      const bool local = plain && LocalForms(*face, c);
      if (local) plain = false;
      const UScriptCode script = plain ? USCRIPT_COMMON : ScriptOf(c);
      const bool neutral = script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
      if (!FSegments.empty()) {
        TSegment& last = FSegments.back();
        if (last.Face == face && last.Plain == plain && last.LocalForms == local &&
            (plain || neutral || last.Script == script || last.Script == USCRIPT_COMMON)) {
          if (!plain && !neutral) last.Script = script;
          last.End = i + 1;
          continue;
        }
      }
      FSegments.push_back(
          TSegment{i, i + 1, face, plain, neutral ? USCRIPT_COMMON : script, local});
    }
  }

  template <typename TVisit>
  bool DrawSegment(const TSegment& segment, bool rightToLeft, TVisit& visit) {
    TFace& face = *segment.Face;
    TFontEngine::Size(*face.File, FLine.File->Height);
    if (segment.Plain) {
      // Right to left, the characters go the other way, brackets mirrored.
      for (std::size_t k = segment.Start; k < segment.End; ++k) {
        char32_t ch = FText[rightToLeft ? segment.End - 1 - (k - segment.Start) : k];
        if (rightToLeft) ch = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(ch)));
        const int advance = Advance(face, ch);
        if (!visit(TPlacedGlyph{&face, ch, true, FPen, advance, 0, 0})) {
          FPen += advance;
          return false;
        }
        FPen += advance;
      }
      return true;
    }
    // Shaped with a few characters of context on either side (joining across windows).
    const std::size_t context = 5;
    const std::size_t from = segment.Start > context ? segment.Start - context : 0;
    const std::size_t to = std::min(FText.size(), segment.End + context);
    FScratch.assign(FText.begin() + static_cast<std::ptrdiff_t>(from),
                    FText.begin() + static_cast<std::ptrdiff_t>(to));
    for (char32_t& c : FScratch) {
      if (c == '\t')
        c = ' ';
      else if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        c = 0xFFFD;
    }
    hb_buffer_t* buffer = TFontEngine::Instance().Buffer();
    hb_buffer_reset(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(FScratch.data()),
                        static_cast<int>(FScratch.size()),
                        static_cast<unsigned>(segment.Start - from),
                        static_cast<int>(segment.End - segment.Start));
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HarfBuzzScript(segment.Script));
    if (!FLanguage.empty())
      hb_buffer_set_language(buffer, hb_language_from_string(FLanguage.c_str(), -1));
    if (segment.LocalForms)
      hb_shape(TFontEngine::Instance().Shaper(*face.File), buffer, LocalFormsOnly,
               static_cast<unsigned>(std::size(LocalFormsOnly)));
    else
      hb_shape(TFontEngine::Instance().Shaper(*face.File), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    const int bold = BoldExtra(face);
    for (unsigned g = 0; g < count; ++g) {
      int advance = static_cast<int>((positions[g].x_advance + 32) >> 6);
      if (advance > 0) advance += bold;
      const TPlacedGlyph glyph{&face,
                               infos[g].codepoint,
                               false,
                               FPen,
                               advance,
                               static_cast<int>((positions[g].x_offset + 32) >> 6),
                               static_cast<int>((positions[g].y_offset + 32) >> 6)};
      if (!visit(glyph)) {
        FPen += advance;
        return false;
      }
      FPen += advance;
    }
    return true;
  }

  TFace& FLine;
  uint8_t FStyle;
  std::u32string_view FText;
  const std::string& FLanguage;
  std::vector<std::tuple<const TFaceFile*, UScriptCode, bool>> FLocalForms;
  int64_t FPen = 0;
  std::vector<TSegment> FSegments;
  std::u32string FScratch;
};

int64_t LineWidth(TFace& face, const TFont& font, std::u32string_view text, bool rightToLeft) {
  TLineLayout layout(face, font.Style, text, font.Language);
  return layout.Walk(rightToLeft, [](const TPlacedGlyph&) { return true; });
}

} // namespace

uint32_t Cp1252ToUnicode(uint8_t ch) {
  if (ch >= 0x80 && ch < 0xA0) return Cp1252High[ch - 0x80] ? Cp1252High[ch - 0x80] : ch;
  return ch;
}

uint8_t UnicodeToCp1252(uint32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
    return static_cast<uint8_t>(codePoint);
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
  for (char ch : text)
    width += Advance(face, Cp1252ToUnicode(static_cast<uint8_t>(ch)));
  return static_cast<int>(std::min<int64_t>(width, INT32_MAX));
}

int CharWidth(const TFont& font, char32_t ch) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return 0;
  if (NeedsNoShaping(ch) && (ch < 0x20 || ch == 0x7F || FT_Get_Char_Index(face.Face, ch) != 0))
    return Advance(face, ch);
  const uint64_t key = static_cast<uint64_t>(face.File->Height) << 32 | ch;
  if (face.LoneWidths.size() >= 64 && !face.LoneWidths.count(font.Language))
    face.LoneWidths.clear(); // bounded for hostile pages
  auto& widths = face.LoneWidths[font.Language];
  auto it = widths.find(key);
  if (it != widths.end()) return it->second;
  if (widths.size() >= 65536) widths.clear();
  const int width = static_cast<int>(
      std::clamp<int64_t>(LineWidth(face, font, std::u32string_view(&ch, 1), false), 0, INT32_MAX));
  widths.emplace(key, width);
  return width;
}

int TextWidth(const TFont& font, std::u32string_view text) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return 0;
  return static_cast<int>(std::clamp<int64_t>(LineWidth(face, font, text, false), 0, INT32_MAX));
}

int TextHeight(const TFont& font) {
  const std::lock_guard<std::mutex> lock(FontLock());
  return LineHeight(TFontEngine::Instance().Face(font.Name, font.Style, font.Height), font);
}

std::vector<TGlyphPlacement> LineGlyphs(const TFont& font, std::u32string_view text,
                                        const TLineStyle& style) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  std::vector<TGlyphPlacement> glyphs;
  if (!face.Face) return glyphs;
  TLineLayout layout(face, font.Style, text, font.Language);
  layout.Walk(style.RightToLeft, [&](const TPlacedGlyph& glyph) {
    const uint32_t index =
        glyph.ByCharacter
            ? FT_Get_Char_Index(glyph.Face->Face, glyph.Code == '\t' ? U' ' : glyph.Code)
            : glyph.Code;
    glyphs.push_back(
        {glyph.Face->Family, index, glyph.PenX + glyph.OffsetX, glyph.OffsetY, glyph.Advance});
    return true;
  });
  return glyphs;
}

std::string FamilyForCharacter(const TFont& font, char32_t ch) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return {};
  const bool emoji = IsEmojiPresentation(ch);
  if (!emoji && FT_Get_Char_Index(face.Face, ch) != 0) return face.Family;
  TFace* fallback = TFontEngine::Instance().Fallback(face, font.Style & (fsBold | fsItalic), ch,
                                                     emoji, font.Language);
  if (fallback) return fallback->Family;
  return emoji && FT_Get_Char_Index(face.Face, ch) != 0 ? face.Family : std::string();
}

std::vector<char32_t> UncoveredCharacters(const TFont& font, std::u32string_view text) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  std::set<char32_t> uncovered;
  std::set<char32_t> seen;
  for (char32_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || !seen.insert(c).second) continue;
    if (c <= 0x10FFFF && IsIgnorable(c)) continue;
    if (face.Face && FT_Get_Char_Index(face.Face, c) != 0) continue;
    if (face.Face && TFontEngine::Instance().Fallback(face, font.Style & (fsBold | fsItalic), c,
                                                      false, font.Language))
      continue;
    uncovered.insert(c);
  }
  return {uncovered.begin(), uncovered.end()};
}

namespace {

// Where text is drawn: a plain picture, or a sparse one whose rows take memory only where a
// pixel is written (so a row is asked for only when it gets one).
struct TBitmapTarget {
  TBitmap& Picture;
  int Width() const { return Picture.Width(); }
  int Height() const { return Picture.Height(); }
  uint32_t* Row(int y) { return Picture.ScanLine(y); }
};
struct TSparseTarget {
  TSparsePicture& Picture;
  int Width() const { return Picture.Width(); }
  int Height() const { return Picture.Height(); }
  uint32_t* Row(int y) { return Picture.RowToWrite(y); }
};

// Draws a one-bit glyph's set pixels in one pixel word, clipped.
template <class TTarget>
void DrawMono(TTarget& target, const FT_Bitmap& glyph, int64_t left, int64_t top, uint32_t pixel) {
  const int w = target.Width(), h = target.Height();
  for (unsigned row = 0; row < glyph.rows; ++row) {
    const int64_t py = top + static_cast<int64_t>(row);
    if (py < 0 || py >= h) continue;
    const unsigned char* bits = glyph.buffer + static_cast<std::ptrdiff_t>(row) * glyph.pitch;
    uint32_t* out = nullptr;
    for (unsigned col = 0; col < glyph.width; ++col) {
      const int64_t px = left + static_cast<int64_t>(col);
      if (px < 0 || px >= w) continue;
      if (!(bits[col >> 3] & (0x80 >> (col & 7)))) continue;
      if (!out) out = target.Row(static_cast<int>(py));
      out[px] = pixel;
    }
  }
}

// A scaled colour glyph's pixel: this bit set where it is ink, in the ink's own colour.
constexpr uint32_t ScaledInk = 0x01000000;

// The size of a colour glyph (premultiplied BGRA at its strike's size) scaled by scale.
int64_t ScaledLength(unsigned length, double scale) {
  return std::max<int64_t>(1, static_cast<int64_t>(length * scale + 0.5));
}

// Pixel (tx, ty) of a colour glyph scaled to width x height: the mean of the strike's pixels
// it covers, ink (ScaledInk with its colour) where that mean is at least half opaque, else 0.
// No ink takes the reserved key colour.
uint32_t ScaledPixel(const FT_Bitmap& glyph, int64_t width, int64_t height, int64_t tx,
                     int64_t ty) {
  const unsigned sy0 = static_cast<unsigned>(ty * glyph.rows / height);
  const unsigned sy1 = std::max(sy0 + 1, static_cast<unsigned>((ty + 1) * glyph.rows / height));
  const unsigned sx0 = static_cast<unsigned>(tx * glyph.width / width);
  const unsigned sx1 = std::max(sx0 + 1, static_cast<unsigned>((tx + 1) * glyph.width / width));
  uint64_t b = 0, g = 0, r = 0, a = 0, n = 0;
  for (unsigned sy = sy0; sy < sy1 && sy < glyph.rows; ++sy) {
    const unsigned char* row = glyph.buffer + static_cast<std::ptrdiff_t>(sy) * glyph.pitch;
    for (unsigned sx = sx0; sx < sx1 && sx < glyph.width; ++sx) {
      b += row[4 * sx];
      g += row[4 * sx + 1];
      r += row[4 * sx + 2];
      a += row[4 * sx + 3];
      ++n;
    }
  }
  if (n == 0 || a * 2 < 255 * n) return 0;
  // Premultiplied means back to the colour itself.
  auto channel = [&](uint64_t c) {
    return static_cast<uint32_t>(std::min<uint64_t>(255, (c * 255 + a / 2) / a));
  };
  uint32_t colour = channel(r) << 16 | channel(g) << 8 | channel(b);
  if (colour == ReservedKeyColour) colour ^= 0x00010000;
  return ScaledInk | colour;
}

// Draws a colour glyph scaled by scale: its ink in its own colours (ownColours) or in the one
// pixel word given; other pixels stay as they are.
template <class TTarget>
void DrawColour(TTarget& target, const FT_Bitmap& glyph, int64_t left, int64_t top, double scale,
                uint32_t pixel, bool ownColours) {
  if (glyph.pixel_mode != FT_PIXEL_MODE_BGRA || glyph.width == 0 || glyph.rows == 0) return;
  const int64_t width = ScaledLength(glyph.width, scale), height = ScaledLength(glyph.rows, scale);
  const int w = target.Width(), h = target.Height();
  const int64_t y0 = std::max<int64_t>(0, top), y1 = std::min<int64_t>(h, top + height);
  const int64_t x0 = std::max<int64_t>(0, left), x1 = std::min<int64_t>(w, left + width);
  for (int64_t py = y0; py < y1; ++py) {
    uint32_t* out = nullptr;
    for (int64_t px = x0; px < x1; ++px) {
      const uint32_t scaled = ScaledPixel(glyph, width, height, px - left, py - top);
      if (!scaled) continue;
      if (!out) out = target.Row(static_cast<int>(py));
      out[px] = ownColours ? scaled & ~ScaledInk : pixel;
    }
  }
}

// The same from a glyph scaled once (ScaledGlyph) with its top-left corner at (left, top).
template <class TTarget>
void DrawScaled(TTarget& target, const TFaceFile::TScaled& glyph, int64_t left, int64_t top,
                uint32_t pixel, bool ownColours) {
  const int w = target.Width(), h = target.Height();
  const int64_t y0 = std::max<int64_t>(0, top), y1 = std::min<int64_t>(h, top + glyph.Height);
  const int64_t x0 = std::max<int64_t>(0, left), x1 = std::min<int64_t>(w, left + glyph.Width);
  for (int64_t py = y0; py < y1; ++py) {
    const uint32_t* in = glyph.Pixels.data() + (py - top) * glyph.Width;
    uint32_t* out = nullptr;
    for (int64_t px = x0; px < x1; ++px) {
      const uint32_t scaled = in[px - left];
      if (!scaled) continue;
      if (!out) out = target.Row(static_cast<int>(py));
      out[px] = ownColours ? scaled & ~ScaledInk : pixel;
    }
  }
}

// At most this many pixels of scaled colour glyphs are kept, none larger than the one limit.
constexpr std::size_t MostScaledPixels = std::size_t{1} << 22;
constexpr int64_t MostScaledGlyphPixels = 256 * 256;

// A colour face's glyph scaled to the em height height, from the file's cache or decoded and
// scaled once (empty for one the face cannot give); nullptr for a glyph too large to keep,
// drawn from its strike each time. The face is sized to height.
const TFaceFile::TScaled* ScaledGlyph(TFace& face, uint32_t index, int height) {
  TFaceFile& file = *face.File;
  const auto key = std::make_pair(height, index);
  if (const auto known = file.Scaled.find(key); known != file.Scaled.end()) return &known->second;
  TFontEngine::Size(file, height);
  const double scale =
      static_cast<double>(height) / std::max<FT_UShort>(1, face.Face->size->metrics.y_ppem);
  FT_GlyphSlot slot = Rendered(LoadGlyphIndex(face, index));
  TFaceFile::TScaled scaled; // a glyph the face cannot give draws nothing, as before
  const FT_Bitmap* bitmapOf = slot ? &slot->bitmap : nullptr;
  if (slot) {
    scaled.Left = static_cast<int>(Round(slot->bitmap_left * scale));
    scaled.Top = -static_cast<int>(Round(slot->bitmap_top * scale));
  }
  if (bitmapOf && bitmapOf->pixel_mode == FT_PIXEL_MODE_BGRA && bitmapOf->width > 0 &&
      bitmapOf->rows > 0) {
    const FT_Bitmap& bitmap = *bitmapOf;
    const int64_t width = ScaledLength(bitmap.width, scale),
                  rows = ScaledLength(bitmap.rows, scale);
    if (width * rows > MostScaledGlyphPixels) return nullptr;
    scaled.Width = static_cast<int>(width);
    scaled.Height = static_cast<int>(rows);
    scaled.Pixels.resize(static_cast<std::size_t>(width * rows));
    for (int64_t ty = 0; ty < rows; ++ty)
      for (int64_t tx = 0; tx < width; ++tx)
        scaled.Pixels[static_cast<std::size_t>(ty * width + tx)] =
            ScaledPixel(bitmap, width, rows, tx, ty);
  }
  if (file.ScaledPixels + scaled.Pixels.size() > MostScaledPixels) {
    file.Scaled.clear(); // bounded for hostile pages
    file.ScaledPixels = 0;
  }
  file.ScaledPixels += scaled.Pixels.size();
  return &file.Scaled.emplace(key, std::move(scaled)).first->second;
}

// Underline and strike-out across [x, end) from the face's own metrics.
template <class TTarget>
void DrawLines(TTarget& target, const TFace& face, const TFont& font, int64_t x, int64_t end,
               int64_t baseline, uint32_t pixel) {
  if (!(font.Style & (fsUnderline | fsStrikeOut))) return;
  const int w = target.Width(), h = target.Height();
  const double scale = static_cast<double>(font.Height) / face.Face->units_per_EM;
  const int64_t lineEnd = std::min<int64_t>(end, w);
  auto line = [&](int64_t top, int thickness) {
    for (int t = 0; t < thickness; ++t) {
      const int64_t py = top + t;
      if (py < 0 || py >= h || std::max<int64_t>(x, 0) >= lineEnd) continue;
      uint32_t* out = target.Row(static_cast<int>(py));
      for (int64_t px = std::max<int64_t>(x, 0); px < lineEnd; ++px)
        out[px] = pixel;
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

TFaceFile::TInk GlyphInk(TFace& face, const TPlacedGlyph& glyph, int height);

// Draws a line's glyphs from left to right as the layout places them. Only glyphs whose ink
// reaches the picture are rendered: a glyph's ink stays within about one em of its cell
// (bearings, slant, emboldening), and the walk stops past the picture's right edge; of the
// others, the box of its ink (kept per glyph and size) tells. A colour glyph is drawn from
// its strike scaled once per size.
template <class TTarget>
void DrawLine(TTarget& target, int64_t x, int64_t y, const TFont& font, std::u32string_view text,
              uint32_t pixel, const TLineStyle& style) {
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return;
  const int64_t baseline = y + Ascent(face);
  const int w = target.Width(), h = target.Height();
  const int height = face.File->Height;
  const int64_t margin = 2 * static_cast<int64_t>(height) + 2;
  const int64_t cellTop = y, cellBottom = y + LineHeight(face, font);
  if (cellBottom + margin <= 0 || cellTop - margin >= h)
    return; // no glyph and no line can reach the picture
  // Marks drawn where the same mark already is (a letter under thousands of them) are not
  // drawn again.
  std::set<std::tuple<const TFace*, uint32_t, int64_t, int>> marks;
  TLineLayout layout(face, font.Style, text, font.Language);
  // Work with a cancellation of its own (a page drawn ahead) stops within a long line.
  const bool cancellable = CurrentCancelToken() != nullptr;
  uint32_t glyphs = 0;
  const int64_t end = layout.Walk(style.RightToLeft, [&](const TPlacedGlyph& glyph) {
    if (cancellable && ++glyphs % 1024 == 0) ThrowIfCancelled();
    const int64_t penX = x + glyph.PenX;
    if (penX + glyph.Advance + margin <= 0 || penX - margin >= w)
      return penX + glyph.Advance - margin < w;
    if (glyph.Advance == 0 && !glyph.ByCharacter) {
      if (marks.size() >= 4096) marks.clear();
      if (!marks.emplace(glyph.Face, glyph.Code, penX + glyph.OffsetX, glyph.OffsetY).second)
        return true;
    }
    TFace& from = *glyph.Face;
    const TFaceFile::TInk ink = GlyphInk(from, glyph, height);
    const int64_t inkX = penX + glyph.OffsetX, inkY = baseline - glyph.OffsetY;
    if (ink.Left >= ink.Right || inkX + ink.Right <= 0 || inkX + ink.Left >= w ||
        inkY + ink.Bottom <= 0 || inkY + ink.Top >= h)
      return true; // no pixel of it is on the picture
    if (from.File->Colour) {
      const uint32_t index =
          glyph.ByCharacter ? FT_Get_Char_Index(from.Face, glyph.Code == '\t' ? U' ' : glyph.Code)
                            : glyph.Code;
      if (const TFaceFile::TScaled* scaled = ScaledGlyph(from, index, height)) {
        DrawScaled(target, *scaled, inkX + scaled->Left, inkY + scaled->Top, pixel,
                   style.OwnColours);
        return true;
      }
    }
    TFontEngine::Size(*from.File, height);
    FT_GlyphSlot slot = Rendered(glyph.ByCharacter ? LoadGlyph(from, glyph.Code)
                                                   : LoadGlyphIndex(from, glyph.Code));
    if (!slot) return true;
    if (from.File->Colour) {
      const double scale =
          static_cast<double>(height) / std::max<FT_UShort>(1, from.Face->size->metrics.y_ppem);
      const int64_t left =
          penX + glyph.OffsetX + static_cast<int64_t>(Round(slot->bitmap_left * scale));
      const int64_t top =
          baseline - glyph.OffsetY - static_cast<int64_t>(Round(slot->bitmap_top * scale));
      DrawColour(target, slot->bitmap, left, top, scale, pixel, style.OwnColours);
    } else {
      DrawMono(target, slot->bitmap, penX + glyph.OffsetX + slot->bitmap_left,
               baseline - glyph.OffsetY - slot->bitmap_top, pixel);
    }
    return true;
  });
  DrawLines(target, face, font, x, x + end, baseline, pixel);
}

// The ink of a glyph as DrawLine draws it, from the file's cache or rendered once.
TFaceFile::TInk GlyphInk(TFace& face, const TPlacedGlyph& glyph, int height) {
  TFaceFile& file = *face.File;
  const uint32_t index = glyph.ByCharacter
                             ? FT_Get_Char_Index(face.Face, glyph.Code == '\t' ? U' ' : glyph.Code)
                             : glyph.Code;
  auto& inks = file.Inks;
  const auto key = std::make_tuple(height, face.SyntheticBold, face.SyntheticItalic);
  auto sized = inks.find(key);
  if (sized == inks.end()) {
    if (inks.size() >= 64) inks.clear(); // documents use few sizes
    sized = inks.emplace(key, std::unordered_map<uint32_t, TFaceFile::TInk>{}).first;
  }
  auto& byGlyph = sized->second;
  auto known = byGlyph.find(index);
  if (known != byGlyph.end()) return known->second;
  if (byGlyph.size() >= 65536) byGlyph.clear(); // bounded for hostile pages
  TFaceFile::TInk ink;
  if (file.Colour) {
    if (const TFaceFile::TScaled* scaled = ScaledGlyph(face, index, height)) {
      // The box of the scaled strike's ink, as DrawScaled draws it.
      int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
      for (int y = 0; y < scaled->Height; ++y)
        for (int x = 0; x < scaled->Width; ++x)
          if (scaled->Pixels[static_cast<std::size_t>(y * scaled->Width + x)]) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
          }
      if (x0 < x1)
        ink = TFaceFile::TInk{scaled->Left + x0, scaled->Top + y0, scaled->Left + x1,
                              scaled->Top + y1};
      byGlyph.emplace(index, ink);
      return ink;
    }
  }
  TFontEngine::Size(file, height);
  if (FT_GlyphSlot slot = Rendered(LoadGlyphIndex(face, index))) {
    const FT_Bitmap& bitmap = slot->bitmap;
    if (file.Colour) {
      // The scaled strike drawn as DrawColour draws it, and the box of its ink.
      const double scale =
          static_cast<double>(height) / std::max<FT_UShort>(1, face.Face->size->metrics.y_ppem);
      if (bitmap.width > 0 && bitmap.rows > 0) {
        const int left = static_cast<int>(Round(slot->bitmap_left * scale));
        const int top = -static_cast<int>(Round(slot->bitmap_top * scale));
        TBitmap strike(std::max(1, static_cast<int>(bitmap.width * scale + 0.5)),
                       std::max(1, static_cast<int>(bitmap.rows * scale + 0.5)));
        strike.Fill(ReservedKeyColour);
        TBitmapTarget target{strike};
        DrawColour(target, bitmap, 0, 0, scale, 0, false);
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (int y = 0; y < strike.Height(); ++y)
          for (int x = 0; x < strike.Width(); ++x)
            if (strike.ScanLine(y)[x] != ReservedKeyColour) {
              x0 = std::min(x0, x);
              x1 = std::max(x1, x + 1);
              y0 = std::min(y0, y);
              y1 = std::max(y1, y + 1);
            }
        if (x0 < x1) ink = TFaceFile::TInk{left + x0, top + y0, left + x1, top + y1};
      }
    } else {
      // The rows and columns that hold a set bit.
      int top = INT_MAX, bottom = INT_MIN, left = INT_MAX, right = INT_MIN;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* bits = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned col = 0; col < bitmap.width; ++col) {
          if (!(bits[col >> 3] & (0x80 >> (col & 7)))) continue;
          top = std::min(top, static_cast<int>(row));
          bottom = std::max(bottom, static_cast<int>(row) + 1);
          left = std::min(left, static_cast<int>(col));
          right = std::max(right, static_cast<int>(col) + 1);
        }
      }
      if (top < bottom) {
        ink.Left = slot->bitmap_left + left;
        ink.Right = slot->bitmap_left + right;
        ink.Top = top - slot->bitmap_top;
        ink.Bottom = bottom - slot->bitmap_top;
      }
    }
  }
  byGlyph.emplace(index, ink);
  return ink;
}

TLineInk MeasureInk(const TFont& font, std::u32string_view text, const TLineStyle& style) {
  TLineInk result;
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return result;
  const int height = face.File->Height;
  const int64_t baseline = Ascent(face);
  auto add = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (left >= right || top >= bottom) return;
    if (result.Empty) {
      result = TLineInk{result.Advance, false, left, top, right, bottom};
      return;
    }
    result.Left = std::min(result.Left, left);
    result.Top = std::min(result.Top, top);
    result.Right = std::max(result.Right, right);
    result.Bottom = std::max(result.Bottom, bottom);
  };
  TLineLayout layout(face, font.Style, text, font.Language);
  result.Advance = layout.Walk(style.RightToLeft, [&](const TPlacedGlyph& glyph) {
    const TFaceFile::TInk ink = GlyphInk(*glyph.Face, glyph, height);
    const int64_t x = glyph.PenX + glyph.OffsetX, y = baseline - glyph.OffsetY;
    add(x + ink.Left, y + ink.Top, x + ink.Right, y + ink.Bottom);
    return true;
  });
  // The underline and the strike-out, as DrawLines draws them.
  if (font.Style & (fsUnderline | fsStrikeOut)) {
    TFontEngine::Size(*face.File, height);
    const double scale = static_cast<double>(font.Height) / face.Face->units_per_EM;
    if (font.Style & fsUnderline) {
      const int thickness =
          std::max(1, static_cast<int>(Round(face.Face->underline_thickness * scale)));
      const int64_t top = baseline - static_cast<int>(Round(face.Face->underline_position * scale));
      add(0, top, result.Advance, top + thickness);
    }
    if (font.Style & fsStrikeOut) {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.Face, FT_SFNT_OS2));
      const int position =
          os2 ? static_cast<int>(Round(os2->yStrikeoutPosition * scale)) : font.Height / 3;
      const int thickness =
          os2 ? std::max(1, static_cast<int>(Round(os2->yStrikeoutSize * scale))) : 1;
      add(0, baseline - position, result.Advance, baseline - position + thickness);
    }
  }
  return result;
}

} // namespace

void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, const std::string& text,
             uint32_t pixel) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TFace& face = TFontEngine::Instance().Face(font.Name, font.Style, font.Height);
  if (!face.Face) return;
  // The controls' texts: each byte's character from the face, one after another.
  const int64_t baseline = y + Ascent(face);
  const int w = bitmap.Width(), h = bitmap.Height();
  TBitmapTarget target{bitmap};
  const int64_t margin = 2 * static_cast<int64_t>(face.File->Height) + 2;
  const int64_t cellTop = y, cellBottom = y + LineHeight(face, font);
  const bool rowsVisible = cellBottom + margin > 0 && cellTop - margin < h;
  int64_t penX = x;
  for (const char c : text) {
    const char32_t ch = Cp1252ToUnicode(static_cast<uint8_t>(c));
    const int advance = Advance(face, ch);
    if (!rowsVisible || penX + advance + margin <= 0 || penX - margin >= w) {
      penX += advance;
      if (penX - margin >= w) break;
      continue;
    }
    if (FT_GlyphSlot slot = Rendered(LoadGlyph(face, ch)))
      DrawMono(target, slot->bitmap, penX + slot->bitmap_left, baseline - slot->bitmap_top, pixel);
    penX += advance;
  }
  DrawLines(target, face, font, x, penX, baseline, pixel);
}

void TextOut(TBitmap& bitmap, int64_t x, int64_t y, const TFont& font, std::u32string_view text,
             uint32_t pixel, const TLineStyle& style) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TBitmapTarget target{bitmap};
  DrawLine(target, x, y, font, text, pixel, style);
}

void TextOut(TSparsePicture& picture, int64_t x, int64_t y, const TFont& font,
             std::u32string_view text, uint32_t pixel, const TLineStyle& style) {
  const std::lock_guard<std::mutex> lock(FontLock());
  TSparseTarget target{picture};
  DrawLine(target, x, y, font, text, pixel, style);
}

TLineInk LineInk(const TFont& font, std::u32string_view text, const TLineStyle& style) {
  const std::lock_guard<std::mutex> lock(FontLock());
  return MeasureInk(font, text, style);
}

bool FamilyInstalled(const std::string& name) {
  const std::lock_guard<std::mutex> lock(FontLock());
  const TFace& face = TFontEngine::Instance().Face(name, 0, 12);
  return face.Face && !face.StandIn;
}

} // namespace od
