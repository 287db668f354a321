/*
 * Rounds from the distance to the floor, and takes cosines of degrees through radians.
 */
#include "uMath.h"

#include <cmath>
#include <numbers>

namespace od {

int64_t Round(double value) {
  double lower = std::floor(value);
  double diff = value - lower;
  if (diff > 0.5) return static_cast<int64_t>(lower) + 1;
  if (diff < 0.5) return static_cast<int64_t>(lower);
  int64_t l = static_cast<int64_t>(lower);
  // An odd floor may be negative: -2.5 gives l = -3, remainder -1, so -2.
  return (l % 2 == 0) ? l : l + 1;
}

double CosDeg(double degrees) { return std::cos(degrees * std::numbers::pi / 180); }

} // namespace od
