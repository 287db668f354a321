// Rounding and trigonometry as the effects use them.
#pragma once

#include <cstdint>

namespace od {

// Nearest integer, exact halves to the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2).
int64_t Round(double value);

// cos(a * pi / 180), evaluated in that order.
double CosDeg(double degrees);

} // namespace od
