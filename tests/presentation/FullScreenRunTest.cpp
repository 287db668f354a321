#include "FullScreenRun.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace od;

TEST(ExitRules, SkipFiveRecordTheSixthCloseBeyondTwoPixels) {
  TExitRules rules;
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(rules.MouseMoved(500 * i, 900 - 100 * i)) << i;
  EXPECT_FALSE(rules.MouseMoved(100, 100)); // recorded
  EXPECT_EQ(rules.LastMouseX, 100);
  EXPECT_FALSE(rules.MouseMoved(102, 98)); // 2 pixels away
  EXPECT_TRUE(rules.MouseMoved(102, 101)); // 3 pixels from the previous event
  TExitRules again;
  again.SkipMoves = 0;
  again.MouseMoved(10, 10);
  EXPECT_TRUE(again.MouseMoved(13, 10));
}

namespace {

int32_t VerifyRight(uintptr_t) {
  return 1;
}
int32_t VerifyWrong(uintptr_t) {
  return 0;
}

// Services of the family that checks passwords itself, with what each test gives them.
class TFakeServices : public TPasswordServices {
public:
  bool Is9x = true;
  bool KeyExists = true;
  std::optional<int32_t> UsePassword = 1;
  bool LibraryExists = true;
  void* Verify = reinterpret_cast<void*>(&VerifyRight);
  int Cursor = 0;
  int Shows = 0;
  std::string LoadedName;
  int Calls = 0;

  class TLib : public TLoadedLibrary {
  public:
    explicit TLib(TFakeServices& s) : FS(s) {}
    void* EntryPoint(const std::string& name) override {
      ++FS.Calls;
      return name == "VerifyScreenSavePwd" ? FS.Verify : nullptr;
    }
    TFakeServices& FS;
  };

  bool PlatformIs9x() override { return Is9x; }
  bool OpenUserKey(const std::string& key) override {
    return KeyExists && key == "Control Panel\\Desktop";
  }
  int32_t ReadInteger(const std::string& value) override {
    if (!UsePassword || value != "ScreenSaveUsePassword") throw std::runtime_error("no value");
    return *UsePassword;
  }
  void CloseKey() override {}
  std::unique_ptr<TLoadedLibrary> LoadLibrary(const std::string& name) override {
    LoadedName = name;
    if (!LibraryExists) return nullptr;
    return std::make_unique<TLib>(*this);
  }
  std::string LibraryFolder() override { return "/sys32"; }
  void ShowCursor(bool show) override {
    Cursor += show ? 1 : -1;
    Shows += show;
  }
  void SetScreenSaverRunning(bool) override {}
};

} // namespace

TEST(PasswordCheck, AsksOnlyOnTheFamilyThatNeedsIt) {
  struct Case {
    const char* Name;
    bool Is9x, Key;
    std::optional<int32_t> Use;
    bool Library;
    void* Verify;
    bool Allowed;
    int SkipMoves;
    const char* Logged; // what the log says, "" for nothing
  };
  ::unsetenv("ONDARIS_LOG"); // the log is standard error, captured below
  void* right = reinterpret_cast<void*>(&VerifyRight);
  void* wrong = reinterpret_cast<void*>(&VerifyWrong);
  const Case cases[] = {
      {"other family", false, true, 1, true, wrong, true, 3, ""},
      {"no key", true, false, 1, true, wrong, true, 5, ""},
      {"password off", true, true, 0, true, wrong, true, 5, ""},
      {"value missing", true, true, std::nullopt, true, wrong, true, 5,
       "ondaris: the password could not be checked; the run may end: no value\n"},
      {"no library", true, true, 1, false, wrong, true, 5, ""},
      {"no entry point", true, true, 1, true, nullptr, true, 5, ""},
      {"wrong password", true, true, 1, true, wrong, false, 5, ""},
      {"right password", true, true, 1, true, right, true, 5, ""},
  };
  for (const Case& c : cases) {
    TFakeServices s;
    s.Is9x = c.Is9x;
    s.KeyExists = c.Key;
    s.UsePassword = c.Use;
    s.LibraryExists = c.Library;
    s.Verify = c.Verify;
    TExitRules rules;
    rules.SkipMoves = 3;
    odtest::TCaptureStderr log;
    EXPECT_EQ(ScreenSaverPasswordCheck(s, 42, rules), c.Allowed) << c.Name;
    EXPECT_EQ(log.Text(), c.Logged) << c.Name;
    EXPECT_EQ(rules.SkipMoves, c.SkipMoves) << c.Name;
    EXPECT_EQ(s.Cursor, 0) << c.Name; // shown for the dialog and hidden again
    if (c.Is9x && c.Key && c.Use.value_or(0) != 0) {
      EXPECT_EQ(s.LoadedName, "/sys32/PASSWORD.CPL") << c.Name;
    }
    if (!c.Is9x) {
      EXPECT_EQ(s.Shows, 0) << c.Name;
    }
  }
}
