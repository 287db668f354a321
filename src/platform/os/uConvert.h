// Text to integer by the system's number rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace od {

// A signed 32-bit number: leading blanks skipped, an optional sign, then decimal digits,
// or hexadecimal after "$" or "0x"/"0X". The whole rest of the text must be the number.
std::optional<int32_t> TryStrToInt(const std::string& text);

// As TryStrToInt, but fails with EConvertError "'TEXT' is not a valid integer value".
int32_t StrToInt(const std::string& text);

std::string UpperCase(std::string text);

} // namespace od
