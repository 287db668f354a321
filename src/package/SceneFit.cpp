// The fit of a loaded project to a screen: apart from the project's file, since it needs no
// system and the WebAssembly player fits the scene to the browser's window with it too.
#include "Maths.h"
#include "Project.h"
#include "Resizer.h"

namespace od {

void FitToScreen(TProject& project, int width, int height) {
  const int pw = project.Scene().Width(), ph = project.Scene().Height();
  if (pw < 1 || ph < 1 || width < 1 || height < 1) return; // nothing loaded, or nothing to fit to
  for (int i = 0; i < 4; ++i) {
    TWaveParam& w = project.GetWaveParam(i);
    w.Amplitude = static_cast<int32_t>(Round((static_cast<double>(width) / pw) * w.Amplitude));
    w.Scatter = static_cast<int32_t>(Round((static_cast<double>(height) / ph) * w.Scatter));
  }
  // Every pixel of the new scene and mask is written, so each picture is made at its new
  // size at once, the same as growing it and drawing over it.
  TBitmap scene(width, height);
  SmoothResize(project.Scene(), scene);
  project.Scene() = std::move(scene);
  project.Mask() = StretchNearest(project.Mask(), width, height);
}

} // namespace od
