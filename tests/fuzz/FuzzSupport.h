// Shared by the fuzzing targets: a scratch folder of the process's own, inputs written into
// it for code that only takes file names, and the one kind of failure bad input may cause.
#pragma once

#include "Errors.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace odfuzz {

// The process's scratch folder, made at start-up and removed at exit. The program's private
// temporary folder lives inside it, so fuzzing processes side by side never share a file.
const std::string& ScratchFolder();

// Writes the input to a file of that name in the scratch folder; returns its full name.
std::string WriteInput(const std::string& name, const uint8_t* data, std::size_t size);

// Runs f. Errors of the system (od::Exception) are how bad input is refused; anything else
// that escapes, std::bad_alloc above all, is a fault and ends the run.
template <class F> bool Refusable(F f) {
  try {
    f();
    return true;
  } catch (const od::Exception&) {
    return false;
  }
}

// Runs f, for code that refuses with a failure type of its own (Failure) as well as with the
// system's errors; anything else that escapes is a fault.
template <class Failure, class F> void RefusableAlso(F f) {
  try {
    f();
  } catch (const Failure&) {
  } catch (const od::Exception&) {
  }
}

// A property of the code under test that must hold: aborts with the text when it does not.
void Require(bool condition, const char* what);

} // namespace odfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
