/*
 * Builds the messages that the exception types carry and refuses pictures too large to allocate.
 * The texts are put together when the exception is constructed.
 */
#include "Errors.h"

#include <algorithm>

namespace od {

std::string InOutErrorMessage(int code) {
  switch (code) {
  case 2:
    return "File not found";
  case 3:
    return "Invalid filename";
  case 4:
    return "Too many open files";
  case 5:
    return "File access denied";
  case 100:
    return "Read beyond end of file";
  case 101:
    return "Disk full";
  case 106:
    return "Invalid numeric input";
  default:
    return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(int code) : Exception(InOutErrorMessage(code)), ErrorCode(code) {}

EJPEGError::EJPEGError(int messageCode, std::string libraryText, std::string words)
    : Exception("JPEG error #" + std::to_string(messageCode)), MessageCode(messageCode),
      LibraryText(std::move(libraryText)), Words(std::move(words)) {}

// Used by Named: only the message is new, while the code and both texts carry over for handlers
// further up.
EJPEGError::EJPEGError(const std::string& message, const EJPEGError& from)
    : Exception(message), MessageCode(from.MessageCode), LibraryText(from.LibraryText),
      Words(from.Words) {}

EJPEGError EJPEGError::Named(const std::string& name) const {
  if (Words.empty()) return *this;
  // The message is built from Words, not from the old message, so naming an already named error
  // replaces the name.
  return EJPEGError(name + " " + Words, *this);
}

void CheckPictureSize(int64_t width, int64_t height) {
  width = std::max<int64_t>(width, 0);
  height = std::max<int64_t>(height, 0);
  // The sides are tested first, so the product is at most 2^28 and cannot overflow. 16384 x 4096
  // is exactly the pixel limit and passes; 16384 x 4097 throws.
  if (width <= MaxPictureSide && height <= MaxPictureSide && width * height <= MaxPicturePixels)
    return;
  throw EOutOfMemory("Out of memory: a picture of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels is too large");
}

// Only the first placeholder is filled, and the inserted value is not searched, so a "%s" inside a
// file name stays as it is.
std::string FillPlaceholder(const std::string& pattern, const std::string& value) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '%' && (pattern[i + 1] == 's' || pattern[i + 1] == 'd'))
      return pattern.substr(0, i) + value + pattern.substr(i + 2);
  }
  return pattern;
}

} // namespace od
