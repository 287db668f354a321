#include "EngineMark.h"

#include <algorithm>

namespace od {

bool HasEngineMark(const std::string& bytes) {
  // Each byte is compared shifted back, so that the stored form never exists in this program.
  auto stored = [](char byte, char plain) { return static_cast<char>(byte - 1) == plain; };
  return std::search(bytes.begin(), bytes.end(), EngineMarkText, EngineMarkText + EngineMarkLength,
                     stored) != bytes.end();
}

} // namespace od
