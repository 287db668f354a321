#include "FrameComposer.h"

#include "ProcessorVariants.h"
#include "WorkerPool.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace od {

namespace {

// The span of row y, none past the end of spans: the page's and the water's spans may be
// shorter than the picture (rows they do not reach hold no page, no water).
TColumnSpan RowSpan(const std::vector<TColumnSpan>& spans, int y) {
  return y >= 0 && y < static_cast<int>(spans.size()) ? spans[static_cast<std::size_t>(y)]
                                                      : TColumnSpan{};
}

// Blends count pixels of the page over the frame into dest, scalar.
void BlendRowPlain(const uint32_t* o, const uint32_t* s, uint32_t* d, int count, uint32_t level) {
  for (int x = 0; x < count; ++x)
    d[x] = BlendPixel(o[x], s[x], level);
}

#if defined(__SSE2__)
// Four pixels at a time, the same integer arithmetic in 16-bit lanes.
void BlendRowSse2(const uint32_t* o, const uint32_t* s, uint32_t* d, int count, uint32_t level) {
  const __m128i key = _mm_set1_epi32(static_cast<int>(PageKeyColor));
  const __m128i pageWeight = _mm_set1_epi16(static_cast<short>(level));
  const __m128i sceneWeight = _mm_set1_epi16(static_cast<short>(100 - level));
  const __m128i divide = _mm_set1_epi16(5243); // (x * 5243) >> 16, then >> 3: x div 100
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    const __m128i isKey = _mm_cmpeq_epi32(ov, key);
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ov, zero), pageWeight),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), sceneWeight));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(ov, zero), pageWeight),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), sceneWeight));
    const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(lo, divide), 3);
    const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(hi, divide), 3);
    const __m128i blend = _mm_and_si128(_mm_packus_epi16(qlo, qhi), colour);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                     _mm_or_si128(_mm_and_si128(isKey, sv), _mm_andnot_si128(isKey, blend)));
  }
  BlendRowPlain(o + x, s + x, d + x, count - x, level);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time where the processor has AVX2: page and frame bytes side by side, so
// that one multiply-add per channel gives page * level + frame * (100 - level).
__attribute__((target("avx2"))) void BlendRowAvx2(const uint32_t* o, const uint32_t* s, uint32_t* d,
                                                  int count, uint32_t level) {
  const __m256i key = _mm256_set1_epi32(static_cast<int>(PageKeyColor));
  const __m256i weights = _mm256_set1_epi16(static_cast<short>(level | (100 - level) << 8));
  const __m256i divide = _mm256_set1_epi16(5243);
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i ov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + x));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(ov, sv), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(ov, sv), weights);
    const __m256i qlo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, divide), 3);
    const __m256i qhi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, divide), 3);
    const __m256i blend = _mm256_and_si256(_mm256_packus_epi16(qlo, qhi), colour);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                        _mm256_blendv_epi8(blend, sv, _mm256_cmpeq_epi32(ov, key)));
  }
  BlendRowPlain(o + x, s + x, d + x, count - x, level);
}
#endif

// Copies count pixels, in one of the variants below: plain vector moves, since the string
// copy that the C library picks for rows of this length is many times slower on some
// processors when source and destination sit at certain distances apart, as two pictures of
// the screen's size often do. With stream, the stores go around the cache, which saves
// reading every destination line before it is written: for a picture larger than the cache
// holds (it would go out to memory anyway and is read next by the display server, not by
// us); the caller fences them. A smaller picture stays in the cache, for the display
// server's read too: there that pays more.
void CopyRowPlain(const uint32_t* s, uint32_t* d, int count, bool) {
  for (int x = 0; x < count; ++x)
    d[x] = s[x];
}

#if defined(__SSE2__)
void CopyRowSse2(const uint32_t* s, uint32_t* d, int count, bool stream) {
  int x = 0;
  for (; x < count && (reinterpret_cast<uintptr_t>(d + x) & 15) != 0; ++x)
    d[x] = s[x];
  if (stream)
    for (; x + 16 <= count; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 4));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 8));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 12));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 4), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 8), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 12), e);
    }
  else
    for (; x + 16 <= count; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 4));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 8));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 12));
      _mm_store_si128(reinterpret_cast<__m128i*>(d + x), a);
      _mm_store_si128(reinterpret_cast<__m128i*>(d + x + 4), b);
      _mm_store_si128(reinterpret_cast<__m128i*>(d + x + 8), c);
      _mm_store_si128(reinterpret_cast<__m128i*>(d + x + 12), e);
    }
  CopyRowPlain(s + x, d + x, count - x, false);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor has AVX2: half the stores of SSE2's, which bound a copy out of the cache
// (a whole 1920 x 1080 picture copied 1.06 x memcpy's time against SSE2's 1.15 x).
__attribute__((target("avx2"))) void CopyRowAvx2(const uint32_t* s, uint32_t* d, int count,
                                                 bool stream) {
  int x = 0;
  for (; x < count && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; ++x)
    d[x] = s[x];
  if (stream)
    for (; x + 32 <= count; x += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 8));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 16));
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 24));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x + 8), b);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x + 16), c);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x + 24), e);
    }
  else
    for (; x + 32 <= count; x += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 8));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 16));
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x + 24));
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + x), a);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + x + 8), b);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + x + 16), c);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + x + 24), e);
    }
  CopyRowPlain(s + x, d + x, count - x, false);
}

#endif

// Pictures of more bytes than this are copied with stores around the cache: about half the
// last-level cache of a current desktop processor, so that a 1920 x 1080 or 2560 x 1440
// picture stays cached and a 3840 x 2160 one (33 MB) streams.
constexpr std::size_t StreamAbove = std::size_t{16} << 20;
bool Streams(const TPixelRows& back) {
  return static_cast<std::size_t>(back.Pitch) * static_cast<std::size_t>(back.Height) * 4 >
         StreamAbove;
}

// Orders the stores of CopyRow before whatever this thread does next.
void FenceCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

using TBlendRow = void (*)(const uint32_t*, const uint32_t*, uint32_t*, int, uint32_t);
using TCopyRow = void (*)(const uint32_t*, uint32_t*, int, bool);

const TProcessorVariants<TBlendRow, 3>& BlendRows() {
  static const TProcessorVariants<TBlendRow, 3> variants {
    {BlendRowPlain, true},
#if defined(__SSE2__)
        {BlendRowSse2, true},
#endif
#if defined(__x86_64__) && defined(__GNUC__)
        {BlendRowAvx2, ProcessorHasAvx2()},
#endif
  };
  return variants;
}

const TProcessorVariants<TCopyRow, 3>& CopyRows() {
  static const TProcessorVariants<TCopyRow, 3> variants {
    {CopyRowPlain, true},
#if defined(__SSE2__)
        {CopyRowSse2, true},
#endif
#if defined(__x86_64__) && defined(__GNUC__)
        {CopyRowAvx2, ProcessorHasAvx2()},
#endif
  };
  return variants;
}

} // namespace

int BlendRowVariants() {
  return BlendRows().Count();
}

void BlendRow(int variant, const uint32_t* page, const uint32_t* frame, uint32_t* dest, int count,
              int32_t level) {
  BlendRows().Variant(variant)(page, frame, dest, count,
                               static_cast<uint32_t>(std::clamp(level, 0, 100)));
}

int CopyRowVariants() {
  return CopyRows().Count();
}

void CopyPixels(int variant, const uint32_t* from, uint32_t* to, int count, bool stream) {
  CopyRows().Variant(variant)(from, to, count, stream);
  FenceCopies();
}

// Columns x0..x1-1 of one row from frame to dest, with the page blended over the frame inside
// span; a frame that is dest itself is not copied.
void ComposeColumns(TBlendRow blendRow, TCopyRow copyRow, const uint32_t* page,
                    const uint32_t* frame, uint32_t* dest, int x0, int x1, const TColumnSpan& span,
                    uint32_t level, bool stream) {
  const int start = span.Empty() ? x1 : std::clamp(span.Start, x0, x1);
  const int end = span.Empty() ? x1 : std::clamp(span.End, start, x1);
  if (frame != dest) copyRow(frame + x0, dest + x0, start - x0, stream);
  if (start < end) blendRow(page + start, frame + start, dest + start, end - start, level);
  if (frame != dest) copyRow(frame + end, dest + end, x1 - end, stream);
}

void ComposeRows(const TSparsePicture& pageLayer, const std::vector<TColumnSpan>& pageSpans,
                 const TBitmap& frame, int32_t level, const TPixelRows& back,
                 const TColumnSpan* columns, int from, int to) {
  const TBlendRow blendRow = BlendRows().Widest();
  const TCopyRow copyRow = CopyRows().Widest();
  const uint32_t page = static_cast<uint32_t>(std::clamp(level, 0, 100));
  const bool stream = Streams(back);
  const int w = back.Width;
  // Whether row y is copied whole, the page nowhere over it: rows of pictures without gaps
  // between them are then copied together.
  const bool gapless = frame.Width() == w && back.Pitch == w && frame.ScanLine(0) != back.Bits;
  const auto wholeCopy = [&](int y) {
    if (columns && (columns[y].Start > 0 || columns[y].End < w)) return false;
    const TColumnSpan span = page == 0 ? TColumnSpan{} : RowSpan(pageSpans, y);
    return span.Empty() || span.Start >= w || span.End <= 0;
  };
  for (int y = from; y < to; ++y) {
    if (gapless && wholeCopy(y)) {
      int end = y + 1;
      while (end < to && wholeCopy(end))
        ++end;
      copyRow(frame.ScanLine(y), back.Row(y), (end - y) * w, stream);
      y = end - 1;
      continue;
    }
    const TColumnSpan write = columns ? columns[y] : TColumnSpan{0, w};
    const int a = std::clamp(write.Start, 0, w), b = std::clamp(write.End, a, w);
    if (a == b) continue;
    const uint32_t* o = pageLayer.ScanLine(y);
    const uint32_t* s = frame.ScanLine(y);
    uint32_t* d = back.Row(y);
    // Outside the page row's span, and everywhere at level 0, the frame shows as it is.
    const TColumnSpan span = page == 0 ? TColumnSpan{} : RowSpan(pageSpans, y);
    ComposeColumns(blendRow, copyRow, o, s, d, a, b, span, page, stream);
  }
  FenceCopies();
}

void ComposeRowsInPlace(const TSparsePicture& pageLayer, const std::vector<TColumnSpan>& pageSpans,
                        const TBitmap& scene, const std::vector<TColumnSpan>& water, int32_t level,
                        const TPixelRows& back, const TColumnSpan* columns, int from, int to) {
  const TBlendRow blendRow = BlendRows().Widest();
  const TCopyRow copyRow = CopyRows().Widest();
  const uint32_t page = static_cast<uint32_t>(std::clamp(level, 0, 100));
  const bool stream = Streams(back);
  const int w = back.Width;
  for (int y = from; y < to; ++y) {
    const int a = std::clamp(columns[y].Start, 0, w), b = std::clamp(columns[y].End, a, w);
    if (a == b) continue;
    const uint32_t* o = pageLayer.ScanLine(y);
    const uint32_t* s = scene.ScanLine(y);
    uint32_t* d = back.Row(y);
    const TColumnSpan span = page == 0 ? TColumnSpan{} : RowSpan(pageSpans, y);
    const TColumnSpan wet = RowSpan(water, y);
    const int wetStart = wet.Empty() ? b : std::clamp(wet.Start, a, b);
    const int wetEnd = wet.Empty() ? b : std::clamp(wet.End, wetStart, b);
    // Columns a..b in three parts: the scene left of the water, the water already in back,
    // the scene right of it; each shows the page over it inside the page row's span.
    ComposeColumns(blendRow, copyRow, o, s, d, a, wetStart, span, page, stream);
    ComposeColumns(blendRow, copyRow, o, d, d, wetStart, wetEnd, span, page, stream);
    ComposeColumns(blendRow, copyRow, o, s, d, wetEnd, b, span, page, stream);
  }
  FenceCopies();
}

void Compose(const TSparsePicture& pageLayer, const std::vector<TColumnSpan>& pageSpans,
             const TBitmap& frame, int32_t level, const TPixelRows& back) {
  Workers().ForRows(back.Height, 64, [&](int from, int to) {
    ComposeRows(pageLayer, pageSpans, frame, level, back, nullptr, from, to);
  });
}

TPagePlotter::TPagePlotter(const TSparsePicture& pageLayer, int32_t level, const TPixelRows& back,
                           TColumnSpan* drawn, TDrawnPixels* places,
                           const std::vector<TColumnSpan>* pageSpans)
    : FPage(pageLayer), FLevel(static_cast<uint32_t>(std::clamp(level, 0, 100))), FBack(back),
      FDrawn(drawn), FPlaces(places), FPageSpans(pageSpans),
      FWidth(std::min(pageLayer.Width(), back.Width)),
      FHeight(std::min(pageLayer.Height(), back.Height)) {}

void TPagePlotter::Plot(int x, int y, uint32_t pixel) {
  // Outside the row's span the key colour lets the pixel through as it is.
  const bool overPage = !FPageSpans || RowSpan(*FPageSpans, y).Holds(x);
  FBack.Row(y)[x] = overPage ? BlendPixel(FPage.ScanLine(y)[x], pixel, FLevel) : pixel;
  if (FDrawn) FDrawn[y].Add({x, x + 1});
  if (!FPlaces) return;
  if (FPlaces->At.size() < FPlaces->At.capacity())
    FPlaces->At.push_back(static_cast<uint32_t>(y) * static_cast<uint32_t>(FBack.Width) +
                          static_cast<uint32_t>(x));
  else
    FPlaces->Overflow = true;
}

TFrameComposer::TShown::TShown(int height)
    : PageSpans(static_cast<std::size_t>(height)), Weather(static_cast<std::size_t>(height)),
      WeatherPixels(MostWeatherPixels) {}

TFrameComposer::TFrameComposer(int width, int height)
    : FWidth(width), FHeight(height), FShown{TShown(height), TShown(height)},
      FRedraw(static_cast<std::size_t>(height)), FChangedSpans(static_cast<std::size_t>(height)) {
  FBands.reserve(static_cast<std::size_t>(height / BandRows + 1));
  FChanged.reserve(static_cast<std::size_t>(height / BandRows + 1));
}

void TFrameComposer::Step(TWaveGenerator& generator, const TPixelRows& screen) {
  // The same choice of where the water goes as the frame's, so that the generator keeps what
  // a frame written into the picture keeps.
  const bool inPlace = generator.StartWaterFrame(screen);
  const int h = std::min(screen.Height, FHeight);
  if (inPlace)
    Workers().ForRows(h, BandRows, FStepCost,
                      [&](int from, int to) { generator.PictureRows(from, to); });
  else
    Workers().ForRows(h, BandRows, FStepCost,
                      [&](int from, int to) { generator.WaterRows(from, to); });
  generator.FinishWaterFrame();
}

void TFrameComposer::Frame(TWaveGenerator& generator, const TSparsePicture& pageLayer,
                           const std::vector<TColumnSpan>& pageSpans, uint64_t pageVersion,
                           int32_t level, const TPixelRows& screen) {
  // First, so that a water frame made again (after frames written into pictures) is made
  // before it is read.
  // On a picture of the water's size and rows, the water is written into the picture itself
  // and the page blended over it there.
  const bool inPlace = generator.StartWaterFrame(screen);
  const int w = std::min(screen.Width, FWidth), h = std::min(screen.Height, FHeight);
  // The slot of this picture; a picture not seen before takes the one not drawn last.
  // Pictures that show the screen are all the picture of the last frame.
  int slot = 0;
  if (FShowTheScreen && FLast >= 0 && FShown[FLast].Bits && FShown[FLast].Width == w &&
      FShown[FLast].Height == h)
    slot = FLast;
  else
    while (slot < 2 && !(FShown[slot].Bits == screen.Bits && FShown[slot].Width == w &&
                         FShown[slot].Height == h))
      ++slot;
  const bool whole = slot == 2;
  if (whole) slot = FLast == 0 ? 1 : 0;
  TShown& shown = FShown[slot];
  const bool pageChanged = pageVersion != shown.Page, levelChanged = level != shown.Level;
  // The weather's pixels of the frame last drawn here are composed again one by one, unless
  // there were too many to keep: then the spans of their rows are.
  const bool weatherByPixel = !whole && !shown.WeatherPixels.Overflow;
  const std::vector<TColumnSpan>& water = generator.WaterSpans();
  for (int y = 0; y < h; ++y) {
    const auto row = static_cast<std::size_t>(y);
    TColumnSpan& redraw = FRedraw[row];
    if (whole) {
      redraw = {0, w};
    } else {
      redraw = RowSpan(water, y);
      if (!weatherByPixel) redraw.Add(shown.Weather[row]);
      if (pageChanged) redraw.Add(shown.PageSpans[row]);
      if (pageChanged || levelChanged) redraw.Add(RowSpan(pageSpans, y));
    }
    FChangedSpans[row] = redraw;
    FChangedSpans[row].Add(shown.Weather[row]);
  }
  const TPixelRows rows{screen.Bits, w, h, screen.Pitch};
  const TBitmap& frame = generator.WaterFrame();
  if (inPlace)
    Workers().ForRows(h, BandRows, FCost, [&](int from, int to) {
      generator.PictureRows(from, to);
      ComposeRowsInPlace(pageLayer, pageSpans, generator.Scene(), water, level, rows,
                         FRedraw.data(), from, to);
    });
  else
    Workers().ForRows(h, BandRows, FCost, [&](int from, int to) {
      generator.WaterRows(from, to);
      ComposeRows(pageLayer, pageSpans, frame, level, rows, FRedraw.data(), from, to);
    });
  generator.FinishWaterFrame();
  if (weatherByPixel)
    for (uint32_t at : shown.WeatherPixels.At) {
      const int x = static_cast<int>(at % static_cast<uint32_t>(w)),
                y = static_cast<int>(at / static_cast<uint32_t>(w));
      const TColumnSpan span = RowSpan(pageSpans, y);
      // In place, the water's columns were all composed again above; outside them the
      // water frame is the scene.
      if (inPlace && RowSpan(water, y).Holds(x)) continue;
      const uint32_t below = inPlace ? generator.Scene().ScanLine(y)[x] : frame.ScanLine(y)[x];
      rows.Row(y)[x] =
          span.Holds(x) ? BlendPixel(pageLayer.ScanLine(y)[x], below, static_cast<uint32_t>(level))
                        : below;
    }
  for (int y = 0; y < h; ++y)
    shown.Weather[static_cast<std::size_t>(y)] = {};
  shown.WeatherPixels.Clear();
  TPagePlotter weather(pageLayer, level, rows, shown.Weather.data(), &shown.WeatherPixels,
                       &pageSpans);
  generator.DrawWeather(weather);

  FChanged.clear();
  if (!whole && slot != FLast && FLast >= 0) {
    // The screen shows the frame before on the other picture. Both frames show the scene
    // composed with their page everywhere but in the water, their weather and, where the
    // page or its level differ, their pages' spans: only there can they differ.
    const TShown& before = FShown[FLast];
    const bool pageDiffers = before.Page != pageVersion || before.Level != level;
    for (int y = 0; y < h; ++y) {
      const auto row = static_cast<std::size_t>(y);
      TColumnSpan& changed = FChangedSpans[row];
      changed = RowSpan(water, y);
      changed.Add(before.Weather[row]);
      if (pageDiffers) {
        changed.Add(before.PageSpans[row]);
        changed.Add(RowSpan(pageSpans, y));
      }
    }
  }
  if (whole) {
    // The screen shows none of ours: all of this one goes.
    FChanged.push_back({0, 0, w, h});
  } else {
    FBands.clear();
    for (int top = 0; top < h; top += BandRows) {
      TColumnSpan band;
      const int bottom = std::min(top + BandRows, h);
      for (int y = top; y < bottom; ++y) {
        band.Add(FChangedSpans[static_cast<std::size_t>(y)]);
        band.Add(shown.Weather[static_cast<std::size_t>(y)]);
      }
      if (band.Empty()) continue;
      FBands.push_back({band.Start, top, band.End, bottom});
    }
    // Bands go into the rectangle before them while that stays mostly changed pixels: each
    // rectangle is one request to the display server, each pixel in one a pixel it copies.
    long long inRect = 0;
    for (const TRect& band : FBands) {
      const long long area = static_cast<long long>(band.Width()) * band.Height();
      if (!FChanged.empty()) {
        const TRect merged = Union(FChanged.back(), band);
        if (static_cast<long long>(merged.Width()) * merged.Height() * 4 <= (inRect + area) * 5) {
          FChanged.back() = merged;
          inRect += area;
          continue;
        }
      }
      FChanged.push_back(band);
      inRect = area;
    }
    if (FChanged.size() > MostRects) {
      TRect all;
      for (const TRect& r : FChanged)
        all = Union(all, r);
      FChanged.assign(1, all);
    }
  }
  std::copy(pageSpans.begin(),
            pageSpans.begin() + std::min<std::size_t>(pageSpans.size(), shown.PageSpans.size()),
            shown.PageSpans.begin());
  shown.Bits = screen.Bits;
  shown.Width = w;
  shown.Height = h;
  shown.Page = pageVersion;
  shown.Level = level;
  FLast = slot;
}

} // namespace od
