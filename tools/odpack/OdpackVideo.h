// odpack video: a saver's full-screen run recorded into a video file with its tune.
#pragma once

#include "OdpackArgs.h"

namespace odpack {

extern const TCommand VideoCommand;

} // namespace odpack
