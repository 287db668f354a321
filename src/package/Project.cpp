#include "Project.h"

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

} // namespace od
