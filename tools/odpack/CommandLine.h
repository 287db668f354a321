// Command-line helpers of odpack: the commands and their options, failures and what odpack
// prints and writes.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace odpack {

// Wrong arguments: "odpack COMMAND: REASON", then the command's usage line; exit 2.
class EUsage : public std::runtime_error {
public:
  EUsage(const std::string& command, const std::string& reason, const std::string& usage)
      : std::runtime_error(reason), Command(command), Usage(usage) {}
  std::string Command;
  std::string Usage;
};

// A failure that names its file: printed as "odpack: MESSAGE"; exit 1.
class EFailure : public std::runtime_error {
public:
  explicit EFailure(const std::string& message) : std::runtime_error(message) {}
};

// "FILE: MESSAGE", the form of the system's own messages about a file.
EFailure FileFailure(const std::string& file, const std::string& message);

// The text of an error of the system; a JPEG error gets libjpeg's own words after its number.
std::string SystemText(const std::exception& e);

class TArgs;

struct TOption {
  std::string Name;        // "--scene", or a positional argument's name ("PROJECT")
  std::string Value;       // the value's name ("S.jpg"); empty for a flag
  std::string Help;        // one sentence
  bool Repeatable = false; // may be given more than once
};

struct TCommand {
  std::string Name;
  std::string Summary;            // one line for odpack --help
  std::string Usage;              // the usage line without "usage: "
  std::string About;              // what the command does, for odpack COMMAND --help
  std::vector<TOption> Arguments; // positional arguments, described only
  std::vector<TOption> Options;
  int (*Run)(const TArgs&) = nullptr;
};

// The help of a command: usage, what it does, a sentence per argument and option.
std::string CommandHelp(const TCommand& command);

// One command's arguments: options of the form --name VALUE or flags; the rest positional.
class TArgs {
public:
  TArgs(const TCommand& command, const std::vector<std::string>& args);

  bool Has(const std::string& name) const { return FValues.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // The value of a required option; missing means wrong arguments.
  std::string Require(const std::string& name) const;
  // Every value given for a repeatable option, in order.
  std::vector<std::string> All(const std::string& name) const;
  // Every option given, with its value ("1" for a flag), in the order of the command line.
  const std::vector<std::pair<std::string, std::string>>& InOrder() const { return FInOrder; }
  // Exactly count positional arguments, or wrong arguments.
  const std::vector<std::string>& Positional(std::size_t count) const;
  // At most count positional arguments, or wrong arguments.
  const std::vector<std::string>& PositionalUpTo(std::size_t count) const;
  // An integer option within min..max; anything else is wrong arguments, said in terms of
  // what the value is ("a number of frames").
  long GetInt(const std::string& name, long fallback, long min, long max,
              const std::string& what) const;
  // A WxH size option, each side 1..16384 and no more pixels than a picture may have.
  void GetSize(const std::string& name, int& width, int& height) const;
  // An output picture name (-o): .png or .ppm.
  std::string RequirePictureOutput() const;
  bool Quiet() const { return Has("-q"); }
  [[noreturn]] void Fail(const std::string& reason) const;

private:
  const TCommand& FCommand;
  std::multimap<std::string, std::string> FValues;
  std::vector<std::pair<std::string, std::string>> FInOrder;
  std::vector<std::string> FPositional;
};

// The option that every writing command has.
TOption QuietOption();
// -o of the commands that write a picture.
TOption PictureOutputOption();

// "#RRGGBB" as a colour value 0x00BBGGRR; false for anything else.
bool ParseColor(const std::string& text, uint32_t& color);
// A colour value 0x00BBGGRR as "#RRGGBB".
std::string ColorText(uint32_t color);
// "161 KB", "2.4 MB", "312 bytes".
std::string SizeText(std::size_t bytes);

// A warning on standard error: "odpack: warning: TEXT". The work goes on.
void Warn(const std::string& text);
// Keeps Warn silent while it lives: for work that only tries what a later command will do.
class TSilentWarnings {
public:
  TSilentWarnings();
  ~TSilentWarnings();
  TSilentWarnings(const TSilentWarnings&) = delete;
  TSilentWarnings& operator=(const TSilentWarnings&) = delete;

private:
  bool FWasSilent;
};
// The contents of an input file; a failure is "FILE: MESSAGE" with the system's message.
std::string ReadInput(const std::string& name);
// One input file of a command, with the words that name it in messages ("the tune").
struct TInput {
  std::string What;
  std::string Name;
};
// Refuses an output that is one of the inputs, by name or through links ("OUT: the output
// is the same file as the tune t.mid; give -o another name"): odpack never writes over what
// it reads.
void RefuseInputsAsOutput(const std::string& out, const std::vector<TInput>& inputs,
                          const std::string& remedy = "give -o another name");
// Writes an output file with the usual mode through a temporary file beside it, so that a
// failure leaves an older file whole ("cannot create NAME: REASON" on failure).
void WriteOutput(const std::string& name, const std::string& bytes, bool program = false);
// Writes a picture as .png or .ppm by its name; returns the file's size.
std::size_t WritePicture(const std::string& name, const od::TBitmap& picture);
// The line of a command that worked: "wrote NAME (SIZE, DETAILS)", unless -q.
void Wrote(const TArgs& args, const std::string& name, std::size_t size,
           const std::string& details);

} // namespace odpack
