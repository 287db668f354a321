// odpack web: one HTML file that plays a saver live in a browser.
#pragma once

#include "CommandLine.h"

namespace odpack {

extern const TCommand WebCommand;

} // namespace odpack
