#include "Project.h"

#include "Maths.h"
#include "ProjectFile.h"
#include "Resizer.h"

#include <memory>

namespace od {

void TProject::LoadFromFile(const std::string& fileName) {
  auto loader = std::make_unique<TProjectFileReader>(); // freed on every path
  // The parts start empty in place, as the file may fail at any point.
  FScene = TBitmap();
  FThumbnail = TBitmap();
  FMask = TBitmap();
  FWaveParams = {};
  FWeather = {};
  loader->LoadFromFile(fileName);
  loader->CopyMask(FMask);
  loader->CopyScene(FScene);
  loader->CopyThumbnail(FThumbnail);
  loader->CopyWaveParams({&FWaveParams[0], &FWaveParams[1], &FWaveParams[2], &FWaveParams[3]});
  loader->CopyWeather(FWeather);
  // Every user relies on a mask of the scene's size: bring a differing one to it.
  if (FMask.Width() != FScene.Width() || FMask.Height() != FScene.Height())
    FMask = StretchNearest(FMask, FScene.Width(), FScene.Height());
  FFileName = fileName;
  FTitle = loader->Title;
  FCredit = loader->Credit;
  FExtraText = loader->ExtraText;
}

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
