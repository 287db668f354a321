// Command-line helpers of odpack: options of the form --name VALUE, repeated or not.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace odpack {

// Wrong arguments: the command prints its usage line and exits 2.
class EUsage : public std::runtime_error {
public:
  explicit EUsage(const std::string& usage) : std::runtime_error(usage) {}
};

// A failure while working on a file: printed as "odpack: FILE: MESSAGE", exit 1.
class EFileFailure : public std::runtime_error {
public:
  EFileFailure(const std::string& file, const std::string& message)
      : std::runtime_error(message), File(file) {}
  std::string File;
};

class TArgs {
public:
  // valueOptions take one value each; flagOptions take none; positional arguments are kept.
  TArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
        const std::vector<std::string>& flagOptions, const std::string& usage);

  bool Has(const std::string& name) const { return FValues.count(name) != 0; }
  // The last value given for an option, or the fallback.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // The value of a required option; missing means wrong arguments.
  std::string Require(const std::string& name) const;
  // Every value given for a repeatable option, in order.
  std::vector<std::string> All(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return FPositional; }
  // An integer option; anything else than a decimal number is wrong arguments.
  long GetInt(const std::string& name, long fallback) const;
  [[noreturn]] void Fail() const { throw EUsage(FUsage); }

private:
  std::multimap<std::string, std::string> FValues;
  std::vector<std::string> FPositional;
  std::string FUsage;
};

} // namespace odpack
