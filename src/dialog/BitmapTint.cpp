/*
 * Mixes colours by their complements, the distance of each channel from 255. The tint and the
 * blend share one routine that passes both colours through ColorToRGB, weighs red, green and blue
 * separately and packs them again; they differ just in the weights. The picture's tint converts
 * each pixel to a TColor, with red in the low byte, and back.
 */
#include "BitmapTint.h"

#include "SystemColors.h"

#include <algorithm>

namespace od {

namespace {

int32_t Channel(TColor c, int shift) {
  return static_cast<int32_t>((c.Value >> shift) & 0xFF);
}

// 255 - (((255 - a) * wa + (255 - b) * wb) div 100), limited to 0..255, for one channel.
uint32_t Mix(int32_t a, int32_t wa, int32_t b, int32_t wb) {
  // A tint's weights add up to more than 100, so the value can fall below 0: a = 0 at 50 and b =
  // 50 at 100 give 255 - 33250 / 100 = 255 - 332 = -77, limited to 0.
  const int64_t v =
      255 - ((static_cast<int64_t>(255 - a) * wa + static_cast<int64_t>(255 - b) * wb) / 100);
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
}

TColor MixColors(TColor a, int32_t wa, TColor b, int32_t wb) {
  a = ColorToRGB(a);
  b = ColorToRGB(b);
  const uint32_t r = Mix(Channel(a, 0), wa, Channel(b, 0), wb);
  const uint32_t g = Mix(Channel(a, 8), wa, Channel(b, 8), wb);
  const uint32_t bl = Mix(Channel(a, 16), wa, Channel(b, 16), wb);
  return RGB(r, g, bl);
}

} // namespace

TColor TintColor(TColor color, TColor pixel, int32_t intensity) {
  return MixColors(color, intensity, pixel, 100);
}

TColor BlendColors(TColor color1, TColor color2, int32_t percent) {
  return MixColors(color1, percent, color2, 100 - percent);
}

void TintBitmap(TBitmap& picture, TColor color, int32_t intensity) {
  if (picture.Empty()) return;
  const uint32_t key = picture.Pixel(0, picture.Height() - 1) & 0x00FFFFFF;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      const uint32_t p = picture.Pixel(x, y) & 0x00FFFFFF;
      if (p != key)
        picture.SetPixel(x, y, ColorToPixel(TintColor(color, PixelToColor(p), intensity)));
    }
}

} // namespace od
