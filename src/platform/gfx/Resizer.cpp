/*
 * Scales pictures either by blending four neighbouring pixels in 15-bit fixed point or by picking
 * a single source pixel. SmoothResize works out a source column and fraction per destination
 * column once, takes a row function from BlendRows, and runs it for each destination row on the
 * worker pool; every row function must give Blend4's result. One-column sources and equal sizes
 * leave that path early. StretchNearest cuts its rows into strips and hands each to
 * StretchNearestInto as a clip, so the two share one mapping.
 */
#include "Resizer.h"

#include "Maths.h"
#include "ProcessorVariants.h"
#include "System.h"
#include "WorkerPool.h"

#include <algorithm>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace od {

namespace {

// Masks off the top byte, which the smooth path leaves at 0 whatever the source holds there.
constexpr uint32_t Colours = 0x00FFFFFF;

// Row fromBottom of a picture, counted from its bottom row.
const uint32_t* RowFromBottom(const TBitmap& b, uint32_t fromBottom) {
  return b.ScanLine(b.Height() - 1 - static_cast<int>(fromBottom));
}
uint32_t* RowFromBottom(TBitmap& b, uint32_t fromBottom) {
  return b.ScanLine(b.Height() - 1 - static_cast<int>(fromBottom));
}

// Serves SmoothResize when the source has one column, so each destination row is a single colour
// repeated. The 64-bit products keep position times size from overflowing before the division.
void NearestResize(const TBitmap& source, TBitmap& dest) {
  const int sw = source.Width(), sh = source.Height(), dw = dest.Width(), dh = dest.Height();
  Workers().ForRows(dh, 16, [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      ThrowIfCancelled();
      const uint32_t* in =
          RowFromBottom(source, static_cast<uint32_t>(static_cast<int64_t>(y) * sh / dh));
      uint32_t* out = RowFromBottom(dest, static_cast<uint32_t>(y));
      for (int x = 0; x < dw; ++x)
        out[x] = in[static_cast<int64_t>(x) * sw / dw] & Colours;
    }
  });
}

// One destination pixel from its four source pixels: with w00 = 32768 - w01 - w10 - w11,
// p00 w00 + p01 w01 + p10 w10 + p11 w11 = p00 32768 + (p01 - p00) w01 + (p10 - p00) w10 +
// (p11 - p00) w11, whose weights and differences all fit 16-bit lanes.
uint32_t Blend4(const uint32_t* lower, const uint32_t* upper, uint32_t w01, uint32_t w10,
                uint32_t w11) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i low =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower)), zero);
  const __m128i up =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper)), zero);
  // p00 is copied into both halves so that one subtraction gives the differences of two neighbours
  // at once.
  const __m128i p00 = _mm_unpacklo_epi64(low, low);
  const __m128i dLow = _mm_sub_epi16(low, p00); // 0, p01 - p00
  const __m128i dUp = _mm_sub_epi16(up, p00);   // p10 - p00, p11 - p00
  // Interleaves p01 - p00 with p10 - p00 channel by channel, so that one multiply-add yields (p01
  // - p00) w01 + (p10 - p00) w10 in each 32-bit lane.
  const __m128i pairs = _mm_unpacklo_epi16(_mm_srli_si128(dLow, 8), dUp);
  const __m128i last = _mm_unpacklo_epi16(_mm_srli_si128(dUp, 8), zero);
  // p00 is multiplied by 32768 with a shift, because that number does not fit the signed 16-bit
  // lanes of the multiply-add. The weights do fit, being at most 32767.
  const __m128i sum = _mm_add_epi32(
      _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(low, zero), 15),
                    _mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<int>(w01 | w10 << 16)))),
      _mm_madd_epi16(last, _mm_set1_epi32(static_cast<int>(w11))));
  // The sum is a weighted mean of bytes times 32768, so it is never negative and the unsigned
  // shift holds. It rounds down, as the plain division below does, and the packing has nothing to
  // saturate.
  const __m128i bytes = _mm_srli_epi32(sum, 15);
  return static_cast<uint32_t>(
             _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, zero), zero))) &
         Colours;
#else
  // Cannot fall below 0: w10 + w11 is ay, and w01 is at most 32768 - ay.
  const uint32_t w00 = 32768u - w01 - w10 - w11;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    auto p = [shift](uint32_t v) { return (v >> shift) & 0xFF; };
    out |=
        ((p(lower[0]) * w00 + p(lower[1]) * w01 + p(upper[0]) * w10 + p(upper[1]) * w11) / 32768u)
        << shift;
  }
  return out;
#endif
}

// One destination row from the rows below and above it; column and fraction per pixel.
void BlendRowPlain(const uint32_t* lower, const uint32_t* upper, const uint32_t* column,
                   const uint32_t* fraction, uint32_t ay, uint32_t* out, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) {
    const uint32_t ax = fraction[x];
    const uint32_t w01 = (ax * (32768u - ay)) / 32768u;
    const uint32_t w11 = (ax * ay) / 32768u;
    // Taken as a remainder rather than by its own product, so that w10 + w11 is exactly ay and
    // rounding loses no weight. With ax = ay = 16384, all four weights come to 8192.
    const uint32_t w10 = ay - w11;
    out[x] = Blend4(lower + column[x], upper + column[x], w01, w10, w11);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two pixels at a time where the processor has AVX2: Blend4's arithmetic, one pixel in each
// half of the registers.
__attribute__((target("avx2"))) void BlendRowAvx2(const uint32_t* lower, const uint32_t* upper,
                                                  const uint32_t* column, const uint32_t* fraction,
                                                  uint32_t ay, uint32_t* out, uint32_t count) {
  // Only this function is compiled for AVX2, so it may be called only after ProcessorHasAvx2() has
  // said yes, as BlendRows arranges.
  const __m256i zero = _mm256_setzero_si256();
  uint32_t x = 0;
  for (; x + 2 <= count; x += 2) {
    const uint32_t c0 = column[x], c1 = column[x + 1], ax0 = fraction[x], ax1 = fraction[x + 1];
    const uint32_t w01a = (ax0 * (32768u - ay)) / 32768u, w11a = (ax0 * ay) / 32768u,
                   w10a = ay - w11a;
    const uint32_t w01b = (ax1 * (32768u - ay)) / 32768u, w11b = (ax1 * ay) / 32768u,
                   w10b = ay - w11b;
    const __m256i low = _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + c0)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + c1))));
    const __m256i up = _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + c0)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + c1))));
    // The shuffles, unpacks and packs here work within each 128-bit half, so the two pixels never
    // mix.
    const __m256i p00 = _mm256_shuffle_epi32(low, 0x44);
    const __m256i dLow = _mm256_sub_epi16(low, p00), dUp = _mm256_sub_epi16(up, p00);
    const __m256i pairs = _mm256_unpacklo_epi16(_mm256_srli_si256(dLow, 8), dUp);
    const __m256i last = _mm256_unpacklo_epi16(_mm256_srli_si256(dUp, 8), zero);
    const int a = static_cast<int>(w01a | w10a << 16), b = static_cast<int>(w01b | w10b << 16);
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_unpacklo_epi16(low, zero), 15),
                         _mm256_madd_epi16(pairs, _mm256_setr_epi32(a, a, a, a, b, b, b, b))),
        _mm256_madd_epi16(last, _mm256_setr_epi32(static_cast<int>(w11a), static_cast<int>(w11a),
                                                  static_cast<int>(w11a), static_cast<int>(w11a),
                                                  static_cast<int>(w11b), static_cast<int>(w11b),
                                                  static_cast<int>(w11b), static_cast<int>(w11b))));
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(_mm256_srli_epi32(sum, 15), zero), zero);
    out[x] = static_cast<uint32_t>(_mm256_cvtsi256_si32(bytes)) & Colours;
    // Element 4 is the first 32 bits of the upper half, where the second pixel ends up.
    out[x + 1] = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4)) & Colours;
  }
  // With an odd count one pixel is left over; otherwise this call gets a count of 0 and does
  // nothing.
  BlendRowPlain(lower, upper, column + x, fraction + x, ay, out + x, count - x);
}
#endif

using TBlendRow = void (*)(const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*,
                           uint32_t, uint32_t*, uint32_t);

// The table is built once, on first use. Order matters: the plain function is number 0, and the
// SmoothResize without a variant takes the last, so a faster function belongs at the end.
const TProcessorVariants<TBlendRow, 2>& BlendRows() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const TProcessorVariants<TBlendRow, 2> variants{{BlendRowPlain, true},
                                                         {BlendRowAvx2, ProcessorHasAvx2()}};
#else
  static const TProcessorVariants<TBlendRow, 2> variants{{BlendRowPlain, true}};
#endif
  return variants;
}

} // namespace

int SmoothResizeVariants() {
  return BlendRows().Count();
}

void SmoothResize(const TBitmap& source, TBitmap& dest) {
  SmoothResize(source, dest, SmoothResizeVariants() - 1);
}

void SmoothResize(const TBitmap& source, TBitmap& dest, int variant) {
  const uint32_t sw = static_cast<uint32_t>(source.Width()),
                 sh = static_cast<uint32_t>(source.Height());
  const uint32_t dw = static_cast<uint32_t>(dest.Width()),
                 dh = static_cast<uint32_t>(dest.Height());
  // An empty side leaves dest untouched and would otherwise divide by zero below.
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  // Blend4 reads two adjacent pixels from each row, and a single column has no second one.
  if (sw == 1) return NearestResize(source, dest);
  // The general path would blur here: at width 100 the step is 99 * 32768 / 100 = 32440, short of
  // a whole pixel.
  if (dw == sw && dh == sh) {
    for (uint32_t y = 0; y < sh; ++y) {
      ThrowIfCancelled();
      const uint32_t* in = source.ScanLine(static_cast<int>(y));
      uint32_t* out = dest.ScanLine(static_cast<int>(y));
      for (uint32_t x = 0; x < sw; ++x)
        out[x] = in[x] & Colours;
    }
    return;
  }
  // Steps in 1/32768 of a source pixel. Using sw - 1 keeps column + 1 inside the row: from 4
  // columns to 8 the step is 12288, and x = 7 gives 86016, which is column 2 and fraction 20480.
  // The 32-bit products hold for source sides up to 131072.
  const uint32_t xs = ((sw - 1) * 32768u) / dw;
  const uint32_t ys = ((sh - 1) * 32768u) / dh;
  // Per column: the left source column and the fraction towards the next.
  std::vector<uint32_t> column(dw), fraction(dw);
  for (uint32_t x = 0; x < dw; ++x) {
    column[x] = (x * xs) / 32768u;
    fraction[x] = (x * xs) % 32768u;
  }
  const TBlendRow blendRow = BlendRows().Variant(variant);
  Workers().ForRows(static_cast<int>(dh), 16, [&](int from, int to) {
    for (uint32_t y = static_cast<uint32_t>(from); y < static_cast<uint32_t>(to); ++y) {
      ThrowIfCancelled();
      const uint32_t fy = y * ys;
      const uint32_t r = fy / 32768u, ay = fy % 32768u;
      const uint32_t* lower = RowFromBottom(source, r);
      // A source of one row has ys = 0, so ay is 0 and the same row serves twice; otherwise r is
      // at most sh - 2.
      const uint32_t* upper = RowFromBottom(source, sh == 1 ? r : r + 1);
      blendRow(lower, upper, column.data(), fraction.data(), ay, RowFromBottom(dest, y), dw);
    }
  });
}

void StretchNearestInto(const TBitmap& source, TBitmap& target, const TRect& dest,
                        const TRect& clip) {
  const int sw = source.Width(), sh = source.Height(), dw = dest.Width(), dh = dest.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Clipping narrows only what is written. The mapping still counts from dest's own corner, so a
  // picture drawn in pieces matches one drawn whole.
  const TRect c = Intersect(Intersect(dest, clip), {0, 0, target.Width(), target.Height()});
  if (c.Empty()) return;
  // Source column of target column i is i * sw / dw: stepped by quotient and remainder, so the
  // rows need no division per pixel.
  const int64_t i0 = c.Left - dest.Left;
  // For sw = 10 and dw = 4 both steps are 2, and the columns read are 0, 2, 5, 7.
  const int qStep = sw / dw, rStep = sw % dw;
  for (int row = c.Top; row < c.Bottom; ++row) {
    const int64_t j = row - dest.Top;
    const uint32_t* in = source.ScanLine(static_cast<int>(j * sh / dh));
    uint32_t* out = target.ScanLine(row) + c.Left;
    const int64_t start = i0 * sw;
    int q = static_cast<int>(start / dw), r = static_cast<int>(start % dw);
    for (int n = c.Width(); n > 0; --n) {
      *out++ = in[q];
      q += qStep;
      r += rStep;
      // One carry is enough, since r and rStep are both below dw.
      if (r >= dw) {
        r -= dw;
        ++q;
      }
    }
  }
}

TBitmap StretchNearest(const TBitmap& source, int width, int height) {
  TBitmap out(width, height);
  // StretchNearestInto writes nothing for an empty source, so the result is filled here.
  if (source.Empty()) {
    out.Fill(0x00000000);
    return out;
  }
  const TRect all{0, 0, width, height};
  // A few rows at a time, so that cancelled work stops soon in a picture of long rows.
  Workers().ForRows(height, 16, [&](int from, int to) {
    // Each strip ends at the band's own end at the latest, so no band writes another's rows.
    for (int row = from; row < to; row += 8) {
      ThrowIfCancelled();
      StretchNearestInto(source, out, all, {0, row, width, std::min(row + 8, to)});
    }
  });
  return out;
}

} // namespace od
