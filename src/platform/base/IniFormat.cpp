#include "IniFormat.h"

#include "Convert.h"

#include <sstream>
#include <vector>

namespace od {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The name of a section line ("[Name]"), or nothing for other lines. A line that opens a
// bracket and never closes it still starts a section, named by the rest of the line: the
// reader and the writer must agree on where every section ends.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  name = Trim(close == std::string::npos ? t.substr(1) : t.substr(1, close - 1));
  return true;
}

bool KeyName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(t.substr(0, eq));
  return true;
}

} // namespace

std::optional<std::string> IniValue(std::string_view text, const std::string& section,
                                    const std::string& key) {
  std::istringstream in{std::string(text)};
  std::string wantSection = UpperCase(section), wantKey = UpperCase(key);
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    std::string name;
    if (SectionName(t, name)) {
      inSection = UpperCase(name) == wantSection;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (UpperCase(Trim(t.substr(0, eq))) == wantKey) {
      // A value in a pair of quotes is read without them, as the system's INI reader does.
      std::string value = Trim(t.substr(eq + 1));
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

std::string IniTextWithValue(std::string_view text, const std::string& section,
                             const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  {
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  const std::string wantSection = UpperCase(section), wantKey = UpperCase(key);
  const std::string keyLine = key + "=" + value;
  bool inSection = false, done = false;
  std::size_t sectionEnd = std::string::npos; // after the last non-blank line of the section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name;
    if (SectionName(lines[i], name)) {
      if (inSection) break;
      inSection = UpperCase(name) == wantSection;
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyName(lines[i], name) && UpperCase(name) == wantKey) {
      lines[i] = keyLine;
      done = true;
    } else if (!Trim(lines[i]).empty()) {
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), keyLine);
    } else {
      lines.push_back("[" + section + "]");
      lines.push_back(keyLine);
    }
  }
  std::string result;
  for (const std::string& line : lines)
    result += line + "\r\n";
  return result;
}

} // namespace od
