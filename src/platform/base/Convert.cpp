/*
 * Converts text to 32-bit integers and between UTF-8 and code points. StrToInt turns the empty
 * result of TryStrToInt into an exception, so the number rules stand in one place. The two Unicode
 * converters do not fail on bad input: they put U+FFFD in its place and go on.
 */
#include "Convert.h"

#include "Errors.h"

#include <cctype>

namespace od {

std::optional<int32_t> TryStrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-$10" gives -16.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    // The test asks for a character after the "x": a bare "0x" stays decimal and fails at the "x".
    ++i;
  } else if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing is left after the blanks, sign or "$", so there is no number.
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
    // Stopping here keeps the 64-bit value from overflowing on long input. The bound is one above
    // INT32_MAX so that "-2147483648" gets through; without the minus the range check after the
    // loop refuses it. "$FFFFFFFF" is refused too, not read as -1.
    if (value > 0x80000000LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToInt(const std::string& text) {
  auto value = TryStrToInt(text);
  if (!value) throw EConvertError(FillPlaceholder("'%s' is not a valid integer value", text));
  return *value;
}

std::string UpperCase(std::string text) {
  for (char& ch : text)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

} // namespace od

namespace od {

std::string Utf8FromUnicode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : text) {
    // Replaced before the length is chosen, so U+FFFD is written by the three-byte branch.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then 6 and 6.
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::u32string UnicodeFromUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. C0 and C1 could only begin overlong forms and F5 upwards
    // only values above U+10FFFF, so they count as invalid, like a stray continuation byte.
    int length = b < 0x80                   ? 1
                 : (b >= 0xC2 && b <= 0xDF) ? 2
                 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4
                                            : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      out += U'\uFFFD';
      // Only one byte is skipped, so reading resumes at the next possible lead byte. A text ending
      // in the cut sequence E2 82 gives two U+FFFD.
      ++i;
      continue;
    }
    char32_t code = length == 1   ? b
                    : length == 2 ? (b & 0x1F)
                    : length == 3 ? (b & 0x0F)
                                  : (b & 0x07);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (c & 0x3F);
    }
    // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    const char32_t least = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (!valid || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += code;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

} // namespace od
