// A project file as the run loads it: the loader (texts, thumbnail and scene JPEGs decoded,
// records, mask code), the fit to a small screen, then the generator bound and prepared
// with the project's weather and a few frames.
#include "FuzzSupport.h"
#include "Project.h"
#include "Random.h"
#include "Resizer.h"
#include "WaveGenerator.h"

namespace {
constexpr int ScreenWidth = 64, ScreenHeight = 48, Frames = 4;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string file = odfuzz::WriteInput("project.odp", data, size);
  od::TProject project;
  if (!odfuzz::Refusable([&] { project.LoadFromFile(file); })) return 0;
  odfuzz::Require(project.Mask().Width() == project.Scene().Width() &&
                      project.Mask().Height() == project.Scene().Height(),
                  "the mask has the scene's size");

  od::FitToScreen(project, ScreenWidth, ScreenHeight);
  project.SetSpeed(100);
  od::SetFixedRandomSeed(20240601u);
  od::TWaveGenerator generator;
  generator.SetProject(&project);
  generator.Prepare();
  generator.SetWeather(project.Weather().Kind > 0);
  for (int i = 0; i < Frames; ++i)
    generator.NextFrame();
  const od::TBitmap& frame = generator.CurrentFrame();
  odfuzz::Require(frame.Width() == project.Scene().Width() &&
                      frame.Height() == project.Scene().Height(),
                  "frames have the scene's size");
  return 0;
}
