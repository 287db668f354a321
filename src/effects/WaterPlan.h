// The water plan: everything the frames of the water need that does not change from frame to
// frame, made once from the mask, the four wave records, the picture's size and the scatter
// offsets drawn for it. The frames read it and never change it; their loops that skip clamps
// and region tests rely on its invariants, which Validate checks.
#pragma once

#include "Bitmap.h"
#include "EffectRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace od {

// The mask read into sources: per pixel the source (0..3) whose region holds it, or -1.
struct TRegionMap {
  int32_t Width = 0, Height = 0;
  // Height rows of Width, and three bytes of -1 after them, so that a vector may read four
  // bytes at any pixel.
  std::vector<int8_t> Index = std::vector<int8_t>(3, -1);
  // Per source the first and last row that holds a pixel of its region; 50000 and 0 for a
  // source whose region is empty (no row lies between them).
  int32_t Top[4] = {50000, 50000, 50000, 50000};
  int32_t Bottom[4] = {0, 0, 0, 0};

  int8_t At(int32_t x, int32_t y) const { return Index[static_cast<std::size_t>(y) * Width + x]; }
  bool Empty(int k) const { return Top[k] > Bottom[k]; }
};

// Per source, per column: the random row offset of the column, 0..Scatter - 1.
using TScatterOffsets = std::array<std::vector<int32_t>, 4>;

// The largest that a clear distance or an Apart of the plan gets.
inline constexpr int32_t MostClear = 64;
// The scattered water is cut into strips of this many columns.
inline constexpr int32_t ScatterStrip = 256;

// Columns Start..End-1 of one row, all of one source.
struct TWaterRun {
  int32_t Start, End;
  int8_t Source;
  // Of a scattered source's run: the least distance, in rows or columns, from a pixel of the
  // run to a pixel of another region or outside the picture (at most MostClear; 0 when the
  // run is not that clear of them);
  uint8_t Clear = 0;
  // and the least distance, in columns, from a pixel of the run to a pixel of the source's
  // region in the same row (at most MostClear). A frame whose column shifts stay below it
  // writes nothing there: the test of the row written fails at every pixel.
  uint8_t Apart = 0;
  // Of a scattered run: no pixel lies in the region of a source without offsets (whose write
  // comes first in the frame), so a frame written into a picture may hold its pixels apart.
  bool Held = false;
};

// The water of a set of sources by rows: row y's runs are Runs[RowStart[y] .. RowStart[y + 1]).
struct TRowRuns {
  std::vector<TWaterRun> Runs;
  std::vector<int32_t> RowStart; // Height + 1
};

// A pixel that several scattered sources can write: its column and the sources whose regions
// hold its source rows, the one with the lowest source row first (the first of them whose
// write passes the frame's tests stands).
struct TContestedPixel {
  int32_t X;
  uint8_t Count;
  int8_t Sources[4];
  uint8_t Apart[4]; // as TWaterRun's, per source
  bool Held;        // as TWaterRun's
};

// The water of the scattered sources seen from the rows it is written to: a pixel of row d >= 1
// and column x can only be written by source k from row d + offset of x, so row d's runs name
// the one source whose region holds that pixel; the pixels that several sources can write
// (contested) are listed one by one. Both are cut at every ScatterStrip columns: the runs of
// strip b in row d are Runs[RowRuns[i] .. RowRuns[i + 1]) with i = b * (Height + 1) + d, its
// contested pixels Contested[RowContested[i] .. RowContested[i + 1]). Within a strip's row the
// runs are ordered by source, then by falling Apart and Clear, so that a frame's choices
// between passing a run over and its loops change a few times per row rather than at random;
// the runs that no frame writes come last, from Walked[i] on (they stay listed for the spans
// and the kept pixels). Row 0 has none: its writes are the top columns'.
//
// The frames walk a strip's row as stretches, then the runs that they test: the runs whose
// Clear lies beyond every frame's reach (their pixels pass both tests and never clamp) come
// first in the row, up to Tested[i], and are written through the stretches, which take them in
// with the pixels between them that nothing writes (they hold the scene in every frame, so
// writing the scene there changes nothing); short runs, of one source or of several, are thus
// written in one loop without a choice per run. The runs from Tested[i] to Walked[i] are
// written one by one, with their tests.
struct TClearStretch {
  int32_t Start, End;
  // The one source of every pixel, all of them in its clear runs; or -1: per pixel, from
  // Classes[At], the source or SceneClass.
  int8_t Source;
  int32_t At;
};
inline constexpr int8_t SceneClass = 4;
struct TScatterStrips {
  std::vector<TWaterRun> Runs;
  std::vector<int32_t> RowRuns, Walked, Tested;
  std::vector<TContestedPixel> Contested;
  std::vector<int32_t> RowContested;
  std::vector<TClearStretch> Stretches;
  std::vector<int32_t> RowStretches;
  std::vector<int8_t> Classes;
  // What frames written into a picture hold of the pixels they test (which a frame may leave
  // as the frame before made them): per strip's row, where in the held pixels, HeldCount in
  // all, the pixels of its tested runs that are Held start, run after run, and those of its
  // contested pixels that are Held after them. The others are kept (TKeptRuns).
  std::vector<std::size_t> Held;
  std::size_t HeldCount = 0;
};

// The runs of pixels of the water's spans that a frame written into a picture may leave
// unwritten: row y's are Runs[RowRuns[y] .. RowRuns[y + 1]), their pixels at At.. of the kept
// pixels, run after run (Count in all); or, Scene, pixels that nothing writes, which hold the
// scene in every frame and are put there from it (At unused; ScenePixels in all).
struct TKeptRun {
  int32_t Start, End;
  std::size_t At;
  bool Scene = false;
};
struct TKeptRuns {
  std::vector<TKeptRun> Runs;
  std::vector<int32_t> RowRuns; // Height + 1
  std::size_t Count = 0;
  std::size_t ScenePixels = 0, SceneRuns = 0;
};

// The largest row and column shifts that any frame can give a source.
struct TShiftBound {
  int32_t Rows = 0, Columns = 0;
};

// What a source's runs need to be read without tests: Enough[k], the clear distance that the
// frames whose shifts reach as far as the source's amplitude lets them need (1..MostClear);
// KeptClear[k], the same where it is at most MostClear, else 0 (frames with such waves are not
// written into a picture).
struct TClearNeeds {
  int32_t Enough[4] = {0, 0, 0, 0};
  int32_t KeptClear[4] = {0, 0, 0, 0};
};

struct TWaterPlan {
  std::array<TWaveParam, 4> Waves{}; // the records it was made for, which the frames read
  TRegionMap Regions;
  TScatterOffsets Offsets;     // Width each
  TScatterOffsets NearOffsets; // the same held to the height (a row at or below the picture)
  bool Free[4] = {true, true, true, true}; // every offset of the source is 0
  TClearNeeds Needs;
  // The largest shift, in rows or columns, and the largest column shift any frame can give
  // each source (MostShifts).
  int32_t MostReach[4] = {0, 0, 0, 0};
  int32_t MostColumnReach[4] = {0, 0, 0, 0};
  TRowRuns FreeRuns; // of the sources without offsets
  TScatterStrips Scattered;
  // Per column x, at x * 8 + c: c * Height + the offset held to the height of scattered source
  // c (c = 0..3), and 4 * Height at c = SceneClass: where a stretch's pixel of class c in row d
  // finds its delta, d on, in the frame's deltas of all sources (TWaterShifts::AllDelta).
  std::vector<int32_t> ClassColumns;
  // Per scattered source, the columns whose writes from rows at or above their offset clamp
  // to row 0.
  std::array<std::vector<int32_t>, 4> TopColumns;
  // Per row, the columns that water can ever write; outside them the water frame holds the
  // scene.
  std::vector<TColumnSpan> Spans;
  std::size_t SpanPixels = 0; // of Spans
  TKeptRuns Kept;

  int32_t Width() const { return Regions.Width; }
  int32_t Height() const { return Regions.Height; }
  // Whether frames may be written into a picture: every source with water has a KeptClear.
  bool KeepsPixels() const;
};

// The pieces of MakeWaterPlan, each of what the one before made. The ones that take long stop
// with ECancelled within a row when the work is cancelled.

// The mask's levels as sources over width x height; a mask smaller than that has no water
// where it has no pixels.
TRegionMap ReadRegions(const TBitmap& mask, int32_t width, int32_t height);
// Draws the offsets of width columns from the program's random generator, source after source:
// Random(Scatter), a negative Scatter as 0. The one piece that is not pure.
TScatterOffsets DrawScatterOffsets(const std::array<TWaveParam, 4>& waves, int32_t width);
TClearNeeds ClearNeeds(const std::array<TWaveParam, 4>& waves, const TRegionMap& regions);
// The shifts' bound for a wave over rows top..bottom of a width x height picture: a shift is a
// rounded cosine times the row's amplitude, so at most its magnitude rounded up, and held to
// the picture's extent.
TShiftBound MostShifts(const TWaveParam& wave, int32_t top, int32_t bottom, int32_t width,
                       int32_t height);
// Per pixel of source k's region: enough[k] where every pixel less than enough[k] rows and
// columns away (the larger of the two) lies in the picture and in the same region, else 0; 0
// for dry pixels.
std::vector<uint8_t> ClearPixels(const TRegionMap& regions, const int32_t (&enough)[4]);
// The runs of the sources that free marks, row by row.
TRowRuns RowRunsOf(const TRegionMap& regions, const bool (&free)[4]);
// Per pixel of rows 1.. (row 0 is all -1), as the scattered sources see it: the one source that
// can write it, Contested, or -1. A pixel that several can write but that lies deep enough in
// the region of one of them (clear) is that one's in every frame, and so is classed as its.
inline constexpr int8_t Contested = -2;
std::vector<int8_t> ScatterClasses(const TRegionMap& regions, const TScatterOffsets& offsets,
                                   const bool (&free)[4], const std::vector<uint8_t>& clear,
                                   const int32_t (&enough)[4], const TShiftBound (&most)[4]);
// The classes cut into runs of one source by strip and row, also where the pixels' clear
// distances or distances from the source's region in the row cross what the source's frames
// need; the contested pixels one by one.
TScatterStrips ScatterStripsOf(const TRegionMap& regions, const TScatterOffsets& offsets,
                               const bool (&free)[4], const std::vector<int8_t>& classes,
                               const std::vector<uint8_t>& clear, const int32_t (&enough)[4],
                               const TShiftBound (&most)[4]);
// Per scattered source, the columns with a pixel of its region in a row at or above the
// column's offset.
std::array<std::vector<int32_t>, 4>
TopColumnsOf(const TRegionMap& regions, const TScatterOffsets& offsets, const bool (&free)[4]);
// The columns each row's runs, contested pixels and (row 0) top columns reach.
std::vector<TColumnSpan> SpansOf(int32_t height, const TRowRuns& freeRuns,
                                 const TScatterStrips& scattered,
                                 const std::array<std::vector<int32_t>, 4>& topColumns);
// The pixels of the spans that a frame written into a picture may leave unwritten: all but
// those of the free runs whose clear distance is at least their source's KeptClear, those of
// the scattered stretches (every frame writes them) and those the frames hold apart (the
// tested runs and contested pixels that are Held).
TKeptRuns KeptRunsOf(const TRegionMap& regions, const std::vector<TColumnSpan>& spans,
                     const TRowRuns& freeRuns, const TScatterStrips& scattered,
                     const std::vector<uint8_t>& clear, const int32_t (&keptClear)[4]);

// The plan of the regions (taken, so that a caller can let the mask go before the rest is made)
// for the waves with those offsets (Width each).
TWaterPlan PlanWater(TRegionMap regions, const std::array<TWaveParam, 4>& waves,
                     TScatterOffsets offsets);
inline TWaterPlan MakeWaterPlan(const TBitmap& mask, const std::array<TWaveParam, 4>& waves,
                                int32_t width, int32_t height, TScatterOffsets offsets) {
  return PlanWater(ReadRegions(mask, width, height), waves, std::move(offsets));
}

// Checks the invariants that the frames' loops rely on without checking them again: the sizes
// of the tables, runs inside their rows and strips and all of their source, the source rows of
// the scattered runs and contested pixels inside the picture and in their region, the clear
// distances and Aparts that the runs claim, the runs that no frame writes, the spans covering
// every write, and the kept pixels (every pixel of the spans that a frame written into a
// picture may leave unwritten is kept). Throws std::logic_error naming the first that fails.
void Validate(const TWaterPlan& plan);

} // namespace od
