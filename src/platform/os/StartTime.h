// How long the program has been running.
#pragma once

#include <cstdint>

namespace od {

// Milliseconds from the start of the process (as the kernel records it, so the loading of
// the program and its libraries counts) to now.
int64_t MillisecondsSinceStart();

} // namespace od
