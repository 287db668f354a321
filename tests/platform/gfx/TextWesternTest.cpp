// Western lines draw exactly as they did before lines were shaped, reordered and completed
// from other fonts: one picture per line of the table below, compared with the hash of the
// picture the earlier drawing code made of it.
//
// How the hashes were made: this file was built and run on the commit before shaping came in
// (per-character advances from each face's character map, glyphs placed at the pen one after
// another), with fontconfig limited to the fonts that setup then installed (fonts-dejavu-core
// and fonts-liberation: FONTCONFIG_FILE naming only their folders), and each hash the failure
// printed was written into the table. The same hashes came out with every font of the test
// machine visible, except for the family the system has no face for (that one drew from Noto
// Sans there, which is why the default family is now fixed). Lines that would draw from a
// face only some machines have (an oblique DejaVu) are left out.
#include "Fonts.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <string>

using namespace od;

namespace {

constexpr uint32_t Key = 0x00FF00FF; // the page layer's key colour
constexpr uint32_t Ink = 0x00FFEEDD;

// FNV-1a over the line's width as measured, the picture's size and its pixel words.
uint64_t PictureHash(const TBitmap& b, int width) {
  uint64_t h = 14695981039346656037ull;
  auto add = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  add(static_cast<uint32_t>(width));
  add(static_cast<uint32_t>(b.Width()));
  add(static_cast<uint32_t>(b.Height()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      add(b.Pixel(x, y));
  return h;
}

struct TWesternLine {
  const char* Family;
  uint8_t Style;
  int Height;
  std::u32string Text;
  bool Cp1252; // drawn through the controls' 8-bit entry point instead
  int X;       // where the line starts (a negative one is clipped on the left)
  uint64_t Hash;
};

const std::u32string Pangram = U"The quick brown fox jumps over the lazy dog 0123456789";
const std::u32string Punctuation =
    U"\u201EQuotes\u201C \u2018single\u2019 \u2026 \u20AC5 \u2013 \u2014 \u2022 \u2122 "
    U"\u2030 \u0160\u0161\u017D\u017E\u0178 \u0152\u0153 \u0192 \u02C6\u02DC \u2020\u2021 "
    U"\u2039\u203A \u00AB\u00BB \u00A9\u00AE\u00B0\u00B1\u00BD";
const std::u32string Accents = U"Fr\u00F6hliche Weihnachten, Zo\u00EB! \u00C7a va? Se\u00F1or, "
                               U"\u00C5ngstr\u00F6m, na\u00EFve caf\u00E9";
const std::u32string Ligatures =
    U"office fi fl ffi ffl AV To Wa Yo LT f\u00E4hig \"quoted\" 'tick' --";
const std::u32string Greek =
    U"\u039A\u03B1\u03BB\u03AC "
    U"\u03A7\u03C1\u03B9\u03C3\u03C4\u03BF\u03CD\u03B3\u03B5\u03BD\u03BD\u03B1";
const std::u32string Russian =
    U"\u0421 \u041D\u043E\u0432\u044B\u043C \u0433\u043E\u0434\u043E\u043C! \u0401\u0436";
const std::u32string Polish = U"Weso\u0142ych \u015Awi\u0105t, \u017C\u00F3\u0142\u0107 \u0144";
const std::u32string Turkish = U"Mutlu y\u0131llar, \u0130yi \u011F\u015F\u00E7 \u00D6\u00DC";
const std::u32string Tabs = U"tab\there\tand there";

const TWesternLine Lines[] = {
    {"Arial", 0, 13, Pangram, false, 4, 0x1daaa2a61c880992},
    {"Arial", 0, 9, Pangram, false, 4, 0xc4ceff743d772bc2},
    {"Arial", fsBold, 24, Punctuation, false, 4, 0x166a1cc326aebdbc},
    {"Arial", fsItalic, 16, Accents, false, 4, 0x7ec5c41ee4f0c7b1},
    {"Arial", fsBold | fsItalic, 37, Ligatures, false, 4, 0x9c96fdd190d10ae1},
    {"Arial", fsUnderline, 19, Pangram, false, 4, 0x39f2fcf7c44b65d4},
    {"Arial", fsStrikeOut, 19, Accents, false, 4, 0xbaa2e54c141101b4},
    {"Arial", fsUnderline | fsStrikeOut | fsBold, 28, Ligatures, false, -37, 0x2c1c2000601a83df},
    {"Arial", 0, 21, Greek, false, 4, 0x9e808151b7d0937e},
    {"Arial", fsBold, 21, Russian, false, 4, 0x38a1c96c1b7eb476},
    {"Arial", 0, 21, Polish, false, 4, 0x444c67aacab14ee3},
    {"Arial", fsItalic, 21, Turkish, false, 4, 0x384221231868462f},
    {"Arial", 0, 15, Tabs, false, 4, 0x1ea941750df15905},
    {"Times New Roman", 0, 16, Pangram, false, 4, 0x63a5c7e9014b5385},
    {"Times New Roman", fsItalic, 24, Ligatures, false, 4, 0x6dfa18602602a322},
    {"Times New Roman", fsBold | fsUnderline, 20, Punctuation, false, 4, 0x46c17236f1a4cc94},
    {"Times New Roman", fsBold | fsItalic, 31, Greek, false, 4, 0x0dc7e74df6a4fbe0},
    {"Courier New", 0, 14, Punctuation, false, 4, 0x19b546653ed37e18},
    {"Courier New", fsBold | fsStrikeOut, 22, Russian, false, 4, 0xe405f561a5903f66},
    {"Tahoma", 0, 13, Pangram, false, 4, 0x90393a1b3208db0e},
    {"Tahoma", fsBold, 18, Accents, false, 4, 0x20e74bdaebe9b1bc},
    {"Tahoma", fsUnderline, 27, Ligatures, false, 4, 0xb679f3f57f4c810e},
    {"Tahoma", 0, 23, Greek, false, 4, 0x81b56e6bd6985154},
    {"MS Sans Serif", 0, 13, Punctuation, false, 4, 0x72e80da836e50453},
    {"No Such Family Anywhere", 0, 17, Pangram, false, 4, 0xc2d2234f382a0a38},
    {"No Such Family Anywhere", fsBold | fsUnderline, 22, Russian, false, 4, 0xf9ac7a8a926a4bf1},
    // The controls' texts through the 8-bit entry point.
    {"Tahoma", 0, 11, Punctuation, true, 4, 0xf50865f55c163c36},
    {"MS Sans Serif", fsBold, 13, Accents, true, 4, 0x22c47459af33b61b},
    {"Arial", fsUnderline, 16, Ligatures, true, 4, 0xb94a0803fe3675d2},
};

} // namespace

TEST(TextWestern, LinesDrawAsBeforeShaping) {
  for (const TWesternLine& line : Lines) {
    const TFont font{line.Family, line.Style, line.Height};
    TBitmap b(520, 60);
    b.Fill(Key);
    int width = 0;
    if (line.Cp1252) {
      std::string bytes;
      for (char32_t c : line.Text)
        bytes += static_cast<char>(UnicodeToCp1252(c));
      TextOut(b, line.X, 6, font, bytes, Ink);
      width = TextWidth(font, bytes);
    } else {
      TextOut(b, line.X, 6, font, line.Text, Ink, {false, true});
      width = TextWidth(font, line.Text);
    }
    const uint64_t hash = PictureHash(b, width);
    std::ostringstream name;
    name << line.Family << " style " << int(line.Style) << " at " << line.Height << " px"
         << (line.Cp1252 ? " (1252)" : "") << ": 0x" << std::hex << std::setw(16)
         << std::setfill('0') << hash;
    EXPECT_EQ(hash, line.Hash) << name.str();
  }
}
