/*
 * Answers the screen-saver password check where there is no registry: the platform and key queries
 * report false, so a caller that heeds OpenUserKey never reaches ReadInteger, which throws.
 */
#include "PasswordServices.h"

#include "Application.h"
#include "Errors.h"
#include "System.h"

namespace od {

namespace {

class TDlLibrary : public TLoadedLibrary {
public:
  explicit TDlLibrary(const std::string& name) : FLibrary(name) {}
  bool Loaded() const { return FLibrary.Loaded(); }
  void* EntryPoint(const std::string& name) override { return FLibrary.EntryPoint(name); }

private:
  TLibrary FLibrary;
};

class TLinuxServices : public TPasswordServices {
public:
  bool PlatformIs9x() override { return false; }
  bool OpenUserKey(const std::string&) override { return false; } // there is no registry
  int32_t ReadInteger(const std::string& value) override {
    throw Exception("no registry value " + value);
  }
  void CloseKey() override {}
  std::unique_ptr<TLoadedLibrary> LoadLibrary(const std::string& fileName) override {
    auto library = std::make_unique<TDlLibrary>(fileName);
    // A failed load destroys the wrapper here, so a non-null result always has a loaded library
    // behind it.
    if (!library->Loaded()) return nullptr;
    return library;
  }
  std::string LibraryFolder() override { return od::LibraryFolder(); }
  void ShowCursor(bool show) override { TApplication::Instance().ShowCursor(show); }
  void SetScreenSaverRunning(bool) override {}
};

} // namespace

TPasswordServices& SystemPasswordServices() {
  // One instance, built on the first call; callers borrow it and must not delete it.
  static TLinuxServices services;
  return services;
}

} // namespace od
