// Makes the demo saver's content: a lake at dusk (scene and water mask), its wave and
// weather settings, four greeting pages and a tune. Everything is drawn or written here, so
// anyone can make it again:  ondaris_demogen assets/demo
#include "Bitmap.h"
#include "ImageFiles.h"
#include "JPEGImage.h"
#include "MaskCode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Rows above Horizon hold sky and hills, the rows from it down the lake and bank. The lower part
// (338 rows) must not be taller than the upper (430), or the lake runs out of rows to mirror.
constexpr int W = 1024, H = 768, Horizon = 430;

struct TRGB {
  double R, G, B;
};

// The weight t is not limited: outside 0..1 the colour runs past a or b, and Pixel clamps the
// result.
TRGB Mix(TRGB a, TRGB b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

uint32_t Pixel(TRGB c) {
  // Adding a half rounds to the nearest level: 127.6 becomes 128. A clamped 255 becomes 255.5 and
  // is cut back to 255, so a channel cannot spill into its neighbour.
  auto ch = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5); };
  return ch(c.R) << 16 | ch(c.G) << 8 | ch(c.B);
}

// Smooth value noise in 0..1, the same for the same arguments on every machine.
double Hash(int x, int y) {
  // Unsigned arithmetic wraps by definition, which keeps the result equal everywhere; signed
  // overflow would be undefined.
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}
double Noise(double x, double y) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  double fx = x - xi, fy = y - yi;
  // Eases the fraction so that the slope is 0 at the grid points and the cells join without
  // creases. The sum below then blends the four corners: at fx = fy = 0 it is a, at fx = fy = 1 it
  // is d.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = Hash(xi, yi), b = Hash(xi + 1, yi), c = Hash(xi, yi + 1), d = Hash(xi + 1, yi + 1);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}
// Each octave has twice the detail and half the weight of the one before. Three octaves weigh 0.5,
// 0.25 and 0.125, so the sum stays within 0.875; the thresholds used on it depend on the octave
// count.
double Fractal(double x, double y, int octaves) {
  double sum = 0, amp = 0.5, f = 1;
  for (int i = 0; i < octaves; ++i, amp *= 0.5, f *= 2)
    sum += amp * Noise(x * f, y * f);
  return sum;
}

constexpr int SunX = 560, SunY = 352;
const TRGB SkyTop{12, 16, 52}, SkyMid{78, 52, 118}, SkyLow{236, 128, 92}, SkyHorizon{255, 186, 120};
const TRGB SunCore{255, 236, 190}, HillFar{92, 58, 104}, HillNear{38, 26, 58}, Bank{14, 12, 24};

TRGB SkyAt(int x, int y) {
  // Each stretch of the gradient is rescaled to 0..1, so the colours meet at the joins, near rows
  // 236 and 365. Callers pass only rows above Horizon, which keeps t below 1.
  double t = static_cast<double>(y) / Horizon;
  TRGB c = t < 0.55   ? Mix(SkyTop, SkyMid, t / 0.55)
           : t < 0.85 ? Mix(SkyMid, SkyLow, (t - 0.55) / 0.3)
                      : Mix(SkyLow, SkyHorizon, (t - 0.85) / 0.15);
  // Soft pink clouds in bands.
  double cloud = Fractal(x / 180.0, y / 28.0, 5);
  double band =
      std::exp(-std::pow((y - 250) / 60.0, 2)) + 0.6 * std::exp(-std::pow((y - 150) / 40.0, 2));
  // Only noise above 0.45 makes cloud: 0.65 gives 0.44 before the band fades it by height.
  double amount = std::clamp((cloud - 0.45) * 2.2, 0.0, 1.0) * band;
  c = Mix(c, TRGB{250, 150, 150}, 0.55 * amount);
  // The setting sun and its glow.
  double dx = x - SunX, dy = y - SunY;
  double dist = std::sqrt(dx * dx + dy * dy);
  // Returning here keeps glow and stars off the disc, which also covers the clouds.
  if (dist < 46) return Mix(SunCore, SkyHorizon, dist / 46 * 0.3);
  c = Mix(c, SkyHorizon, 0.55 * std::exp(-dist / 120));
  // A few stars high up.
  if (y < 170 && Hash(x, y * 7 + 3) > 0.9985) c = Mix(c, TRGB{255, 250, 230}, 0.9 - y / 300.0);
  return c;
}

// Heights of the hill silhouettes (row where the hill starts) at column x.
int FarHill(int x) {
  // The fixed second coordinate makes a one-dimensional outline out of the noise; NearHill and
  // BankTop do the same with other rows, so the three outlines differ.
  return static_cast<int>(330 + 55 * Fractal(x / 260.0, 1.7, 4) - 20 * std::sin(x / 190.0));
}
int NearHill(int x) {
  double left = std::exp(-std::pow(x / 330.0, 2)),
         right = std::exp(-std::pow((x - 1024) / 260.0, 2));
  // The hill is high at both edges and low between them: at x = 0 it starts at row 306 and at x =
  // 1024 at row 276, before the bumps lower it by up to 23 rows.
  return static_cast<int>(Horizon - 120 * left - 150 * right + 25 * Fractal(x / 70.0, 5.3, 4) - 4);
}

int NearHill(int x);

// The waterfall coming down the right-hand hill into the lake: narrow where it leaves the
// hillside, wider as it falls.
bool InFall(int x, int y) {
  const int top = NearHill(902) + 6;
  if (y < top || y >= Horizon) return false;
  double centre = 902 + 5 * std::sin(y / 37.0);
  // Half the width grows by one pixel every 14 rows: 70 rows below the top it is 3 + 5 = 8.
  return std::abs(x - centre) < 3 + (y - top) / 14.0;
}

TRGB Land(int x, int y) {
  // Tested nearest first: the fall covers the near hill, which covers the far hill, which covers
  // the sky.
  if (InFall(x, y)) {
    double streak = Fractal(x / 2.5, y / 30.0, 3);
    TRGB water = Mix(TRGB{120, 130, 180}, TRGB{225, 230, 250}, streak);
    // The hill's colour tints the water where it starts and has faded out 60 rows below the hill's
    // edge.
    return Mix(water, HillNear, 0.35 * (1 - std::min(1.0, (y - NearHill(902)) / 60.0)));
  }
  if (y >= NearHill(x))
    return Mix(HillNear, TRGB{60, 36, 60}, 0.25 * Fractal(x / 30.0, y / 30.0, 3));
  if (y >= FarHill(x)) return Mix(HillFar, SkyLow, 0.18 * (1 - (y - FarHill(x)) / 80.0));
  return SkyAt(x, y);
}

// The near bank at the bottom left, with reeds.
int BankTop(int x) {
  return static_cast<int>(H - 100 * std::exp(-std::pow(x / 320.0, 2)) +
                          14 * Fractal(x / 30.0, 9.1, 3));
}
bool OnBank(int x, int y) {
  if (y >= BankTop(x)) return true;
  // Reeds: thin stalks leaning a little, on the higher part of the bank.
  for (int stalk = std::max(0, x - 6); stalk <= x; ++stalk) {
    // About one column in ten up to 300 grows a reed, and always the same ones, since the hash
    // depends on the column alone.
    if (stalk > 300 || Hash(stalk, 77) < 0.9) continue;
    int height = 25 + static_cast<int>(45 * Hash(stalk, 5));
    int base = BankTop(stalk);
    // The stalk shifts right in proportion to the height above its base: with height 40 and a lean
    // of 3, 20 rows up it stands 20 * 3 / 40 = 1 pixel over. The search from x - 6 must reach
    // further than the largest lean.
    if (y < base && y >= base - height &&
        x == stalk + (base - y) * static_cast<int>(4 * Hash(stalk, 9)) / height)
      return true;
  }
  return false;
}

// Fills both bitmaps in one pass so that they agree pixel for pixel. The mask is MaskColors[0] on
// the lake, MaskColors[1] on the fall and 0 elsewhere; the fall's reflection counts as lake.
void MakeScene(od::TBitmap& scene, od::TBitmap& mask) {
  scene.SetSize(W, H);
  mask.SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      TRGB c;
      uint32_t level = 0;
      if (y < Horizon) {
        c = Land(x, y);
        if (InFall(x, y)) level = od::MaskColors[1];
      } else if (OnBank(x, y)) {
        c = Mix(Bank, TRGB{30, 22, 40}, Fractal(x / 12.0, y / 12.0, 2));
      } else {
        // The lake mirrors the land and sky above it, darker and bluer further down.
        int mirror = std::max(0, 2 * Horizon - y - 1);
        c = Land(x, mirror);
        double depth = static_cast<double>(y - Horizon) / (H - Horizon);
        c = Mix(c, TRGB{16, 24, 64}, 0.25 + 0.45 * depth);
        // The sun's path widens from 30 to 120 pixels and fades from 0.8 to 0.3 towards the
        // viewer. The noise test below breaks it into flat dashes.
        double glint = std::exp(-std::pow((x - SunX) / (30 + 90 * depth), 2)) * (0.8 - 0.5 * depth);
        if (Fractal(x / 9.0, y / 2.0, 2) > 0.5) c = Mix(c, TRGB{255, 210, 150}, glint);
        level = od::MaskColors[0];
      }
      scene.SetPixel(x, y, Pixel(c));
      mask.SetPixel(x, y, level);
    }
}

const char* Params =
    "; The demo's waves: the lake sways gently and grows towards the viewer, the waterfall\n"
    "; shimmers downwards; a light snow falls.\n"
    "[Wave0]\nAmplitude=3\nFrequency=70\nPhaseStep=5\nPhaseIncreasing=1\nShiftHorizontal="
    "1\nShiftVertical=1\n"
    "Perspective=1\nPeriod=360\nScatter=0\n"
    "[Wave1]\nAmplitude=2\nFrequency=110\nPhaseStep=14\nPhaseIncreasing=1\nShiftHorizontal="
    "0\nShiftVertical=1\n"
    "Perspective=0\nPeriod=360\nScatter=28\n"
    "[Weather]\nKind=1\nCount=260\nSpeedIndex=6\nAngle=90\nDropLength=0\n";

std::string Rtf(const std::string& fonts, const std::string& body) {
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl" + fonts +
         "}\n{\\colortbl ;\\red255\\green255\\blue255;}\n\\viewkind4\\uc1" + body + "\n}\n";
}

// A Standard MIDI File of format 1 (a tempo track and one track per part).
struct TNote {
  int Beat8; // start in eighths
  int Length8;
  int Key;
  int Velocity;
};

// MIDI's variable-length number: seven bits a byte, highest first, with the top bit set on all but
// the last. 240 becomes 81 70 in hex, and 0 is still one byte.
std::string Vlq(uint32_t n) {
  std::string b(1, static_cast<char>(n & 0x7F));
  while (n >>= 7)
    b.insert(b.begin(), static_cast<char>((n & 0x7F) | 0x80));
  return b;
}
std::string Be(uint32_t v, int bytes) {
  std::string b;
  for (int i = bytes - 1; i >= 0; --i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return b;
}

std::string Track(int channel, int program, std::vector<TNote> notes) {
  struct TEvent {
    uint32_t Tick;
    int Order;
    std::string Bytes;
  };
  std::vector<TEvent> events;
  const uint32_t eighth = 240; // 480 ticks a beat
  for (const TNote& n : notes) {
    events.push_back({n.Beat8 * eighth, 1,
                      std::string{static_cast<char>(0x90 | channel), static_cast<char>(n.Key),
                                  static_cast<char>(n.Velocity)}});
    // Ending 10 ticks early releases a key before it is struck again, as in the run of A4 in
    // phrase c: an eighth at tick 0 ends at 230 and the next starts at 240.
    events.push_back({(n.Beat8 + n.Length8) * eighth - 10, 0,
                      std::string{static_cast<char>(0x80 | channel), static_cast<char>(n.Key), 0}});
  }
  std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
    return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order;
  });
  std::string t =
      Vlq(0) + std::string{static_cast<char>(0xC0 | channel), static_cast<char>(program)};
  uint32_t now = 0;
  for (const TEvent& e : events) {
    // Times are stored as the distance from the event before. The subtraction is unsigned, so the
    // events must be sorted first.
    t += Vlq(e.Tick - now) + e.Bytes;
    now = e.Tick;
  }
  // The length is given because the literal holds a zero byte, at which a plain C string would
  // end.
  t += Vlq(eighth * 4) + std::string("\xFF\x2F\x00", 3);
  return "MTrk" + Be(static_cast<uint32_t>(t.size()), 4) + t;
}

std::string Tune() {
  // A traditional carol, twice: on a celesta, then an octave higher on a flute, over strings
  // and a bass. Durations in eighths.
  struct TStep {
    const char* Note;
    int Length;
  };
  const std::vector<TStep> a = {{"G4", 3}, {"F4", 1}, {"E4", 2}, {"D4", 2}, {"C4", 2}, {"D4", 2},
                                {"E4", 2}, {"C4", 2}, {"D4", 1}, {"E4", 1}, {"F4", 1}, {"D4", 1},
                                {"E4", 3}, {"D4", 1}, {"C4", 2}, {"B3", 2}, {"C4", 4}};
  const std::vector<TStep> b = {{"D4", 3}, {"E4", 1}, {"F4", 2}, {"D4", 2},  {"E4", 3}, {"F4", 1},
                                {"G4", 2}, {"D4", 2}, {"E4", 1}, {"F#4", 1}, {"G4", 2}, {"A4", 1},
                                {"B4", 1}, {"C5", 2}, {"B4", 2}, {"A4", 2},  {"G4", 4}};
  const std::vector<TStep> c = {{"G4", 3}, {"F4", 1}, {"E4", 2}, {"D4", 2}, {"C4", 2}, {"D4", 2},
                                {"E4", 2}, {"C4", 2}, {"A4", 1}, {"A4", 1}, {"A4", 1}, {"A4", 1},
                                {"G4", 3}, {"F4", 1}, {"E4", 2}, {"D4", 2}, {"C4", 4}};
  auto key = [](const std::string& n) {
    static const int base[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    int k = base[n[0] - 'A'];
    std::size_t i = 1;
    if (n[i] == '#') k += 1, ++i;
    // C4 is 60: F#4 gives 5 + 1 + 12 * 5 = 66.
    return k + 12 * (std::stoi(n.substr(i)) + 1);
  };
  // Chord roots per bar (C = 0): the phrases A A B C.
  const int chords[16] = {0, 0, 7, 0, 0, 0, 7, 0, 7, 0, 2, 7, 0, 0, 5, 0};
  std::vector<TNote> melody1, melody2, pad, bass;
  int at = 0;
  for (int round = 0; round < 2; ++round) {
    int start = at;
    // Each phrase lasts 32 eighths, so a round is 128, the 16 bars that chords covers. A changed
    // length would pull the melody away from the chords and bass.
    for (const auto* phrase : {&a, &a, &b, &c})
      for (const TStep& s : *phrase) {
        if (round == 0)
          melody1.push_back({at, s.Length, key(s.Note), 96});
        else
          melody2.push_back({at, s.Length, key(s.Note) + 12, 88});
        at += s.Length;
      }
    for (int bar = 0; bar < 16; ++bar) {
      // A chord of 7 gives root 55: strings on 67, 71 and 74, bass on 43 and then its fifth, 50.
      int root = 48 + chords[bar];
      int third = chords[bar] == 7 || chords[bar] == 2 ? 4 : (chords[bar] == 5 ? 4 : 4);
      for (int k : {root, root + third, root + 7})
        pad.push_back({start + bar * 8, 8, k + 12, 52});
      bass.push_back({start + bar * 8, 4, root - 12, 84});
      bass.push_back({start + bar * 8 + 4, 4, root - 5, 72});
    }
  }
  std::string tempo =
      Vlq(0) + "\xFF\x51\x03" + Be(500000, 3) + Vlq(0) + std::string("\xFF\x2F\x00", 3);
  // The header promises format 1, five tracks and 480 ticks a beat. The count must match the tempo
  // track plus the Track calls below, and the 480 the eighth of 240 ticks in Track.
  std::string file = "MThd" + Be(6, 4) + Be(1, 2) + Be(5, 2) + Be(480, 2);
  file += "MTrk" + Be(static_cast<uint32_t>(tempo.size()), 4) + tempo;
  file += Track(0, 8, melody1);  // celesta
  file += Track(1, 73, melody2); // flute
  file += Track(2, 48, pad);     // strings
  file += Track(3, 32, bass);    // acoustic bass
  return file;
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed as well, so this test also catches a folder that does
  // not exist; none is created here.
  if (!out) throw std::runtime_error("cannot write " + name);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ondaris_demogen OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  od::TBitmap scene, mask;
  MakeScene(scene, mask);
  Write(dir + "scene.jpg", od::EncodeJPEG(scene, 88));
  // The mask's words must come back exactly, which JPEG would not keep along the edges of the
  // water.
  od::SavePNG(dir + "mask.png", mask);
  Write(dir + "params.ini", Params);
  Write(dir + "page1.rtf",
        Rtf("{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}",
            "\\pard\\qc\\b\\f0\\fs64 Season\\rquote s Greetings\\b0\\par\n"
            "\\pard\\qc\\i\\f0\\fs32 peace on the water, light on the hills\\i0\\par"));
  Write(dir + "page2.rtf", Rtf("{\\f0\\fswiss\\fcharset0 Arial;}",
                               "\\pard\\ql\\f0\\fs28 The year is folding its wings,\\par\n"
                               "\\pard\\ql\\f0\\fs28 the lake keeps the last of the sun,\\par\n"
                               "\\pard\\ql\\f0\\fs28 and snow comes down to listen.\\par"));
  Write(dir + "page3.rtf", Rtf("{\\f0\\fmodern\\fcharset0 Courier New;}",
                               "\\pard\\qr\\b\\f0\\fs30 May the new year bring you\\b0\\par\n"
                               "\\pard\\qr\\f0\\fs30 calm days and bright evenings\\par"));
  Write(dir + "page4.rtf", Rtf("{\\f0\\fswiss\\fcharset0 Tahoma;}",
                               "\\pard\\qc\\b\\ul\\f0\\fs56 Happy New Year\\ulnone\\b0\\par\n"
                               "\\pard\\qc\\f0\\fs28 with warm wishes from all of us\\par"));
  Write(dir + "tune.mid", Tune());
  std::printf("demo content written to %s\n", dir.c_str());
  return 0;
}
