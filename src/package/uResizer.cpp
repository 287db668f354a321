/*
 * Brings a project's pictures and wave sizes to the screen's size. The scene goes through
 * TFastBMP, a form with three bytes per pixel and row 0 at the bottom, where SmoothResize blends
 * neighbouring pixels, and is then drawn back. The mask goes through StretchNearest instead,
 * because its colours are codes: a blended colour would match no entry of MaskColors and count as
 * level 0.
 */
#include "uResizer.h"

#include "uMath.h"
#include "uODProject.h"

#include <cstring>

namespace od {

// Turns the rows over, as TBitmap counts from the top, and drops the top byte of each pixel word.
TFastBMP TFastBMP::FromBitmap(const TBitmap& bitmap) {
  TFastBMP out(bitmap.Width(), bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint32_t* in = bitmap.ScanLine(y);
    uint8_t* row = out.Row(bitmap.Height() - 1 - y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(in[x]);
      row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(in[x] >> 16);
    }
  }
  return out;
}

// Turns the rows back and writes only the area both pictures share, so the bitmap must have its
// final size beforehand.
void TFastBMP::DrawInto(TBitmap& bitmap) const {
  for (int y = 0; y < FHeight && y < bitmap.Height(); ++y) {
    const uint8_t* row = Row(FHeight - 1 - y);
    uint32_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < FWidth && x < bitmap.Width(); ++x)
      out[x] = static_cast<uint32_t>(row[3 * x]) | static_cast<uint32_t>(row[3 * x + 1]) << 8 |
               static_cast<uint32_t>(row[3 * x + 2]) << 16;
  }
}

namespace {

void NearestResize(const TFastBMP& source, TFastBMP& dest) {
  const int sw = source.Width(), sh = source.Height(), dw = dest.Width(), dh = dest.Height();
  for (int y = 0; y < dh; ++y) {
    // The product is taken in 64 bits so that large sides can't overflow. The result stays below
    // sh, since y is below dh.
    const uint8_t* in = source.Row(static_cast<int>(static_cast<int64_t>(y) * sh / dh));
    uint8_t* out = dest.Row(y);
    for (int x = 0; x < dw; ++x) {
      const uint8_t* p = in + 3 * (static_cast<int64_t>(x) * sw / dw);
      out[3 * x] = p[0];
      out[3 * x + 1] = p[1];
      out[3 * x + 2] = p[2];
    }
  }
}

} // namespace

// Blends four source pixels for each result pixel, with positions held as whole pixels times
// 32768.
void SmoothResize(const TFastBMP& source, TFastBMP& dest) {
  const uint32_t sw = static_cast<uint32_t>(source.Width()), sh = static_cast<uint32_t>(source.Height());
  const uint32_t dw = static_cast<uint32_t>(dest.Width()), dh = static_cast<uint32_t>(dest.Height());
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  // A single column has no right-hand neighbour, which the blend below reads at p00[3 + ch].
  if (sw == 1) return NearestResize(source, dest);
  // The steps below come out slightly under one pixel for equal sizes and would blur the picture,
  // so it is copied.
  if (dw == sw && dh == sh) {
    for (uint32_t y = 0; y < sh; ++y) std::memcpy(dest.Row(static_cast<int>(y)), source.Row(static_cast<int>(y)), sw * 3);
    return;
  }
  // Using sw - 1 keeps the right-hand neighbour inside the row. From 100 to 200 columns the step
  // is 99 * 32768 / 200 = 16220; the last column, 199, lands in source column 98 and blends with
  // 99. The 32-bit product holds for sides up to 131072.
  const uint32_t xs = ((sw - 1) * 32768u) / dw;
  const uint32_t ys = ((sh - 1) * 32768u) / dh;
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t fy = y * ys;
    const uint32_t r = fy / 32768u, ay = fy % 32768u;
    const uint8_t* lower = source.Row(static_cast<int>(r));
    // With one row, ys and so ay are 0, and the upper row carries no weight.
    const uint8_t* upper = source.Row(static_cast<int>(sh == 1 ? r : r + 1));
    uint8_t* out = dest.Row(static_cast<int>(y));
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t fx = x * xs;
      const uint32_t c = fx / 32768u, ax = fx % 32768u;
      // Two weights are rounded down and the other two are what remains, so the four add up to
      // exactly 32768 and an even area keeps its colour. For ax = 16384 and ay = 8192 they are
      // 12288, 12288, 4096 and 4096.
      const uint32_t w01 = (ax * (32768u - ay)) / 32768u;
      const uint32_t w00 = (32768u - ay) - w01;
      const uint32_t w11 = (ax * ay) / 32768u;
      const uint32_t w10 = ay - w11;
      const uint8_t* p00 = lower + 3 * c;
      const uint8_t* p10 = upper + 3 * c;
      for (int ch = 0; ch < 3; ++ch)
        out[3 * x + ch] = static_cast<uint8_t>(
            (p00[ch] * w00 + p00[3 + ch] * w01 + p10[ch] * w10 + p10[3 + ch] * w11) / 32768u);
    }
  }
}

TBitmap StretchNearest(const TBitmap& source, int width, int height) {
  TBitmap out(width, height);
  if (source.Empty()) {
    // A new TBitmap starts white, so black has to be filled in.
    out.Fill(0x00000000);
    return out;
  }
  const int sw = source.Width(), sh = source.Height();
  std::vector<int> columns(static_cast<std::size_t>(width));
  // The source columns are the same for every row and are worked out once: 3 columns stretched to
  // 6 give 0, 0, 1, 1, 2, 2.
  for (int x = 0; x < width; ++x) columns[x] = static_cast<int>(static_cast<int64_t>(x) * sw / width);
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = source.ScanLine(static_cast<int>(static_cast<int64_t>(y) * sh / height));
    uint32_t* row = out.ScanLine(y);
    for (int x = 0; x < width; ++x) row[x] = in[columns[x]];
  }
  return out;
}

void FitToScreen(TProject& project, int width, int height) {
  const int pw = project.Scene().Width(), ph = project.Scene().Height();
  if (pw < 1 || ph < 1 || width < 1 || height < 1) return; // nothing loaded, or nothing to fit to
  for (int i = 0; i < 4; ++i) {
    TWaveParam& w = project.GetWaveParam(i);
    // Scaled from the scene's present size, so a second fit builds on the first and its rounding:
    // 960 to 1920 columns turns an Amplitude of 5 into 10.
    w.Amplitude = static_cast<int32_t>(Round((static_cast<double>(width) / pw) * w.Amplitude));
    w.Scatter = static_cast<int32_t>(Round((static_cast<double>(height) / ph) * w.Scatter));
  }
  {
    // Copied before the scene is resized, since SetWidth and SetHeight crop it or add white.
    TFastBMP source = TFastBMP::FromBitmap(project.Scene());
    TFastBMP dest(width, height);
    SmoothResize(source, dest);
    project.Scene().SetWidth(width);
    project.Scene().SetHeight(height);
    dest.DrawInto(project.Scene());
  }
  TBitmap mask = StretchNearest(project.Mask(), width, height);
  // The mask is resized in place and drawn over, not replaced, so the TBitmap object stays the
  // same one.
  project.Mask().SetWidth(width);
  project.Mask().SetHeight(height);
  project.Mask().Draw(0, 0, mask);
}

} // namespace od
