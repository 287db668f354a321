/*
 * Converts degrees to radians and takes the cosine in double precision.
 */
#include "Maths.h"

#include <cmath>
#include <numbers>

namespace od {

double CosDeg(double degrees) {
  return std::cos(degrees * std::numbers::pi / 180);
}

} // namespace od
