// The maker's web address (the build setting ONDARIS_HOMEPAGE, by default the installed
// documentation): shown in the preview caption and the dialog's credit, and opened from the
// credit.
#pragma once

namespace od {

extern const char* const MakerWebAddress;

} // namespace od
