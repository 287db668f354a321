// Writes the fuzzing targets' seed corpus with the project's own writers: small pictures
// encoded as JPEG, mask codes, project, greeting pages and package files, page documents,
// settings files and tunes. Run from the source root after changing what it writes:
//   build/tests/fuzz/fuzz_make_seeds tests/fuzz/corpus
#include "AppendedPackage.h"
#include "Files.h"
#include "GreetingPages.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "ProjectFile.h"
#include "TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(Root + "/" + target);
  od::WriteWholeFile(Root + "/" + target + "/" + name, bytes);
}

std::string Codes(const od::TDynIntArray& code) {
  std::string out;
  for (int32_t v : code)
    od::AppendLittleEndian32(out, v);
  return out;
}

// A small dusk scene: sky above, water below, in smooth gradients that encode small.
od::TBitmap Scene(int w, int h) {
  od::TBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = y < h / 2 ? 200 - 6 * y : 30, g = y < h / 2 ? 90 + 2 * x : 60 + 3 * y,
                     bl = y < h / 2 ? 120 : 150 + 4 * x;
      b.SetPixel(x, y, (r & 0xFF) << 16 | (g & 0xFF) << 8 | (bl & 0xFF));
    }
  return b;
}

// Water of all four sources below a dry sky, and a dry patch in the water.
od::TBitmap Mask(int w, int h) {
  od::TBitmap m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int level = y < h / 2 ? 0 : 1 + (x * 4 / w);
      if (y > h * 3 / 4 && x > w / 3 && x < w / 2) level = 0;
      m.SetPixel(x, y, od::MaskColor(level));
    }
  return m;
}

od::TWaveParam Wave(int32_t amplitude, int32_t frequency, int32_t step, bool horizontal,
                    bool vertical, bool perspective, int32_t period, int32_t scatter) {
  od::TWaveParam w;
  w.Amplitude = amplitude;
  w.Frequency = frequency;
  w.PhaseStep = step;
  w.PhaseIncreasing = 1;
  w.ShiftHorizontal = horizontal;
  w.ShiftVertical = vertical;
  w.Perspective = perspective;
  w.Period = period;
  w.Scatter = scatter;
  return w;
}

od::TWeatherParam Weather(int32_t kind, int32_t count, int32_t speed, int32_t angle,
                          int32_t length) {
  od::TWeatherParam w;
  w.Kind = kind;
  w.Count = count;
  w.SpeedIndex = speed;
  w.Angle = angle;
  w.DropLength = length;
  return w;
}

const char* const Pages[] = {
    R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\fswiss Arial;}}
{\colortbl ;\red255\green255\blue255;}
\viewkind4\uc1\pard\qc\b\f0\fs64 Season\rquote s Greetings\b0\par
\pard\qc\i\f1\fs32 peace on the water, light on the hills\i0\par
})",
    R"({\rtf1\ansi\deff0{\fonttbl{\f0\fnil Tahoma;}{\f1\fnil\fcharset2 Courier New;}}
{\*\generator Riched20 5.50;}\pard\qr\ul\fs28 right\ulnone  and \strike struck\strike0\line
\tab tabbed \'e9t\'e9 \u8364? \uc0\u8220 quoted\u8221\par
\pard\qj\plain\f1\fs20 a long line of words that the page width wraps into more than one line of text\par
{\pict\wmetafile8 0102030405}{\*\unknown skipped}\~\_\emdash\endash\bullet\par})",
    R"({\rtf1{\fonttbl{\f0 Small Fonts;}}\f0\fs8 tiny\par\fs2\par{\b\i bold italic}\par})",
};

// Pages in other scripts: code pages by character set and by the document, double-byte text,
// escapes with their fallbacks, surrogates, right-to-left paragraphs, text without spaces.
const char* const UnicodePages[] = {
    R"({\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\fcharset161 Arial;}{\f2\fcharset238\cpg1250 Arial;}}
\pard\qc\'cf\'f0\'e8\'e2\'e5\'f2 \f1\'c1\'e1\f2 \'b9\'9c\par})",
    R"({\rtf1\ansi\deff0{\fonttbl{\f0\fnil\fcharset134 \'cb\'ce\'cc\'e5;}{\f1\fcharset128 \'82\'6c\'82\'72;}{\f2\fcharset129 Gulim;}{\f3\fcharset136 MingLiU;}}
\pard\f0\'c4\'e3\'ba\'c3\'82\f1\'82\'a0\'83A\'96\{\f2\'b0\'a1\f3\'a4\'40\uc2\u20320\'c4\'e3\par})",
    R"({\rtf1\ansi\deff0{\fonttbl{\f0\fcharset177 Arial;}{\f1\fcharset178 Arial;}}
\pard\rtlpar\'e0\'fa \f1\'c7\'e3\par\pard\ql\ltrpar\u1605?\u1585?\par\pard\qj\u8295?abc\u8297? \u1513?\line x\par})",
    R"({\rtf1\ansi{\fonttbl{\f0\fcharset222 Tahoma;}}\uc1\pard\'a1\'c1\'e4 \u3626?\u3623?\u3633?\u3626?\u3604?\u3637?\u3588?\u3619?\u3633?\u3610?
\u-10179?\u-8704?\uc0 \u55356\uc1 \u57225\'3f\u-10179?x{\upr{\'3f}{\*\ud{\u1055?}}}\u26085?\u26412?\u35486?\u12290?\u769?\u769?\par})",
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  Root = argv[1];

  // Mask codes.
  const od::TBitmap mask = Mask(24, 18);
  Seed("maskcode", "scene-mask", Codes(od::EncodeMask(mask)));
  Seed("maskcode", "crossing-rows", Codes({5, 3, 72, 11, 94, 3, 0, -12, 41, 2000}));
  Seed("maskcode", "one-pixel", Codes({1, 1, 14}));

  // Projects: one per kind of motion and weather.
  od::TProjectFileContent p;
  p.Title = "Dusk";
  p.Credit = "Ondaris";
  p.ExtraText = "seed";
  p.ThumbnailJPEG = od::EncodeJPEG(Scene(8, 6), 40);
  p.SceneJPEG = od::EncodeJPEG(Scene(24, 18), 50);
  p.MaskCode = od::EncodeMask(mask);
  p.Waves = {Wave(3, 70, 5, true, true, true, 360, 0), Wave(2, 110, 14, false, true, false, 360, 6),
             Wave(4, 30, 9, true, false, false, 180, 0), Wave(1, 12, 3, true, true, false, 90, 2)};
  p.Weather = Weather(0, 0, 0, 0, 0);
  Seed("project", "waves", od::BuildProjectFile(p));
  p.Weather = Weather(1, 60, 6, 0, 0);
  Seed("project", "snow", od::BuildProjectFile(p));
  p.Weather = Weather(2, 80, 12, 70, 30);
  p.Waves.resize(2);
  Seed("project", "rain-two-waves", od::BuildProjectFile(p));

  // Page documents, and greeting pages files of them.
  std::vector<od::TGreetingPage> pages;
  int i = 0;
  for (const char* doc : Pages) {
    Seed("richtext", "page" + std::to_string(++i) + ".rtf", doc);
    pages.push_back({0x00FFD75E, 3 + i, doc});
  }
  i = 0;
  for (const char* doc : UnicodePages)
    Seed("richtext", "unicode" + std::to_string(++i) + ".rtf", doc);
  Seed("greetings", "three-pages-loop", od::BuildGreetingsFile(pages, true, false));
  Seed("greetings", "one-page-pulse", od::BuildGreetingsFile({pages[2]}, false, true));
  Seed("greetings", "two-pages-hold", od::BuildGreetingsFile({pages[1], pages[2]}, false, false));

  // Settings files.
  Seed("settings", "plain.ini", "[Config]\r\nSpeed=120\r\nSound=0\r\n");
  Seed("settings", "mixed.ini",
       "; saver settings\n[Other]\nSpeed=5\n\n[ config ]\n  sound = 1 "
       "\nSPEED=$7F\n[Config]\nSpeed=-0x10\n");
  Seed("settings", "empty.ini", "");

  // Tunes.
  const std::string tune = odtest::MidiNotes({60, 64, 67, 72}, 240);
  Seed("midi", "notes.mid", tune);
  // Format 1, two tracks: running status, a system-exclusive event, a long delta, an
  // unknown chunk between the tracks.
  const std::string track1 = std::string("\x00\xFF\x51\x03\x07\xA1\x20\x00\xFF\x2F\x00", 11);
  const std::string track2 =
      std::string("\x00\x90\x3C\x40\x60\x3E\x40\x81\x70\x3C\x00\x00\xF0\x03\x7E\x09\xF7"
                  "\x00\xC1\x05\x00\xE0\x00\x40\x8F\xFF\x7F\x80\x3E\x00\x00\xFF\x2F\x00",
                  34);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string twoTracks = std::string("MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xE0", 14) +
                                "MTrk" + be32(track1.size()) + track1 + "XTRA" + be32(2) + "ab" +
                                "MTrk" + be32(track2.size()) + track2;
  Seed("midi", "two-tracks.mid", twoTracks);
  // The same tunes played, and a chord on every channel in SMPTE time (25 frames of 40 ticks)
  // with each kind of channel message.
  Seed("tune", "notes.mid", tune);
  Seed("tune", "two-tracks.mid", twoTracks);
  std::string chord;
  for (int c = 0; c < 16; ++c)
    chord += std::string{'\0',  static_cast<char>(0xC0 | c), static_cast<char>(c * 7),
                         '\0',  static_cast<char>(0x90 | c), static_cast<char>(48 + c),
                         '\x50'};
  chord += std::string("\x00\xB0\x07\x64\x00\xA1\x31\x20\x00\xD2\x40\x00\xE3\x00\x50"
                       "\x83\x74\x80\x30\x00\x00\xFF\x2F\x00",
                       24);
  Seed("tune", "smpte-chord.mid",
       std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\xE7\x28", 14) + "MTrk" +
           be32(chord.size()) + chord);

  // Packages: a stand-in engine with the three entries appended, as odpack bundle does.
  p.Weather = Weather(1, 10, 3, 0, 0);
  const std::vector<std::string> entries = {od::BuildProjectFile(p),
                                            od::BuildGreetingsFile({pages[2]}, false, false), tune};
  auto package = [&](int count, std::size_t cut) {
    std::string out = "\x7F"
                      "ELF stand-in engine {ODRESROURCE} plain marker text\n";
    out += od::ShiftedPackageMarker();
    od::AppendLittleEndian32(out, count);
    for (const std::string& e : entries) {
      od::AppendLittleEndian32(out, static_cast<int32_t>(e.size()));
      out += e;
    }
    return out.substr(0, out.size() - cut);
  };
  Seed("package", "saver", package(3, 0));
  Seed("package", "saver-cut-short", package(3, 40));
  Seed("package", "saver-two-entries", package(2, 0));
  // Savers as odpack info and unpack read them: the same packages, one after an engine whose
  // section table names a debug section.
  Seed("odpacksaver", "saver", package(3, 0));
  Seed("odpacksaver", "saver-cut-short", package(3, 40));
  std::string elf = std::string("\x7F"
                                "ELF\x02\x01\x01",
                                7) +
                    std::string(57, '\0');
  elf[0x28] = 64;              // the section table right after the header
  elf[0x3A] = 64;              // 64 bytes a section header
  elf[0x3C] = 3;               // three sections
  elf[0x3E] = 2;               // the names in the last
  std::string table(64, '\0'); // the empty first section
  std::string debug(64, '\0'), names(64, '\0');
  debug[0] = 1;  // ".debug_info" at 1 in the names
  debug[4] = 1;  // data
  debug[25] = 1; // its bytes after the table, at 256
  debug[32] = 16;
  names[0] = 13;
  names[4] = 3;   // a string table
  names[24] = 16; // at 272
  names[25] = 1;
  names[32] = 23;
  elf +=
      table + debug + names + std::string(16, '\0') + std::string("\0.debug_info\0.shstrtab\0", 23);
  Seed("odpacksaver", "saver-debug-engine",
       elf +
           package(3, 0).substr(std::string("\x7F"
                                            "ELF stand-in engine {ODRESROURCE} plain marker text\n")
                                    .size()));
  return 0;
}
