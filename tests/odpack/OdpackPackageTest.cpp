#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

odtest::TProcessResult Odpack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ODPACK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return odtest::RunProcess(argv);
}

} // namespace

TEST(OdpackBundle, MakesARunnableSaverWhosePackageInfoLists) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "p", std::string(1234, 'p'));
  odtest::WriteFile(dir / "g", "");
  odtest::WriteFile(dir / "t", std::string(3000, 't'));
  auto r = Odpack({"bundle", "--engine", ONDARIS_BIN, "--project", dir / "p", "--greetings",
                   dir / "g", "--tune", dir / "t", "-o", dir / "saver"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "saver").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(odtest::FileSize(dir / "saver"), odtest::FileSize(ONDARIS_BIN) + 13 + 4 + 12 + 1234 + 3000);

  r = Odpack({"info", "--package", dir / "saver"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "entries: 3\nentry0: size=1234\nentry1: size=0\nentry2: size=3000\n");

  // The bare engine carries no package, and a saver cannot be bundled again.
  r = Odpack({"info", "--package", ONDARIS_BIN});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, std::string("odpack: ") + ONDARIS_BIN + ": no package found\n");
  r = Odpack({"bundle", "--engine", dir / "saver", "--project", dir / "p", "--greetings",
              dir / "g", "--tune", dir / "t", "-o", dir / "saver2"});
  EXPECT_EQ(r.ExitCode, 1);
}

TEST(OdpackInfo, ReportsFileErrorsAndTruncatedPackages) {
  odtest::TTempDir dir;
  auto r = Odpack({"info", "--package", dir / "missing"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "odpack: " + (dir / "missing") + ": File not found\n");

  odtest::WriteFile(dir / "cut", "|PESFTSPVSDF~" + odtest::Int32Bytes(2) + odtest::Int32Bytes(10) + "abc");
  r = Odpack({"info", "--package", dir / "cut"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "odpack: " + (dir / "cut") + ": Read beyond end of file\n");
}

TEST(Odpack, WrongArgumentsPrintUsageAndExit2) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"bundle", "--engine"}, {"bundle", "--engine", "x"},
           {"info"}, {"info", "--package", "a", "--project", "b"}, {"info", "--bogus", "x"}}) {
    auto r = Odpack(args);
    EXPECT_EQ(r.ExitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.Err.rfind("usage: odpack", 0), 0u) << r.Err;
  }
}
