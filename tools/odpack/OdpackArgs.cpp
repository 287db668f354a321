/*
 * Sorts a command's arguments into options and positional words, then answers questions about
 * them. The constructor fills FValues and FPositional, and the getters only read them. An option
 * may be repeated, and its values keep their order.
 */
#include "OdpackArgs.h"

#include <algorithm>
#include <cstdlib>

namespace odpack {

TArgs::TArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
             const std::vector<std::string>& flagOptions, const std::string& usage)
    : FUsage(usage) {
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" counts as a positional word.
    if (a.size() > 1 && a[0] == '-') {
      if (known(flagOptions, a)) {
        FValues.emplace(a, "1");
      } else if (known(valueOptions, a)) {
        if (i + 1 >= args.size()) Fail();
        // The next word is taken whatever it looks like, even with a leading dash.
        FValues.emplace(a, args[++i]);
      } else {
        Fail();
      }
    } else {
      FPositional.push_back(a);
    }
  }
}

std::string TArgs::Get(const std::string& name, const std::string& fallback) const {
  auto range = FValues.equal_range(name);
  if (range.first == range.second) return fallback;
  // The last one given wins: after "-o a -o b" this returns b, while All returns both.
  return std::prev(range.second)->second;
}

std::string TArgs::Require(const std::string& name) const {
  if (!Has(name)) Fail();
  return Get(name);
}

std::vector<std::string> TArgs::All(const std::string& name) const {
  std::vector<std::string> values;
  auto range = FValues.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
  return values;
}

long TArgs::GetInt(const std::string& name, long fallback) const {
  if (!Has(name)) return fallback;
  std::string text = Get(name);
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') Fail();
  return value;
}

} // namespace odpack
