// The section table of an ELF program, read from its bytes as from any file from outside:
// every offset and size is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace odpack {

struct TElfSection {
  std::string Name;
  uint32_t Type = 0;
  uint64_t Offset = 0, Size = 0;
};

// The sections of an ELF file (32 or 64 bits, either byte order); nothing when the bytes are
// no ELF file or its section table does not lie whole within them. A section name that does
// not is read as "".
std::optional<std::vector<TElfSection>> ElfSections(const std::string& bytes);

// What a program's file carries beyond what it runs: the bytes of its debug sections, and
// whether it has a symbol table (which strip removes with them).
struct TElfExtras {
  uint64_t DebugBytes = 0;
  bool Symbols = false;
};
// Nothing for bytes that are no ELF file whose sections can be read.
std::optional<TElfExtras> ElfExtras(const std::string& bytes);

} // namespace odpack
