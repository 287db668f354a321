// odpack project, odpack info --project and odpack render.
#pragma once

#include "OdpackArgs.h"

#include <string>

namespace odpack {

extern const TCommand ProjectCommand;
extern const TCommand RenderCommand;
int InfoProject(const std::string& fileName);

} // namespace odpack
