// Lines that hostile pages can hold, measured and drawn: marks on one letter, direction
// controls, thousands of characters from other fonts, very long lines of one script.
#include "Fonts.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

const od::TFont LineFont{"Arial", 0, 32};

// One letter with 100000 combining acute accents after it: by Unicode's rules the 100001 code
// points are a single grapheme cluster.
std::u32string Marks() {
  std::u32string text = U"e";
  text.append(100000, U'\u0301');
  return text;
}

std::u32string Controls() {
  std::u32string text;
  // Four of the five code points in each round are controls, so 2500 rounds give the 10000 of the
  // benchmarks' names. U+202B and U+202A open embeddings that no U+202C closes, so the nesting
  // soon passes the depth limit of 125 in the Unicode bidirectional algorithm; U+2069 closes just
  // the isolate of U+2067.
  for (int i = 0; i < 2500; ++i)
    text += U"\u202B\u0627\u202A\u2067\u2069";
  return text;
}

// Five thousand distinct characters no face of the line's family has, from many scripts.
std::u32string Distinct(char32_t shift) {
  std::u32string text;
  // Pairs of first code point and count; the counts must add up to the 5000 of the benchmarks'
  // names. The shift moves the last pair alone, the Hangul syllables; the other nine, 3170
  // characters, are the same for any shift.
  const char32_t blocks[][2] = {{0x3400, 1500}, {0xA000, 1000},        {0x1200, 300}, {0x0E01, 40},
                                {0x0905, 50},   {0x10A0, 80},          {0x1780, 80},  {0x0F40, 40},
                                {0x13A0, 80},   {0xAC00 + shift, 1830}};
  for (const auto& block : blocks)
    for (char32_t c = block[0]; c < block[0] + block[1]; ++c)
      text += c;
  return text;
}

// Cycles through count code points from first: with U'a' and 26, i = 25 gives z and i = 26 starts
// again at a. The count is a divisor and must not be 0.
std::u32string Long(char32_t first, char32_t count) {
  std::u32string text;
  for (int i = 0; i < 1000000; ++i)
    text += first + static_cast<char32_t>(i) % count;
  return text;
}

void Width(benchmark::State& state, const std::u32string& text) {
  // An untimed call first, so that work done just for the first sight of a text stays out of the
  // loop's figures.
  od::TextWidth(LineFont, text);
  for (auto _ : state)
    benchmark::DoNotOptimize(od::TextWidth(LineFont, text));
}

void Draw(benchmark::State& state, const std::u32string& text, bool rightToLeft) {
  od::TBitmap picture(1920, 1080);
  od::TextWidth(LineFont, text);
  for (auto _ : state)
    od::TextOut(picture, 10, 500, LineFont, text, 0xFFFFFF, {rightToLeft, true});
}

void BM_TextWidth_100000Marks(benchmark::State& state) {
  Width(state, Marks());
}
void BM_TextOut_100000Marks(benchmark::State& state) {
  Draw(state, Marks(), false);
}
void BM_TextWidth_10000BidiControls(benchmark::State& state) {
  Width(state, Controls());
}
void BM_TextOut_10000BidiControls(benchmark::State& state) {
  Draw(state, Controls(), true);
}
// Each iteration asks for characters of its own: every one looked up in the sorted match.
void BM_TextWidth_5000FallbackCharactersFirstTime(benchmark::State& state) {
  char32_t shift = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::u32string text = Distinct(shift);
    // More than the 1830 syllables of the moving block, so that the ranges of two iterations never
    // overlap: offsets 0 to 1829, then 2000 to 3829.
    shift += 2000;
    state.ResumeTiming();
    benchmark::DoNotOptimize(od::TextWidth(LineFont, text));
  }
}
// Characters no installed font has: each one walks the whole sorted match once.
void BM_TextWidth_5000UncoveredCharactersFirstTime(benchmark::State& state) {
  // Plane 5 of Unicode has no assigned characters; five iterations of 5000 end at 0x561A7, still
  // inside it.
  char32_t first = 0x50000;
  for (auto _ : state) {
    state.PauseTiming();
    std::u32string text;
    for (char32_t c = first; c < first + 5000; ++c)
      text += c;
    first += 5000;
    state.ResumeTiming();
    benchmark::DoNotOptimize(od::TextWidth(LineFont, text));
  }
}
void BM_TextOut_5000FallbackCharacters(benchmark::State& state) {
  Draw(state, Distinct(0), false);
}
void BM_TextWidth_MillionArabic(benchmark::State& state) {
  Width(state, Long(0x0628, 20));
}
void BM_TextOut_MillionArabic(benchmark::State& state) {
  Draw(state, Long(0x0628, 20), true);
}
void BM_TextWidth_MillionDevanagari(benchmark::State& state) {
  Width(state, Long(0x0915, 30));
}
void BM_TextWidth_MillionChinese(benchmark::State& state) {
  Width(state, Long(0x4E00, 3000));
}
void BM_TextOut_MillionChinese(benchmark::State& state) {
  Draw(state, Long(0x4E00, 3000), false);
}
void BM_TextWidth_MillionLatin(benchmark::State& state) {
  Width(state, Long(U'a', 26));
}

// The count is fixed because the syllables run out: the fifth iteration has shift 8000 and ends at
// offset 9829 of the 11172 Hangul syllables, while a sixth would run past them to 11829.
BENCHMARK(BM_TextWidth_5000FallbackCharactersFirstTime)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_TextWidth_5000UncoveredCharactersFirstTime)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_TextOut_5000FallbackCharacters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_100000Marks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOut_100000Marks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_10000BidiControls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOut_10000BidiControls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_MillionArabic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOut_MillionArabic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_MillionDevanagari)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_MillionChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOut_MillionChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWidth_MillionLatin)->Unit(benchmark::kMillisecond);

} // namespace
