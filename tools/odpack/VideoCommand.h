// odpack video: a saver's full-screen run recorded into a video file with its tune.
#pragma once

#include "CommandLine.h"

namespace odpack {

extern const TCommand VideoCommand;

} // namespace odpack
