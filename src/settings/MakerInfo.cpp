#include "MakerInfo.h"

// Given by the build (ONDARIS_HOMEPAGE); this file alone is compiled again when it changes.
#ifndef ONDARIS_HOMEPAGE
#error "the build gives ONDARIS_HOMEPAGE"
#endif

namespace od {

const char* const MakerWebAddress = ONDARIS_HOMEPAGE;

} // namespace od
