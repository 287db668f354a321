#include "uODProject.h"

#include "uFileIO.h"
#include "uMath.h"
#include "uResizer.h"

namespace od {

TProject::TProject() { AllocateParts(); }

void TProject::AllocateParts() {
  FScene = std::make_unique<TBitmap>();
  FThumbnail = std::make_unique<TBitmap>();
  FMask = std::make_unique<TBitmap>();
  for (auto& w : FWaveParams) w = std::make_unique<TWaveParam>();
  FWeather = std::make_unique<TWeatherParam>();
}

void TProject::FreeParts() {
  FWeather.reset();
  FScene.reset();
  FThumbnail.reset();
  FMask.reset();
  for (auto& w : FWaveParams) w.reset();
}

void TProject::LoadFromFile(const std::string& fileName) {
  auto loader = std::make_unique<TFileLoader>(); // freed on every path
  FreeParts();
  AllocateParts();
  loader->LoadFromFile(fileName);
  loader->CopyMask(*FMask);
  loader->CopyScene(*FScene);
  loader->CopyThumbnail(*FThumbnail);
  loader->CopyWaveParams({FWaveParams[0].get(), FWaveParams[1].get(), FWaveParams[2].get(),
                          FWaveParams[3].get()});
  loader->CopyWeather(*FWeather);
  // Every user relies on a mask of the scene's size: bring a differing one to it.
  if (FMask->Width() != FScene->Width() || FMask->Height() != FScene->Height())
    *FMask = StretchNearest(*FMask, FScene->Width(), FScene->Height());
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
