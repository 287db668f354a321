/*
 * Looks up single values in an INI text file; the integer and boolean readers go through the
 * string reader, which opens and scans the file afresh on each call, so no state is cached.
 */
#include "uIniFile.h"

#include "uConvert.h"

#include <fstream>
#include <sstream>

namespace od {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return def;
  std::string wantSection = UpperCase(section), wantKey = UpperCase(key);
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      // For "[Main]" close is 5 and the name is the 4 characters from index 1; a header without
      // ']' matches no section.
      inSection = close != std::string::npos && UpperCase(Trim(t.substr(1, close - 1))) == wantSection;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The first match wins, and only the first '=' splits: "a=b=c" yields "b=c".
    if (UpperCase(Trim(t.substr(0, eq))) == wantKey) return Trim(t.substr(eq + 1));
  }
  return def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  std::string text = ReadString(section, key, "");
  if (text.size() > 2047) text.resize(2047);
  return TryStrToInt(text).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero number counts as true; text that does not convert gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

} // namespace od
