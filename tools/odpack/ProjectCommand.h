// odpack project, odpack info --project and odpack render.
#pragma once

#include "CommandLine.h"
#include "InputChecks.h"
#include "ParamsFile.h"

#include <array>
#include <string>

namespace odpack {

// What odpack project makes a project of.
struct TProjectInputs {
  std::string SceneFile, MaskFile;
  std::string ParamsFile; // empty: none
  std::string Waves = DefaultWavePreset;
  std::string Title, Credit, Extra;
};
struct TMadeProject {
  std::string Bytes;
  TProjectSummary Summary;
};
// The project file of the inputs, each checked as odpack project checks it.
TMadeProject MakeProject(const TProjectInputs& in);
// The thumbnail that odpack makes of a scene: 80x60, smoothly resized, a JPEG of quality 85.
std::string ThumbnailJPEG(const od::TBitmap& scene);

extern const TCommand ProjectCommand;
extern const TCommand RenderCommand;
int InfoProject(const std::string& fileName);
// Whether the water of the sources that a mask uses moves: "moving", "still water (REASON)"
// or "none (the mask marks no water)".
std::string WaterText(const std::array<bool, 4>& used, const std::array<od::TWaveParam, 4>& waves);

} // namespace odpack
