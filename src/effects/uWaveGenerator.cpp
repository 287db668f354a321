#include "uWaveGenerator.h"

#include "uMath.h"
#include "uODProject.h"
#include "uRandom.h"
#include "uWaveUtil.h"

#include <algorithm>
#include <cstring>

namespace od {

TWaveGenerator::TWaveGenerator() : FWaterFrame(std::make_unique<TBitmap>()) {}

TWaveGenerator::~TWaveGenerator() = default;

void TWaveGenerator::SetProject(TProject* project) {
  FProject = project;
  FScene = &project->Scene();
  FMask = &project->Mask();
  for (int k = 0; k < 4; ++k) FParams[k] = &project->GetWaveParam(k);
  FSpeedPercent = project->SpeedPercent();
}

void TWaveGenerator::Prepare() {
  FWidth = FScene->Width();
  FHeight = FScene->Height();
  FWaterFrame->SetSize(FWidth, FHeight);
  Randomize();
  for (int32_t& p : FPhase) p = 0;

  // Both pictures are FHeight contiguous rows of FWidth words: row y starts at y * FWidth.
  FSceneBits = FHeight > 0 ? FScene->ScanLine(0) : nullptr;
  FWaterBits = FHeight > 0 ? FWaterFrame->ScanLine(0) : nullptr;

  for (int k = 0; k < 4; ++k) {
    FRegionTop[k] = 50000;
    FRegionBottom[k] = 0;
  }
  FRegionIndex.assign(static_cast<std::size_t>(FWidth) * FHeight, -1);
  for (int y = 0; y < FHeight; ++y) {
    // A mask smaller than the scene has no water where it has no pixels.
    const uint32_t* mask = y < FMask->Height() ? FMask->ScanLine(y) : nullptr;
    const int maskWidth = mask ? std::min(FWidth, FMask->Width()) : 0;
    int16_t* regions = FRegionIndex.data() + static_cast<std::size_t>(y) * FWidth;
    for (int x = 0; x < maskWidth; ++x) {
      int32_t level = MaskLevel(mask[x]);
      if (level > 0) {
        if (y <= FRegionTop[level - 1]) FRegionTop[level - 1] = y;
        if (y >= FRegionBottom[level - 1]) FRegionBottom[level - 1] = y;
      }
      regions[x] = static_cast<int16_t>(level - 1);
    }
  }

  for (int k = 0; k < 4; ++k) {
    FRowShift[k].assign(static_cast<std::size_t>(FHeight), 0);
    FColumnShift[k].assign(static_cast<std::size_t>(FHeight), 0);
  }
  // The water of each row as runs of one source, so that frames never look at dry pixels.
  FRuns.clear();
  FRowRuns.assign(static_cast<std::size_t>(FHeight) + 1, 0);
  for (int y = 0; y < FHeight; ++y) {
    FRowRuns[y] = static_cast<int32_t>(FRuns.size());
    const int16_t* regions = FRegionIndex.data() + static_cast<std::size_t>(y) * FWidth;
    for (int x = 0; x < FWidth;) {
      const int16_t k = regions[x];
      int end = x + 1;
      while (end < FWidth && regions[end] == k) ++end;
      if (k >= 0) FRuns.push_back({x, end, k});
      x = end;
    }
  }
  FRowRuns[FHeight] = static_cast<int32_t>(FRuns.size());

  for (int k = 0; k < 4; ++k) {
    FScatterRows[k].resize(static_cast<std::size_t>(FWidth));
    // A negative range gives offset 0, drawn like Random(0) so the sequence stays in step.
    const int32_t range = std::max(FParams[k]->Scatter, 0);
    FScatterFree[k] = true;
    FScatterMost[k] = 0;
    for (int x = 0; x < FWidth; ++x) {
      FScatterRows[k][x] = Random(range);
      FScatterFree[k] = FScatterFree[k] && FScatterRows[k][x] == 0;
      FScatterMost[k] = std::max(FScatterMost[k], FScatterRows[k][x]);
    }
  }

  NextFrame();
  FWaterFrame->Draw(0, 0, *FScene);
}

void TWaveGenerator::WaterStep() {
  double a[4], f[4], da[4] = {0, 0, 0, 0}, df[4] = {0, 0, 0, 0};
  bool still[4];
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = *FParams[k];
    // A record without a period is a source without effect: no frequency, no displacement.
    still[k] = p.Period == 0;
    a[k] = p.Amplitude;
    f[k] = still[k] ? 0.0 : p.Frequency / (360.0 / p.Period);
  }
  for (int k = 0; k < 4; ++k) {
    if (!FParams[k]->Perspective) continue;
    a[k] = 0;
    const int32_t span = FRegionBottom[k] - FRegionTop[k];
    if (span != 0) {
      da[k] = static_cast<double>(FParams[k]->Amplitude) / span;
      df[k] = f[k] / span;
    } else {
      da[k] = FParams[k]->Amplitude;
      df[k] = f[k];
    }
  }

  const int w = FWidth, h = FHeight;
  // First the displacements of every row, top to bottom (the perspective values grow row by
  // row): the row and column offsets that each source's shift flags let through.
  for (int k = 0; k < 4; ++k) {
    const TWaveParam& p = *FParams[k];
    int64_t* rowShift = FRowShift[k].data();
    int64_t* columnShift = FColumnShift[k].data();
    const int32_t top = std::max(FRegionTop[k], 0), bottom = std::min(FRegionBottom[k], h - 1);
    for (int y = top; y <= bottom; ++y) {
      if (p.Perspective) {
        a[k] = a[k] + da[k];
        f[k] = f[k] - df[k] / 10;
      }
      if (still[k]) {
        rowShift[y] = columnShift[y] = 0;
        continue;
      }
      const double theta = (h - y) * f[k] * 360 / h + FPhase[k];
      const int64_t r = Round(theta);
      // The displacements may exceed 32 bits (an amplitude near 2^31 grown by perspective).
      const int64_t V = Round(CosDeg(static_cast<double>(r % p.Period)) * a[k]);
      const int64_t U = Round(CosDeg(static_cast<double>(r % 360)) * a[k]);
      rowShift[y] = p.ShiftVertical ? V : 0;
      columnShift[y] = p.ShiftHorizontal ? U : 0;
    }
  }

  // Then the pixels. A pixel of column x is only ever written from column x, so columns are
  // independent and only the order of rows within a column matters: going down the picture
  // in bands of columns keeps the rows that scattered columns write to in the cache.
  // Row and column sums are 64-bit: shifts and offsets come from the file and may be near
  // 2^31, and every clamp must see the true sum.
  const int16_t* regionIndex = FRegionIndex.data();
  uint32_t* const water = FWaterBits;         // the same row offset reaches a row of the
  const uint32_t* const scene = FSceneBits;   // scene, of WaterFrame and of RegionIndex
  constexpr int32_t Band = 64;
  for (int32_t bandStart = 0; bandStart < w; bandStart += Band) {
    const int32_t bandEnd = std::min(bandStart + Band, w);
    for (int y = 0; y < h; ++y) {
      for (int32_t run = FRowRuns[y]; run < FRowRuns[y + 1]; ++run) {
        const TWaterRun& r = FRuns[run];
        if (r.End <= bandStart) continue;
        if (r.Start >= bandEnd) break;
        const int32_t x0 = std::max(r.Start, bandStart), x1 = std::min(r.End, bandEnd);
        const int k = r.Source;
        const int64_t rowShift = FRowShift[k][y], columnShift = FColumnShift[k][y];
        if (FScatterFree[k]) {
          const std::size_t dRow = static_cast<std::size_t>(y) * w;
          const std::size_t sRow = static_cast<std::size_t>(std::clamp<int64_t>(y + rowShift, 0, h - 1)) * w;
          const int16_t* regionS = regionIndex + sRow;
          const uint32_t* sceneS = scene + sRow;
          uint32_t* waterD = water + dRow;
          // Where x + columnShift stays inside this run, the destination row's test holds by
          // itself (the run is all source k) and no clamping is needed.
          const int32_t inner0 = static_cast<int32_t>(std::clamp<int64_t>(r.Start - columnShift, x0, x1));
          const int32_t inner1 = static_cast<int32_t>(std::clamp<int64_t>(r.End - columnShift, inner0, x1));
          auto edge = [&](int32_t from, int32_t to) {
            for (int32_t x = from; x < to; ++x) {
              const int64_t c = std::clamp<int64_t>(x + columnShift, 0, w - 1);
              if (regionIndex[dRow + c] == k && regionS[c] == k) waterD[x] = sceneS[c];
            }
          };
          edge(x0, inner0);
          for (int32_t x = inner0; x < inner1; ++x)
            if (regionS[x + columnShift] == k) waterD[x] = sceneS[x + columnShift];
          edge(inner1, x1);
        } else {
          const int32_t* offsets = FScatterRows[k].data();
          auto pixels = [&](int32_t from, int32_t to) {
            for (int32_t x = from; x < to; ++x) {
              const int64_t top = static_cast<int64_t>(y) - offsets[x]; // the row the wave values of y are written to
              const int64_t s = std::clamp<int64_t>(top + rowShift, 0, h - 1);
              const int64_t d = std::clamp<int64_t>(top, 0, h - 1);
              const int64_t c = std::clamp<int64_t>(x + columnShift, 0, w - 1);
              const std::size_t dRow = static_cast<std::size_t>(d) * w, sRow = static_cast<std::size_t>(s) * w;
              if (regionIndex[dRow + c] == k && regionIndex[sRow + c] == k) water[dRow + x] = scene[sRow + c];
            }
          };
          // Away from the picture's edges no row or column needs clamping.
          const int64_t most = FScatterMost[k];
          if (y - most + std::min<int64_t>(rowShift, 0) < 0 || y + std::max<int64_t>(rowShift, 0) >= h) {
            pixels(x0, x1);
          } else {
            const int32_t inner0 = static_cast<int32_t>(std::clamp<int64_t>(-columnShift, x0, x1));
            const int32_t inner1 = static_cast<int32_t>(std::clamp<int64_t>(w - columnShift, inner0, x1));
            pixels(x0, inner0);
            const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(rowShift) * w + columnShift;
            for (int32_t x = inner0; x < inner1; ++x) {
              const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y - offsets[x]) * w + x;
              if (regionIndex[at + columnShift] == k && regionIndex[at + shift] == k) water[at] = scene[at + shift];
            }
            pixels(inner1, x1);
          }
        }
      }
    }
  }
}

void TWaveGenerator::NextFrame() {
  WaterStep();

  for (int k = 0; k < 4; ++k) {
    const int64_t step = Round(FParams[k]->PhaseStep * (FSpeedPercent / 100.0));
    // Phases wrap around on 32-bit overflow.
    const uint32_t phase = static_cast<uint32_t>(FPhase[k]);
    const uint32_t delta = static_cast<uint32_t>(step);
    FPhase[k] = static_cast<int32_t>(FParams[k]->PhaseIncreasing != 0 ? phase + delta : phase - delta);
  }

  if (!FWeatherOn) return;
  FWeatherFrame->Draw(0, 0, *FWaterFrame);
  const TWeatherParam& weather = FProject->Weather();
  if (weather.Kind == 1 && FSnow) {
    FSnow->SpeedPercent = FSpeedPercent;
    FSnow->SpeedIndex = weather.SpeedIndex;
    FSnow->NextFrame();
  } else if (weather.Kind == 2 && FRain) {
    FRain->SpeedPercent = FSpeedPercent;
    FRain->SpeedIndex = weather.SpeedIndex;
    FRain->DropLengthFactor = weather.DropLength;
    FRain->Angle = 180 - static_cast<int64_t>(weather.Angle);
    FRain->NextFrame();
  }
}

void TWaveGenerator::SetWeather(bool enabled) {
  FWeatherOn = enabled;
  FWeatherFrame.reset();
  FSnow.reset();
  FRain.reset();
  if (!enabled) return;
  FWeatherFrame = std::make_unique<TBitmap>(FWaterFrame->Width(), FWaterFrame->Height());
  const TWeatherParam& weather = FProject->Weather();
  if (weather.Kind == 1) {
    FSnow = std::make_unique<TSnow>();
    FSnow->Target = FWeatherFrame.get();
    FSnow->SetCount(weather.Count);
    FSnow->Reset();
  } else if (weather.Kind == 2) {
    FRain = std::make_unique<TRain>();
    FRain->Target = FWeatherFrame.get();
    FRain->SetCount(weather.Count);
    FRain->Reset();
  }
}

const TBitmap& TWaveGenerator::CurrentFrame() const {
  return FWeatherOn ? *FWeatherFrame : *FWaterFrame;
}

} // namespace od
