// The INI format by the Windows rules, on text: section and key names match without regard
// to case, lines starting with ';' are comments, and a line that opens a bracket starts a
// section even when it never closes it. Reading and writing the file is the os layer's
// (IniFile.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace od {

// The value text of a key (blanks around it and a pair of quotes removed), or nothing when
// the section or the key is missing.
std::optional<std::string> IniValue(std::string_view text, const std::string& section,
                                    const std::string& key);

// The text with the key set to value: the key's line replaced where it is, else added after
// the last line of its section that is not blank, else the section added at the end with the
// key; every other line kept as it is. Every line of the result ends in CR LF.
std::string IniTextWithValue(std::string_view text, const std::string& section,
                             const std::string& key, const std::string& value);

} // namespace od
