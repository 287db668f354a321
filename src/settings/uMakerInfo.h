// The maker's web address (a build setting): shown in the preview caption and the dialog's
// credit, and opened from the credit.
#pragma once

#ifndef ONDARIS_WEB_ADDRESS
#define ONDARIS_WEB_ADDRESS "https://ondaris.example.org"
#endif

namespace od {

inline constexpr const char* MakerWebAddress = ONDARIS_WEB_ADDRESS;

} // namespace od
