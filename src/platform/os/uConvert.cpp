/*
 * Parses a 32-bit integer in one pass over blanks, sign, base prefix and digits, with StrToInt
 * turning a failed parse into an exception, and upper-cases text.
 */
#include "uConvert.h"

#include "uErrors.h"

#include <cctype>

namespace od {

std::optional<int32_t> TryStrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches an empty text, blanks only, a lone sign or a lone "$"; "0x" without digits stays
  // decimal and fails at the x.
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit;
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (std::isdigit(ch))
      digit = ch - '0';
    else if (base == 16 && std::isxdigit(ch))
      digit = std::toupper(ch) - 'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // Stopping here keeps the 64-bit value from overflowing on long input. The limit is one above
    // INT32_MAX so that "-2147483648" lasts until its sign is applied; "$FFFFFFFF" is refused, not
    // read as -1.
    if (value > 0x80000000LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToInt(const std::string& text) {
  auto value = TryStrToInt(text);
  if (!value) throw EConvertError(FormatMessage("'%s' is not a valid integer value", text));
  return *value;
}

std::string UpperCase(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

} // namespace od
