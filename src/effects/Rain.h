// Rain: slanted grey streaks that fall over the picture and come back at the top.
#pragma once

#include "Canvas.h"

#include <cstdint>
#include <vector>

namespace od {

struct TDrop {
  double X = 0; // top end of the streak
  double Y = 0;
  int32_t Speed = 0;  // 2..4: fall speed, grey level and length
  int32_t Length = 0; // 1..4: length factor
};

class TRain {
public:
  // The size of the pictures the drops fall over.
  int Width = 0;
  int Height = 0;
  int32_t SpeedIndex = 2;
  // Degrees (180 minus a record value, so wider than 32 bits); the horizontal move per pixel
  // of fall is CosDeg(Angle).
  int64_t Angle = 0;
  int32_t SpeedPercent = 0;
  int32_t DropLengthFactor = 0; // tenths

  // At most 1000 drops; a negative count gives none. Does not create drops.
  void SetCount(int32_t n);
  int32_t Count() const { return FCount; }
  // Places Count drops at random over Width x Height.
  void Reset();
  // Moves every drop, then draws every drop on picture.
  void NextFrame(TPixelPlotter& picture);
  // The two halves of NextFrame: Move draws the random numbers, Draw puts the drops on any
  // picture of that size.
  void Move();
  void Draw(TPixelPlotter& picture) const;
  const std::vector<TDrop>& Drops() const { return FDrops; }
  std::vector<TDrop>& Drops() { return FDrops; }

private:
  int32_t FCount = 0;
  std::vector<TDrop> FDrops;
};

} // namespace od
