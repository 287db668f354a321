// The engine's own copy of the mark; built into the engine only, never into the tools.
#include "EngineMark.h"

namespace od {

// Kept by the compiler and the linker although nothing reads it: it is looked for in the file.
extern const std::array<char, EngineMarkLength> EngineMark;
[[gnu::used]] const std::array<char, EngineMarkLength> EngineMark = ShiftedEngineMark();

} // namespace od
