// Putting frames on the screen: the page blended over the water, the rain or snow drawn
// through the page, and, on a picture that keeps what it showed, only the pixels that may
// have changed since the last frame.
#pragma once

#include "Bitmap.h"
#include "Canvas.h"
#include "PageScript.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <cstdint>
#include <vector>

namespace od {

// One pixel of the page over one of the frame at opacity level (0..100): the key colour lets
// the frame through, other pixels give (page * level + frame * (100 - level)) div 100 per
// byte (x div 100 is (x * 5243) >> 19 for every x up to 25500); the top byte is 0.
inline uint32_t BlendPixel(uint32_t page, uint32_t frame, uint32_t level) {
  if (page == PageKeyColor) return frame;
  const uint32_t scene = 100 - level;
  const uint32_t b = (((page & 0xFF) * level + (frame & 0xFF) * scene) * 5243) >> 19;
  const uint32_t g = ((((page >> 8) & 0xFF) * level + ((frame >> 8) & 0xFF) * scene) * 5243) >> 19;
  const uint32_t r =
      ((((page >> 16) & 0xFF) * level + ((frame >> 16) & 0xFF) * scene) * 5243) >> 19;
  return (r << 16) | (g << 8) | b;
}

// BlendPixel over count pixels of a row, in one of the variants this processor runs (0 the
// plainest; Compose takes the last, BlendRowVariants() - 1). Every variant gives the same pixels.
int BlendRowVariants();
void BlendRow(int variant, const uint32_t* page, const uint32_t* frame, uint32_t* dest, int count,
              int32_t level);

// Copies count pixels in one of the variants this processor runs (0 the plainest; composing
// takes the last), with stores around the cache when stream (then fenced before returning).
int CopyRowVariants();
void CopyPixels(int variant, const uint32_t* from, uint32_t* to, int count, bool stream);

// Blends the page layer over the frame, pixel by pixel as BlendPixel does, into rows
// from..to-1 of back: only the columns that columns[y] names, or whole rows when columns is
// null. pageSpans (FindPageSpans of the layer) say where the layer holds more than the key
// colour (rows past their end hold none); the layer and the frame have at least the size of
// back.
void ComposeRows(const TSparsePicture& pageLayer, const std::vector<TColumnSpan>& pageSpans,
                 const TBitmap& frame, int32_t level, const TPixelRows& back,
                 const TColumnSpan* columns, int from, int to);
// All of back, in bands of rows on the worker pool.
void Compose(const TSparsePicture& pageLayer, const std::vector<TColumnSpan>& pageSpans,
             const TBitmap& frame, int32_t level, const TPixelRows& back);

// Where pixels were drawn: up to a number fixed in advance, each as row * width + column;
// Overflow says that more were drawn than were kept.
struct TDrawnPixels {
  explicit TDrawnPixels(std::size_t most) { At.reserve(most); }
  void Clear() {
    At.clear();
    Overflow = false;
  }
  std::vector<uint32_t> At;
  bool Overflow = false;
};

// Draws on a composed picture as if on the frame below the page: a pixel drawn there gets
// the blend with the page pixel above it, the same as composing the frame with that pixel.
// With drawn, the columns touched in each row are added to drawn[row]; with places, the
// pixels are noted there (row * the width of back + column). With pageSpans (FindPageSpans
// of the layer), the layer is read only inside them: outside, and in rows past their end, its
// pixels are the key colour.
class TPagePlotter final : public TPixelPlotter {
public:
  TPagePlotter(const TSparsePicture& pageLayer, int32_t level, const TPixelRows& back,
               TColumnSpan* drawn = nullptr, TDrawnPixels* places = nullptr,
               const std::vector<TColumnSpan>* pageSpans = nullptr);
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void Plot(int x, int y, uint32_t pixel) override;

private:
  const TSparsePicture& FPage;
  uint32_t FLevel;
  TPixelRows FBack;
  TColumnSpan* FDrawn;
  TDrawnPixels* FPlaces;
  const std::vector<TColumnSpan>* FPageSpans;
  int FWidth, FHeight;
};

// The frames of the full-screen run on pictures that keep their pixels from one frame to
// the next (the window's surface, the two pictures it alternates between while the display
// server copies one, or buffers that the display system fills with what the screen shows).
// A frame rewrites only what may differ from the frame the picture holds: the columns that
// water can write, the page where it or its level changed, the pixels where rain or snow was
// drawn (composed again one by one) and where it is drawn now; everything else already shows
// what composing the whole picture would give.
class TFrameComposer {
public:
  // For a picture of width x height. Allocates; frames do not.
  TFrameComposer(int width, int height);

  // Whether a picture given to Frame other than the last holds what the screen shows (the
  // last frame, as Wayland's buffers do), rather than the frame last drawn on it (as X's
  // shared pictures do; the default).
  void PicturesShowTheScreen(bool on) { FShowTheScreen = on; }
  // Frames paced at hz per second (0: unpaced): a frame whose measured work takes less than
  // BudgetShare of the frame's time is drawn on the calling thread alone, since the pool
  // would only finish it sooner before the same wait, at the cost of waking its workers.
  void SetPace(int hz) {
    FCost.SetBudget(hz > 0 ? BudgetShare * 1e9 / hz : 0);
    FStepCost.SetBudget(hz > 0 ? BudgetShare * 1e9 / hz : 0);
  }
  // The next frame rewrites every pixel (the pictures are new or were covered).
  void Invalidate() {
    for (TShown& shown : FShown)
      shown.Bits = nullptr;
  }
  // One frame of the generator over screen (at most width x height): the page script has
  // already made its step, so the page layer, its spans, its version (changed with every
  // drawing of the layer) and level are this frame's; rows past the spans' end hold no page. The
  // water rows are written and composed band by band on the worker pool, then the weather is drawn
  // through the page.
  void Frame(TWaveGenerator& generator, const TSparsePicture& pageLayer,
             const std::vector<TColumnSpan>& pageSpans, uint64_t pageVersion, int32_t level,
             const TPixelRows& screen);
  // One step of the animation without a frame, for a frame that takes several (below 60 Hz,
  // or after a stall): the generator's water and weather advance as Frame advances them, the
  // water written where Frame would write it (into screen, which it leaves for the next Frame
  // to draw on), so the frames after it are those of drawing every step.
  void Step(TWaveGenerator& generator, const TPixelRows& screen);
  // What on screen differs from the frame before, drawn on this picture or another (all of
  // it when the picture is new): a few rectangles, the changed bands of rows merged where
  // little that has not changed lies between them.
  const std::vector<TRect>& Changed() const { return FChanged; }

private:
  static constexpr int BandRows = 16;
  static constexpr double BudgetShare = 0.4;
  // The weather pixels a frame keeps to compose again in the next; more (very long rain
  // streaks) and the next frame composes the rows' spans that they touched.
  static constexpr std::size_t MostWeatherPixels = std::size_t{1} << 16;
  // At most this many rectangles a frame; more and they are merged into one.
  static constexpr std::size_t MostRects = 8;
  // What one picture shows: the frame last drawn on it.
  struct TShown {
    explicit TShown(int height);
    const uint32_t* Bits = nullptr; // none: nothing known of the picture
    int Width = 0, Height = 0;
    uint64_t Page = 0;
    int32_t Level = -1;
    std::vector<TColumnSpan> PageSpans; // of the page on the picture
    std::vector<TColumnSpan> Weather;   // where the weather on the picture was drawn
    TDrawnPixels WeatherPixels;         // and its pixels
  };
  int FWidth, FHeight;
  TShown FShown[2];
  int FLast = -1; // the slot of the picture drawn last
  bool FShowTheScreen = false;
  std::vector<TColumnSpan> FRedraw;       // what this frame composes
  std::vector<TColumnSpan> FChangedSpans; // and what it changes, the weather's pixels too
  std::vector<TRect> FBands;              // the changed bands of rows, before merging
  std::vector<TRect> FChanged;
  TJobCost FCost;     // of a frame's bands: on the pool only where that gains
  TJobCost FStepCost; // and of a step's
};

} // namespace od
