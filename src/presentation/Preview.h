// The static preview: the scene drawn once into the host's window with a caption band.
#pragma once

#include "Bitmap.h"

#include <string>

namespace od {

class TProject;

// The preview's picture: the project's scene stretched to width x height, with the caption
// band along the bottom.
TBitmap PreviewPicture(const TProject& project, int width, int height);

// Waits until the host's window (an X11 window id) is viewable, then draws the picture of
// the project file into it once. Returns at once when the window goes away or the program
// is asked to end.
void ShowPreview(unsigned long target, const std::string& projectFile);

} // namespace od
