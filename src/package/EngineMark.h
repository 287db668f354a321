// The mark that every engine carries, so that a tool can tell an engine from any other
// program before it appends a package to it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace od {

// The mark in its plain form; the engine stores it with every byte's code increased by one
// (as the package marker is stored), so a program that only looks for it never carries it.
inline constexpr char EngineMarkText[] = "{ONDARIS-ENGINE}";
inline constexpr std::size_t EngineMarkLength = sizeof EngineMarkText - 1;

// The stored form, made at compile time.
constexpr std::array<char, EngineMarkLength> ShiftedEngineMark() {
  std::array<char, EngineMarkLength> mark{};
  for (std::size_t i = 0; i < EngineMarkLength; ++i)
    mark[i] = static_cast<char>(EngineMarkText[i] + 1);
  return mark;
}

// Whether the bytes of a program carry the stored mark.
bool HasEngineMark(const std::string& bytes);

} // namespace od
