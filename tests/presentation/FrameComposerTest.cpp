#include "FrameComposer.h"
#include "MaskCode.h"
#include "Project.h"
#include "ProjectFixture.h"
#include "Random.h"

#include <gtest/gtest.h>
#include <vector>

using namespace od;

namespace {

// A page layer holding a picture's pixels.
TSparsePicture LayerOf(const TBitmap& page) {
  TSparsePicture layer;
  layer.Assign(page, PageKeyColor);
  return layer;
}

} // namespace

TEST(Compose, BlendsThePageOverTheFrameByLevel) {
  const int w = 7, h = 2; // not a multiple of four: the row ends take the plain path
  TBitmap page(w, h), frame(w, h), back(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      page.SetPixel(x, y,
                    x % 3 == 0 ? PageKeyColor : 0x000000FF + (static_cast<uint32_t>(x) << 16));
      frame.SetPixel(x, y, 0x00204000 + static_cast<uint32_t>(y * 16 + x));
    }
  std::vector<TColumnSpan> spans;
  const TSparsePicture layer = LayerOf(page);
  FindPageSpans(layer, spans);
  for (int level : {0, 50, 100, 37}) {
    Compose(layer, spans, frame, level, RowsOf(back));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t o = page.Pixel(x, y), s = frame.Pixel(x, y), expected;
        if (o == PageKeyColor) {
          expected = s;
        } else {
          expected = 0;
          for (int shift : {0, 8, 16}) {
            uint32_t c =
                (((o >> shift) & 0xFF) * level + ((s >> shift) & 0xFF) * (100 - level)) / 100;
            expected |= c << shift;
          }
        }
        ASSERT_EQ(back.Pixel(x, y), expected) << "level " << level << " at " << x << "," << y;
      }
  }
  // Blue 255 over blue 0 at level 50 gives 127; level 100 shows the page exactly.
  TBitmap p1(5, 1), f1(5, 1), b1(5, 1);
  p1.Fill(0x000000FF);
  f1.Fill(0x00000000);
  FindPageSpans(LayerOf(p1), spans);
  Compose(LayerOf(p1), spans, f1, 50, RowsOf(b1));
  EXPECT_EQ(b1.Pixel(4, 0), 127u);
  Compose(LayerOf(p1), spans, f1, 100, RowsOf(b1));
  EXPECT_EQ(b1.Pixel(0, 0), 0x000000FFu);
  p1.Fill(PageKeyColor);
  f1.Fill(0x00123456);
  FindPageSpans(LayerOf(p1), spans);
  Compose(LayerOf(p1), spans, f1, 100, RowsOf(b1));
  EXPECT_EQ(b1.Pixel(2, 0), 0x00123456u); // the key colour never shows
}

// A picture larger than the cache holds is copied with stores around the cache, a smaller one
// through it: both give the frame's pixels outside the page and the blend inside, also where
// rows start off the vectors' alignment (an odd width).
TEST(Compose, LargeAndSmallPicturesGiveTheSamePixels) {
  for (const auto& [w, h] : {std::pair{2051, 2100}, std::pair{301, 40}}) {
    TBitmap page(w, h), frame(w, h), back(w, h);
    page.Fill(PageKeyColor);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        frame.SetPixel(x, y, seed >> 8);
        if (y % 37 == 3 && x > w / 3) page.SetPixel(x, y, 0x00FF8000u + static_cast<uint32_t>(x));
      }
    back.Fill(0x00010203u);
    std::vector<TColumnSpan> spans;
    const TSparsePicture layer = LayerOf(page);
    FindPageSpans(layer, spans);
    Compose(layer, spans, frame, 60, RowsOf(back));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(back.Pixel(x, y), BlendPixel(page.Pixel(x, y), frame.Pixel(x, y), 60))
            << w << " x " << h << " at " << x << "," << y;
  }
}

// Every variant of the row blend this processor runs gives BlendPixel's pixels, whatever the
// level and the length of the row (the tails of the wide variants take the plain path).
TEST(Compose, EveryFormOfTheRowBlendGivesThePlainPixels) {
  uint32_t seed = 99;
  std::vector<uint32_t> page(67), frame(67), out(67);
  for (std::size_t i = 0; i < page.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    page[i] = i % 5 == 0 ? PageKeyColor : (seed >> 8);
    seed = seed * 1103515245u + 12345u;
    frame[i] = seed >> 8;
  }
  EXPECT_GE(BlendRowVariants(), 1);
  for (int variant = 0; variant < BlendRowVariants(); ++variant)
    for (int level = 0; level <= 100; ++level)
      for (int count : {67, 8, 5}) {
        BlendRow(variant, page.data(), frame.data(), out.data(), count, level);
        for (int x = 0; x < count; ++x)
          ASSERT_EQ(out[x], BlendPixel(page[x], frame[x], static_cast<uint32_t>(level)))
              << "variant " << variant << ", level " << level << ", pixel " << x;
      }
}

// Every variant of the row copy, with and without stores around the cache, copies exactly
// the pixels asked for from any start (the wide variants' heads and tails take the plain
// path): the pixels around them stay as they were.
TEST(Compose, EveryFormOfTheRowCopyCopiesJustTheRow) {
  std::vector<uint32_t> from(300), to(300);
  for (std::size_t i = 0; i < from.size(); ++i)
    from[i] = static_cast<uint32_t>(i * 2654435761u);
  EXPECT_GE(CopyRowVariants(), 1);
  for (int variant = 0; variant < CopyRowVariants(); ++variant)
    for (bool stream : {false, true})
      for (int start : {0, 1, 3, 8, 13})
        for (int count : {0, 1, 15, 16, 17, 31, 32, 33, 64, 65, 200}) {
          std::fill(to.begin(), to.end(), 0xDEADBEEFu);
          CopyPixels(variant, from.data() + start, to.data() + start, count, stream);
          for (int x = 0; x < static_cast<int>(to.size()); ++x) {
            const bool copied = x >= start && x < start + count;
            ASSERT_EQ(to[x], copied ? from[x] : 0xDEADBEEFu)
                << "variant " << variant << ", stream " << stream << ", start " << start
                << ", count " << count << ", pixel " << x;
          }
        }
}

// Page spans that end before the picture does (a layer's spans need not cover every row):
// rows past their end hold no page. Frames of spans cut below the page's last row, and of no
// spans at all for a page of nothing, are those of spans that cover every row, on the water,
// the page and the rain alike.
TEST(FrameComposer, RowsPastThePageSpansEndHoldNoPage) {
  constexpr int W = 160, H = 120, InkEnd = 41;
  TProject project;
  project.Scene() = odtest::PatternPicture(W, H);
  project.Mask() = odtest::HalfWaterMask(W, H);
  project.GetWaveParam(0) = TWaveParam{4, 9, 7, 1, 1, 1, 0, 0, 360, 20, 0};
  project.Weather() = TWeatherParam{2, 300, 12, 70, 25, 0};
  TBitmap ink(W, H);
  ink.Fill(PageKeyColor);
  for (int y = 10; y < InkEnd; ++y)
    for (int x = 20; x < 140; ++x)
      if ((x / 3 + y / 4) % 3) ink.SetPixel(x, y, 0x00FFD75E);
  TSparsePicture page, nothing;
  page.Assign(ink, PageKeyColor);
  nothing.SetSize(W, H, PageKeyColor);
  std::vector<TColumnSpan> pageSpans, nothingSpans;
  FindPageSpans(page, pageSpans);
  FindPageSpans(nothing, nothingSpans);
  ASSERT_EQ(pageSpans.size(), static_cast<std::size_t>(H));
  ASSERT_FALSE(pageSpans[InkEnd - 1].Empty());
  // Copies of their own length: a read past the end is one past the allocation.
  const std::vector<TColumnSpan> cut(pageSpans.begin(), pageSpans.begin() + InkEnd), none;

  // The frames of a few page steps, each frame's whole picture kept.
  auto frames = [&](const std::vector<TColumnSpan>& spansOfPage,
                    const std::vector<TColumnSpan>& spansOfNothing) {
    SetFixedRandomSeed(77);
    TWaveGenerator generator;
    generator.SetProject(&project);
    generator.Prepare();
    generator.SetWeather(true);
    TFrameComposer composer(W, H);
    TBitmap screen(W, H);
    std::vector<TBitmap> shown;
    const struct {
      bool Page;
      int Level;
    } steps[] = {{true, 0}, {true, 40}, {true, 40}, {false, 40}, {true, 100}, {true, 60}};
    uint64_t version = 0;
    bool last = false;
    for (const auto& step : steps) {
      if (shown.empty() || step.Page != last) ++version;
      last = step.Page;
      composer.Frame(generator, step.Page ? page : nothing,
                     step.Page ? spansOfPage : spansOfNothing, version, step.Level, RowsOf(screen));
      shown.push_back(screen);
    }
    SetFixedRandomSeed(std::nullopt);
    return shown;
  };
  const std::vector<TBitmap> whole = frames(pageSpans, nothingSpans);
  ASSERT_NE(odtest::CountNot(whole[1], whole[1].Pixel(0, 0)), 0);
  const std::vector<TBitmap> shorter = frames(cut, none);
  ASSERT_EQ(shorter.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i)
    EXPECT_TRUE(shorter[i] == whole[i]) << "frame " << i;
}
