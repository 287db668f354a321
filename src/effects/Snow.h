// Snow: small white discs with a light grey rim that fall, drift and change size.
#pragma once

#include "Canvas.h"

#include <cstdint>
#include <vector>

namespace od {

struct TFlake {
  double X = 0;      // left edge
  double Y = 0;      // top edge
  int32_t Size = 0;  // 2..4: diameter and fall speed
  int32_t Drift = 0; // -1, 0 or +1: horizontal direction
};

class TSnow {
public:
  // The size of the pictures the flakes fall over.
  int Width = 0;
  int Height = 0;
  int32_t SpeedIndex = 2;
  int32_t SpeedPercent = 0;

  // At most 1000 flakes; a negative count gives none. Does not create flakes.
  void SetCount(int32_t n);
  int32_t Count() const { return FCount; }
  void Reset();
  // Moves every flake, then draws every flake on picture.
  void NextFrame(TPixelPlotter& picture);
  // The two halves of NextFrame: Move draws the random numbers, Draw puts the flakes on any
  // picture of that size.
  void Move();
  void Draw(TPixelPlotter& picture) const;
  const std::vector<TFlake>& Flakes() const { return FFlakes; }
  std::vector<TFlake>& Flakes() { return FFlakes; }

private:
  int32_t FCount = 0;
  std::vector<TFlake> FFlakes;
};

} // namespace od
