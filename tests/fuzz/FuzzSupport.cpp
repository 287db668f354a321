#include "FuzzSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace odfuzz {

namespace {

const std::string ScratchPrefix = "ondaris-fuzz-";

// A process that dies of a finding leaves its folder behind: the folders of processes that
// no longer run are removed before a new one is made.
void RemoveStaleScratchFolders(const std::string& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(ScratchPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + ScratchPrefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ec);
  }
}

std::string MakeScratchFolder() {
  // Memory-backed when the machine has it: targets write files on every input.
  std::string base = "/dev/shm";
  std::error_code ec;
  if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  }
  RemoveStaleScratchFolders(base);
  std::string pattern = base + "/" + ScratchPrefix + std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("ondaris fuzz: cannot make a scratch folder");
    std::abort();
  }
  // mkdtemp makes it with mode 0700: the private folder's rules accept it as it is.
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  ::setenv("TMPDIR", pattern.c_str(), 1);
  return pattern;
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveScratchFolder() {
  std::error_code ec;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ec);
}

} // namespace

const std::string& ScratchFolder() {
  if (Folder().empty()) {
    Folder() = MakeScratchFolder();
    std::atexit(RemoveScratchFolder);
  }
  return Folder();
}

std::string WriteInput(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "ondaris fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "ondaris fuzz: property broken: %s\n", what);
  std::abort();
}

} // namespace odfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  odfuzz::ScratchFolder();
  return 0;
}
