/*
 * Passes the command line to RunEntry, whose result is the exit code.
 */
#include "uEntry.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return od::RunEntry(args);
}
