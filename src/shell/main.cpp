#include "uEntry.h"

#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of 128 KiB and more come from the system and go back to it when freed. Without a
  // fixed threshold the C library raises it to the size of the largest block freed so far,
  // and the set-up's tables of a few megabytes each, freed before the frames start, stay in
  // the process for the whole run. Should the library refuse, memory is only higher.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  std::vector<std::string> args(argv, argv + argc);
  return od::RunEntry(args);
}
