// Text to integer by the system's number rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace od {

// A signed 32-bit number: leading blanks skipped, an optional sign, then decimal digits,
// or hexadecimal after "$" or "0x"/"0X". The whole rest of the text must be the number.
std::optional<int32_t> TryStrToInt(const std::string& text);

// As TryStrToInt, but fails with EConvertError "'TEXT' is not a valid integer value".
int32_t StrToInt(const std::string& text);

std::string UpperCase(std::string text);

// UTF-32 text as UTF-8; a value that is no code point (a surrogate, above U+10FFFF) becomes
// U+FFFD.
std::string Utf8FromUnicode(std::u32string_view text);
// UTF-8 text as code points; a byte that starts no valid sequence (overlong forms, surrogates
// and values above U+10FFFF included) becomes U+FFFD.
std::u32string UnicodeFromUtf8(std::string_view text);

} // namespace od
