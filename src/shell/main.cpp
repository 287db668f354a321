/*
 * Copies the command line into strings and exits with RunEntry's code.
 */
#include "Entry.h"
#include "System.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  od::ReturnLargeBlocksToTheSystem();
  std::vector<std::string> args(argv, argv + argc);
  return od::RunEntry(args);
}
