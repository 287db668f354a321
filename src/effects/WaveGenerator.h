// The water animation: each frame displaces the rows of every water region by moving
// cosines, reading the unchanged scene and writing WaterFrame; rain or snow is drawn on a
// copy of it when the project asks for weather.
#pragma once

#include "Bitmap.h"
#include "EffectRecords.h"
#include "Rain.h"
#include "Snow.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace od {

class TProject;

class TWaveGenerator {
public:
  TWaveGenerator();
  ~TWaveGenerator();

  // Binds the project (not owned; it must outlive the generator's use of it) and copies
  // its speed percentage. Its parts stay where they are while it lives (TProject), so the
  // binding holds across loads and fits.
  void SetProject(TProject* project);
  // Sizes and fills the tables from the bound project, seeds the random generator from the
  // time of day and resets WaterFrame to the scene. Allocates; frames do not, except the
  // first after a load or fit of the project: that one prepares again first (with the
  // weather made anew when it is on), since the tables and the scene's rows it read are gone.
  // Cancelled work stops it (ECancelled) within a row; the generator is then not prepared.
  // Prepare and SetWeather draw from the program's one random generator: on the main thread,
  // or on a set-up's thread while the main thread draws none (no frames run).
  // With dropMask, the project's mask goes as soon as it has been read into the tables, for a
  // caller that would drop it afterwards anyway: the largest of Prepare's tables are made
  // without it.
  void Prepare(bool dropMask = false);
  // Switches the rain or snow on or off; after Prepare. The weather picture is made on first
  // use by NextFrame or CurrentFrame.
  void SetWeather(bool enabled);
  // Computes one frame: the water into WaterFrame and, with the weather on, the water with
  // the rain or snow drawn over it into WeatherFrame.
  void NextFrame();
  // The same frame without WeatherFrame, for a caller that shows WaterFrame and draws the
  // weather over its own picture with DrawWeather: the water, the phases and the moves of
  // the rain or snow, whose pictures NextFrame would copy and draw.
  void NextWaterFrame();
  // NextWaterFrame in three steps, for a caller that adds work of its own to each band of
  // rows: StartWaterFrame; WaterRows for every row once, in bands of any size on any threads;
  // FinishWaterFrame. Only WaterRows may run on other threads.
  void StartWaterFrame();
  void WaterRows(int32_t from, int32_t to);
  void FinishWaterFrame();
  // The same three steps with the water written straight into picture, which must then have
  // every pixel of WaterFrame that water can change, as WaterFrame would, once PictureRows
  // has run on every row: StartWaterFrame(picture) says whether it writes there (the picture
  // has the water's size, rows of FWidth words, every frame's shifts stay within the
  // distances that PictureRows keeps, and few enough pixels are kept for it to gain). From
  // the first such frame the generator has no water frame of its own: it keeps only the
  // pixels that a frame may leave unwritten, and puts them into the picture before the water
  // is drawn. A frame that does not write into a picture (this StartWaterFrame without one,
  // NextWaterFrame, NextFrame) makes WaterFrame again, from the scene and those pixels, which
  // that frame's water then completes.
  bool StartWaterFrame(const TPixelRows& picture);
  // Frames go into a picture while at most one pixel in share of WaterSpans' columns is kept
  // (16 unless set; 1: whatever the number). A kept pixel costs a frame about twenty times
  // what copying a pixel of the water frame does (they lie in short runs, put in and taken
  // out again), so with more of them the water frame and its copy are cheaper.
  void SetKeptShare(std::size_t share) { FKeptShare = std::max<std::size_t>(share, 1); }
  void PictureRows(int32_t from, int32_t to);
  // Per row of WaterFrame, the columns that water can ever write: outside them WaterFrame
  // holds the scene from Prepare on.
  const std::vector<TColumnSpan>& WaterSpans() const { return FWaterSpans; }
  // Draws the rain or snow of the last frame (when the weather is on) on a picture of
  // WaterFrame's size.
  void DrawWeather(TPixelPlotter& picture) const;
  // WeatherFrame while the weather is on, else WaterFrame.
  const TBitmap& CurrentFrame() const;

  const TBitmap& WaterFrame() const { return *FWaterFrame; }
  const TBitmap& Scene() const { return *FScene; } // the project's, which the water reads
  int32_t Phase(int k) const { return FPhase[k]; }
  int32_t RegionTop(int k) const { return FRegionTop[k]; }
  int32_t RegionBottom(int k) const { return FRegionBottom[k]; }
  int16_t RegionIndex(int x, int y) const {
    return FRegionIndex[static_cast<std::size_t>(y) * FWidth + x];
  }
  int32_t ScatterRow(int k, int x) const { return FScatterRows[k][x]; }
  const TRain* Rain() const { return FRain.get(); }
  const TSnow* Snow() const { return FSnow.get(); }
  bool WeatherOn() const { return FWeatherOn; }

private:
  // The displacements of every row of every source.
  void RowShifts();
  // The scattered writes into row 0, and into the contested pixels of row d.
  void TopRow();
  // Per pixel of source k's region: enough[k] where every pixel less than enough[k] rows and
  // columns away (the larger of the two) lies in the picture and in the same region, else 0;
  // 0 for dry pixels. enough[k] is 1..MostClear.
  std::vector<uint8_t> ClearPixels(const int32_t (&enough)[4]) const;
  static constexpr int32_t MostClear = 64;
  // The largest row and column shifts that any frame can give source k (RowShifts).
  void MostShifts(int k, int32_t& rows, int32_t& columns) const;
  // Prepare and the weather again, for a project loaded or fitted since the last Prepare.
  void PrepareAgain();
  void MakeWeatherFrame() const;
  // Into and out of the frames that write into a picture (StartWaterFrame(picture)).
  void FindKeptRuns(const std::vector<uint8_t>& clear); // clear: ClearPixels(FKeptClear)
  void KeepWhatFramesLeave();
  void MakeWaterFrameAgain();
  // The kept pixels of rows from..to-1 into, or out of, rows of FWidth words at bits.
  void PutKept(uint32_t* bits, int32_t from, int32_t to) const;
  void TakeKept(const uint32_t* bits, int32_t from, int32_t to);

  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FPhase[4] = {0, 0, 0, 0};
  const TBitmap* FScene = nullptr; // the project's (not owned)
  const TBitmap* FMask = nullptr;  // the project's (not owned)
  uint64_t FPreparedRevision = 0;  // the project's revision that Prepare read
  std::unique_ptr<TBitmap> FWaterFrame;
  // Made by the first NextFrame or CurrentFrame that needs it: the full-screen run, which
  // draws the weather over its own picture, never has one.
  mutable std::unique_ptr<TBitmap> FWeatherFrame;
  int32_t FSpeedPercent = 0;
  const uint32_t* FSceneBits = nullptr; // row access: row y at y * FWidth
  uint32_t* FWaterBits = nullptr;
  // FHeight rows of FWidth: source 0..3, or -1; three more bytes at the end let a vector
  // read four bytes at any pixel.
  std::vector<int8_t> FRegionIndex;
  std::array<std::vector<int32_t>, 4> FScatterRows;
  struct TWaterRun {
    int32_t Start, End; // columns Start..End-1 of one row
    int8_t Source;
    // Of a scattered source's run: the least distance, in rows or columns, from a pixel of
    // the run to a pixel of another region or outside the picture (at most MostClear);
    uint8_t Clear = 0;
    // and the least distance, in columns, from a pixel of the run to a pixel of the source's
    // region in the same row (at most MostClear). A frame whose column shifts stay below it
    // writes nothing there: the test of the row written fails at every pixel.
    uint8_t Apart = 0;
  };
  std::array<std::vector<int64_t>, 4> FRowShift; // per source and row, set each frame
  std::array<std::vector<int64_t>, 4> FColumnShift;
  // The same shifts held to the picture's height and width, which the clamps of the
  // scattered loop turn into the same rows and columns, in 32 bits; and the scatter offsets
  // held to the height (a row at or below the picture either way).
  std::array<std::vector<int32_t>, 4> FNearRowShift;
  std::array<std::vector<int32_t>, 4> FNearColumnShift;
  std::array<std::vector<int32_t>, 4> FNearScatterRows;
  // Per source and row, row shift * FWidth + column shift, for the runs that never clamp; and
  // the largest shift of the frame in rows or columns.
  std::array<std::vector<int32_t>, 4> FNearDelta;
  int32_t FReach[4] = {0, 0, 0, 0};
  int32_t FColumnReach[4] = {0, 0, 0, 0}; // the largest column shift of the frame
  // The largest that any frame's can be, as Prepare found them (MostShifts) for the scattered
  // sources.
  int32_t FMostReach[4] = {0, 0, 0, 0};
  int32_t FMostColumnReach[4] = {0, 0, 0, 0};
  // The water of sources whose offsets are all 0, as runs of one source: row y's runs are
  // FFreeRuns[FFreeRowRuns[y] .. FFreeRowRuns[y + 1]).
  std::vector<TWaterRun> FFreeRuns;
  std::vector<int32_t> FFreeRowRuns;
  // The water of scattered sources seen from the rows it is written to: a pixel of row
  // d >= 1 and column x can only be written by source k from row d + offset of x, so row d's
  // runs name the one source whose region holds that pixel; the pixels that several sources
  // can write (contested) are listed one by one. Both are cut at every ScatterStrip columns:
  // the runs of strip b in row d are FScatterRuns[FScatterStripRuns[i] .. FScatterStripRuns[i
  // + 1]) with i = b * (FHeight + 1) + d, and its contested pixels FContested[FContestedStrip
  // [i] .. FContestedStrip[i + 1]). A band goes strip by strip, each from its top row to its
  // bottom one, so that the rows it reads stay in the cache and the rows fetched ahead are
  // the ones it needs next (at 4K strips of 256 measured as fast as 512 and faster than 128
  // or 1024, and whole bands about a tenth faster than blocks of 64 rows taken strip by
  // strip). Within a strip's row the runs are ordered by source, then by falling Apart and
  // Clear, so that the frame's choices between passing a run over and the two loops change a
  // few times per row rather than at random; the runs that no frame writes come last. Row 0
  // also receives the writes whose rows clamp to it, from the columns that FTopColumns lists
  // per source.
  static constexpr int16_t Contested = -2;
  static constexpr int32_t ScatterStrip = 256;
  std::vector<TWaterRun> FScatterRuns;
  std::vector<int32_t> FScatterStripRuns;
  // Per strip and row, where the runs that no frame writes begin (they stay listed for
  // WaterSpans and the kept pixels).
  std::vector<int32_t> FScatterStripWalked;
  // A contested pixel's column and the sources whose regions hold its source rows, the one
  // with the lowest source row first: the first of them whose write passes the frame's tests
  // stands.
  struct TContestedPixel {
    int32_t X;
    uint8_t Count;
    int8_t Sources[4];
    uint8_t Apart[4]; // as TWaterRun's, per source
  };
  std::vector<TContestedPixel> FContested;
  std::vector<int32_t> FContestedStrip;
  std::array<std::vector<int32_t>, 4> FTopColumns;
  std::vector<int32_t> FTopRow;    // per column: the row of the write into row 0 that stands,
  std::vector<uint32_t> FTopPixel; // and its pixel (set each frame)
  std::vector<TColumnSpan> FWaterSpans;
  bool FScatterFree[4] = {true, true, true, true}; // every offset of the source is 0
  std::array<const TWaveParam*, 4> FParams{};      // the project's records (not owned)
  int32_t FRegionTop[4] = {50000, 50000, 50000, 50000};
  int32_t FRegionBottom[4] = {0, 0, 0, 0};
  TProject* FProject = nullptr;
  std::unique_ptr<TSnow> FSnow;
  std::unique_ptr<TRain> FRain;
  bool FWeatherOn = false;
  // The frames written into a picture. Per source the clear distance beyond every frame's
  // shifts (0: too far, those frames are not made); found by Prepare, the runs of pixels of
  // WaterSpans that a frame may leave unwritten, row y's FKeptRuns[FKeptRowRuns[y] ..
  // FKeptRowRuns[y + 1]), and their pixels as the last frame left them, run after run in
  // FKeptPixels.
  int32_t FKeptClear[4] = {0, 0, 0, 0};
  bool FIntoPicture = false;
  struct TKeptRun {
    int32_t Start, End;
    std::size_t At; // of its first pixel in FKeptPixels
  };
  std::vector<TKeptRun> FKeptRuns;
  std::vector<int32_t> FKeptRowRuns;
  std::vector<uint32_t> FKeptPixels;
  std::size_t FKeptCount = 0;
  std::size_t FSpanPixels = 0; // of WaterSpans
  std::size_t FKeptShare = 16;
  TJobCost FWaterCost; // of NextWaterFrame's rows: the pool only for frames large enough
};

} // namespace od
