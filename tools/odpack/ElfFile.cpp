/*
 * Reads an ELF file's section table out of a byte string and sums up what its debug sections
 * weigh. ElfSections checks the header, bounds the table by the file's size, collects the sections
 * and only then looks up their names; ElfExtras works from that list. Numbers go through
 * TElfReader, which yields nothing for a read outside the bytes, so damaged input ends in an empty
 * optional.
 */
#include "ElfFile.h"

#include <algorithm>

namespace odpack {

namespace {

constexpr uint32_t SectionNoBits = 8;           // SHT_NOBITS: takes no bytes of the file
constexpr uint32_t SectionSymbols = 2;          // SHT_SYMTAB
constexpr uint32_t IndexInSectionZero = 0xFFFF; // SHN_XINDEX

// Reads numbers of the file's byte order; a read outside the bytes gives nothing.
class TElfReader {
public:
  // Holds a reference, so the bytes must outlive the reader.
  TElfReader(const std::string& bytes, bool bigEndian) : FBytes(bytes), FBig(bigEndian) {}
  std::optional<uint64_t> Get(uint64_t at, int size) const {
    // Compares by subtraction, since at + size could wrap round for a huge offset. In 100 bytes,
    // four bytes at 98 are refused because only 2 remain.
    if (at > FBytes.size() || static_cast<uint64_t>(size) > FBytes.size() - at) return std::nullopt;
    uint64_t v = 0;
    // Goes from the most significant byte down: the little-endian bytes 34 12 are taken as 12,
    // then 34, giving 0x1234.
    for (int i = 0; i < size; ++i) {
      const auto b = static_cast<uint8_t>(
          FBytes[static_cast<std::size_t>(at) + static_cast<std::size_t>(FBig ? i : size - 1 - i)]);
      v = v << 8 | b;
    }
    return v;
  }

private:
  const std::string& FBytes;
  bool FBig;
};

} // namespace

std::optional<std::vector<TElfSection>> ElfSections(const std::string& bytes) {
  // The magic is split in two literals because "\x7FELF" would take the E as another hex digit.
  // The 64 bytes are a whole 64-bit header.
  if (bytes.size() < 64 || bytes.compare(0, 4,
                                         "\x7F"
                                         "ELF") != 0)
    return std::nullopt;
  // Byte 4 is the class, 1 for 32 bits and 2 for 64; byte 5 is the order, 1 for little-endian and
  // 2 for big-endian.
  const int elfClass = bytes[4], order = bytes[5];
  if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2)) return std::nullopt;
  const bool wide = elfClass == 2;
  const TElfReader r(bytes, order == 2);
  // The header's fields, and a section header's, at their places in either class.
  const int word = wide ? 8 : 4;
  const auto tableAt = r.Get(wide ? 0x28 : 0x20, word);
  const auto entrySize = r.Get(wide ? 0x3A : 0x2E, 2);
  auto count = r.Get(wide ? 0x3C : 0x30, 2);
  auto namesIndex = r.Get(wide ? 0x3E : 0x32, 2);
  if (!tableAt || !entrySize || !count || !namesIndex) return std::nullopt;
  const uint64_t entry = *entrySize;
  const uint64_t minEntry = wide ? 64 : 40;
  if (*tableAt == 0) return std::vector<TElfSection>{}; // no section table at all
  // Also keeps the division and the subtraction below sound: entry is not zero, and the table
  // starts within the file.
  if (entry < minEntry || *tableAt > bytes.size()) return std::nullopt;
  const auto field = [&](uint64_t index, uint64_t offset32, uint64_t offset64, bool isWord) {
    return r.Get(*tableAt + index * entry + (wide ? offset64 : offset32), isWord ? word : 4);
  };
  // Many sections: the count and the names' index are in the first section's header.
  if (*count == 0) count = field(0, 20, 32, true);
  if (namesIndex && *namesIndex == IndexInSectionZero) namesIndex = field(0, 24, 40, false);
  if (!count || !namesIndex) return std::nullopt;
  // Bounds the loop and the vectors by the file: a table at 1000 in 2000 bytes, with entries of
  // 64, holds at most 15 headers.
  if (*count > (bytes.size() - *tableAt) / entry) return std::nullopt;

  std::vector<TElfSection> sections;
  std::vector<uint64_t> nameAt;
  for (uint64_t i = 0; i < *count; ++i) {
    const auto name = field(i, 0, 0, false), type = field(i, 4, 4, false);
    const auto offset = field(i, 16, 24, true), size = field(i, 20, 32, true);
    if (!name || !type || !offset || !size) return std::nullopt;
    sections.push_back({"", static_cast<uint32_t>(*type), *offset, *size});
    // Names wait for a second pass, as the section that holds them may come later in the table.
    nameAt.push_back(*name);
  }
  if (*namesIndex < sections.size()) {
    const TElfSection& names = sections[static_cast<std::size_t>(*namesIndex)];
    const bool inFile = names.Type != SectionNoBits && names.Offset <= bytes.size() &&
                        names.Size <= bytes.size() - names.Offset;
    for (std::size_t i = 0; inFile && i < sections.size(); ++i) {
      if (nameAt[i] >= names.Size) continue;
      const std::size_t start = static_cast<std::size_t>(names.Offset + nameAt[i]);
      const std::size_t limit = static_cast<std::size_t>(names.Offset + names.Size);
      const std::size_t end = bytes.find('\0', start);
      // The search runs to the end of the file, so a terminator found beyond the name table does
      // not count.
      if (end == std::string::npos || end >= limit) continue; // a name without its end
      sections[i].Name = bytes.substr(start, end - start);
    }
  }
  return sections;
}

std::optional<TElfExtras> ElfExtras(const std::string& bytes) {
  const auto sections = ElfSections(bytes);
  if (!sections) return std::nullopt;
  TElfExtras extras;
  for (const TElfSection& s : *sections) {
    extras.Symbols = extras.Symbols || s.Type == SectionSymbols;
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    const bool debug = s.Name.rfind(".debug", 0) == 0 || s.Name.rfind(".zdebug", 0) == 0;
    // Only what lies within the file counts, however large a section says it is.
    if (debug && s.Type != SectionNoBits && s.Offset < bytes.size())
      extras.DebugBytes += std::min<uint64_t>(s.Size, bytes.size() - s.Offset);
  }
  return extras;
}

} // namespace odpack
