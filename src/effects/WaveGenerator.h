// The water animation: each frame displaces the rows of every water region by moving
// cosines, reading the unchanged scene and writing WaterFrame; rain or snow is drawn on a
// copy of it when the project asks for weather.
#pragma once

#include "Bitmap.h"
#include "EffectRecords.h"
#include "Rain.h"
#include "Snow.h"
#include "WaterPlan.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace od {

class TProject;

// The displacements of one frame, per source and row (0 outside the source's rows).
struct TWaterShifts {
  std::array<std::vector<int64_t>, 4> Row, Column;
  // The same held to the picture's height and width, which the clamps of the scattered loops
  // turn into the same rows and columns, in 32 bits; and row shift * width + column shift of
  // those, for the runs that never clamp (read only where the frame's reach is under 256).
  std::array<std::vector<int32_t>, 4> NearRow, NearColumn, NearDelta;
  // The four NearDeltas one after the other, and Height zeros after them (the scene's own
  // place): what the stretches read through the plan's ClassColumns.
  std::vector<int32_t> AllDelta;
  // The largest shift of the frame in rows or columns, and the largest column shift.
  int32_t Reach[4] = {0, 0, 0, 0};
  int32_t ColumnReach[4] = {0, 0, 0, 0};

  // Height rows of zeros.
  void Reset(int32_t height);
};

// dest[i] := source[i] for i in 0..count-1 where region[i] is k, by one of the variants this
// processor runs (0 the plainest, CopyWhereVariants() - 1 the widest, which the frames use).
int CopyWhereVariants();
void CopyWhere(int variant, const int8_t* region, const uint32_t* source, uint32_t* dest,
               int32_t count, int8_t k);

// The shifts of the frame at the phases, from the plan's waves, into shifts (Reset to the
// plan's height). Allocates nothing. Throws std::logic_error where a scattered source's shifts
// reach farther than the plan's bounds (its runs were classed on them).
void RowShifts(const TWaterPlan& plan, const int32_t (&phase)[4], TWaterShifts& shifts);

class TWaveGenerator {
public:
  TWaveGenerator();
  ~TWaveGenerator();

  // Binds the project (not owned; it must outlive the generator's use of it) and copies
  // its speed percentage. The frames read its scene and its weather record; the rest of what
  // they read is the plan's.
  void SetProject(TProject* project);
  // Makes the water plan from the bound project's mask, wave records and size, with scatter
  // offsets drawn after seeding the random generator from the time of day, and sets it
  // (SetPlan). Allocates; frames do not. A load or fit of the project changes what the plan
  // was made from: Prepare again before the next frame (a frame that finds the scene's size
  // changed stops with std::logic_error). Cancelled work stops it (ECancelled) within a row;
  // the generator then has an empty plan and makes no frames until prepared.
  // Prepare and SetWeather draw from the program's one random generator: on the main thread,
  // or on a set-up's thread while the main thread draws none (no frames run).
  // With dropMask, the project's mask goes as soon as it has been read into the regions, for
  // a caller that would drop it afterwards anyway: the largest of the plan's tables are made
  // without it.
  void Prepare(bool dropMask = false);
  // Takes a plan made for the bound project's scene size: resets the phases and WaterFrame to
  // the scene, after one frame (which advances the phases once, and moves the weather when it
  // is on). Debug builds Validate it first.
  void SetPlan(TWaterPlan plan);
  const TWaterPlan& Plan() const { return *FPlan; }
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
  // has the water's size, rows of its width, every frame's shifts stay within the
  // distances that PictureRows keeps, and few enough pixels are kept for it to gain). From
  // the first such frame the generator has no water frame of its own: it keeps only the
  // pixels that a frame may leave unwritten (the plan's kept runs, put into the picture before
  // the water is drawn, and its held pixels, which the tested loops read and write themselves).
  // A frame that does not write into a picture (this
  // StartWaterFrame without one, NextWaterFrame, NextFrame) makes WaterFrame again, from the
  // scene and those pixels, which that frame's water then completes.
  bool StartWaterFrame(const TPixelRows& picture);
  // Frames go into a picture while share times what the kept pixels cost a frame is at most
  // what it saves, the copy of the water frame's spans (share 1 unless set; 0: whatever the
  // cost). Each kept pixel is copied in and out (one of the scene only in), and each copy of a
  // run costs about what copying KeptRunPixels pixels does besides (measured on frames of the
  // heavy scattered scene and the demo at 1920 x 1080 and 3840 x 2160, where this cost and the
  // copy came out even where the frames did). At equal cost the picture wins: it needs no water
  // frame in memory.
  static constexpr std::size_t KeptRunPixels = 40;
  void SetKeptShare(std::size_t share) { FKeptShare = share; }
  void PictureRows(int32_t from, int32_t to);
  // Per row of WaterFrame, the columns that water can ever write: outside them WaterFrame
  // holds the scene from Prepare on.
  const std::vector<TColumnSpan>& WaterSpans() const { return FPlan->Spans; }
  // Draws the rain or snow of the last frame (when the weather is on) on a picture of
  // WaterFrame's size.
  void DrawWeather(TPixelPlotter& picture) const;
  // WeatherFrame while the weather is on, else WaterFrame.
  const TBitmap& CurrentFrame() const;

  const TBitmap& WaterFrame() const { return *FWaterFrame; }
  const TBitmap& Scene() const; // the project's, which the water reads
  int32_t Phase(int k) const { return FPhase[k]; }
  const TRain* Rain() const { return FRain.get(); }
  const TSnow* Snow() const { return FSnow.get(); }
  bool WeatherOn() const { return FWeatherOn; }

private:
  // The scene's rows for this frame, which must have the plan's size.
  void ReadSceneRows();
  // The scattered writes into row 0.
  void TopRow();
  void MakeWeatherFrame() const;
  // Into and out of the frames that write into a picture (StartWaterFrame(picture)).
  void KeepWhatFramesLeave();
  void MakeWaterFrameAgain();
  // The kept pixels of rows from..to-1 into, or out of, rows of the plan's width at bits.
  void PutKept(uint32_t* bits, int32_t from, int32_t to) const;
  void TakeKept(const uint32_t* bits, int32_t from, int32_t to);
  // The tested pixels that frames written into a picture hold apart (the plan's Held), into
  // the rows at bits or out of them.
  void HoldTested(uint32_t* bits, bool into);

  TProject* FProject = nullptr; // the bound project (not owned)
  int32_t FSpeedPercent = 0;
  std::unique_ptr<const TWaterPlan> FPlan; // never none: an empty plan until the first
  int32_t FPhase[4] = {0, 0, 0, 0};
  TWaterShifts FShifts;
  std::vector<int32_t> FTopRow;    // per column: the row of the write into row 0 that stands,
  std::vector<uint32_t> FTopPixel; // and its pixel (set each frame)
  std::unique_ptr<TBitmap> FWaterFrame;
  // Made by the first NextFrame or CurrentFrame that needs it: the full-screen run, which
  // draws the weather over its own picture, never has one.
  mutable std::unique_ptr<TBitmap> FWeatherFrame;
  // This frame's rows of the scene and of what the water is written into: row y at
  // y * width.
  const uint32_t* FSceneBits = nullptr;
  uint32_t* FWaterBits = nullptr;
  // The frames written into a picture: the plan's kept runs' pixels as the last frame left
  // them, run after run.
  bool FIntoPicture = false;
  std::vector<uint32_t> FKeptPixels;
  std::size_t FKeptShare = 1;
  TJobCost FWaterCost; // of NextWaterFrame's rows: the pool only for frames large enough
  std::unique_ptr<TSnow> FSnow;
  std::unique_ptr<TRain> FRain;
  bool FWeatherOn = false;
};

} // namespace od
