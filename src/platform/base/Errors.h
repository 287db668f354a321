// Error types of the system: every failure is an exception carrying the message the user sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace od {

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failed file operation: carries the numeric code and the message chosen by it.
class EInOutError : public Exception {
public:
  explicit EInOutError(int code);
  // A failure with a message of its own (a file of a kind that cannot be read).
  EInOutError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
  int ErrorCode;
};

// The message of an I/O error code: the fixed texts of the common codes, else "I/O error N".
std::string InOutErrorMessage(int code);

// Memory that cannot be had, or a size from a file too large to try: a picture wider or
// taller than MaxPictureSide, or of more than MaxPicturePixels, is refused before allocation.
class EOutOfMemory : public Exception {
public:
  using Exception::Exception;
};

inline constexpr int64_t MaxPictureSide = 16384;
inline constexpr int64_t MaxPicturePixels = int64_t{1} << 26;

// Throws EOutOfMemory ("Out of memory: a picture of W x H pixels is too large") unless a
// picture of that size may be allocated. Negative sides count as 0.
void CheckPictureSize(int64_t width, int64_t height);

// Text that is not a number where one is needed.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// The JPEG library rejected the data, or the decoder refused it; the message is "JPEG error
// #N". LibraryText is the library's own wording of the same failure, for tools that say more
// than the system does. A refusal of the decoder's own, which no library code says, has Words:
// what is said after the picture's name ("has more than 64 scans and is refused"); Named says
// it so once the caller knows which picture it is.
class EJPEGError : public Exception {
public:
  explicit EJPEGError(int messageCode, std::string libraryText = "", std::string words = "");
  // The same failure as "<name> <Words>"; as it is where there are no words.
  EJPEGError Named(const std::string& name) const;
  int MessageCode;
  std::string LibraryText;
  std::string Words;

private:
  EJPEGError(const std::string& message, const EJPEGError& from);
};

// A piece of work stopped because it was cancelled (its own cancellation, or a termination signal):
// the caller stops quietly, with no error box and nothing in the log.
class ECancelled : public Exception {
public:
  ECancelled() : Exception("cancelled") {}
};

// Formats a message with one %s or %d in place (the system's messages have at most one).
std::string FillPlaceholder(const std::string& pattern, const std::string& value);

} // namespace od
