// The system services behind the screen-saver password check, as an interface so that the
// check's logic is real on every platform and testable with doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace od {

class TLoadedLibrary {
public:
  virtual ~TLoadedLibrary() = default;
  virtual void* EntryPoint(const std::string& name) = 0;
};

class TPasswordServices {
public:
  virtual ~TPasswordServices() = default;
  // Whether the platform is of the family on which a saver checks the password itself.
  virtual bool PlatformIs9x() = 0;
  // Opens a key under the current user's root without creating it.
  virtual bool OpenUserKey(const std::string& key) = 0;
  // Reads an integer value of the open key; fails (throws) when it is missing or no integer.
  virtual int32_t ReadInteger(const std::string& value) = 0;
  virtual void CloseKey() = 0;
  // Loads a library by full name; nullptr when it does not load.
  virtual std::unique_ptr<TLoadedLibrary> LoadLibrary(const std::string& fileName) = 0;
  virtual std::string LibraryFolder() = 0;
  virtual void ShowCursor(bool show) = 0;
  // Tells the system whether a screen saver is running (only that family needs it).
  virtual void SetScreenSaverRunning(bool running) = 0;
};

// The services of this system: not of that family, no registry, libraries through dlopen.
TPasswordServices& SystemPasswordServices();

} // namespace od
