#include "TestSupport.h"
#include "uGProject.h"
#include "uImageFiles.h"

#include <gtest/gtest.h>

namespace {

odtest::TProcessResult Odpack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ODPACK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return odtest::RunProcess(argv);
}

const char* Doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs28 Happy days\\par}";

} // namespace

TEST(OdpackGreetings, WritesAFileThatInfoAndRenderPageRead) {
  odtest::TTempDir dir;
  odtest::WriteFile(dir / "a.rtf", Doc);
  odtest::WriteFile(dir / "b.rtf", "");
  auto r = Odpack({"greetings", "--loop", "--page", dir / "a.rtf" + ",#FF8000,12", "--page", dir / "b.rtf",
                   "-o", dir / "g.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Odpack({"info", "--greetings", dir / "g.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "pages: 2\nloop: 1\npulse: 0\n"
                   "page1: TextColor=0x000080FF DisplaySeconds=12 Document=" + std::to_string(std::string(Doc).size()) +
                       "\npage2: TextColor=0x00FFFFFF DisplaySeconds=20 Document=0\n");

  r = Odpack({"render-page", dir / "g.odg", "--page", "1", "--size", "640x480", "-o", dir / "p.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  od::TBitmap page = od::LoadPNG(dir / "p.png");
  ASSERT_EQ(page.Width(), 640);
  int text = 0, shadow = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t p = page.Pixel(x, y);
      text += p == 0x00FF8000;
      shadow += p == 0;
      ASSERT_TRUE(p == 0x00FF8000 || p == 0 || p == 0x00FF00FF) << x << "," << y;
    }
  EXPECT_GT(text, 200);
  EXPECT_GT(shadow, 50);

  r = Odpack({"render-page", dir / "g.odg", "--page", "2", "--size", "64x48", "-o", dir / "empty.png"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  od::TBitmap empty = od::LoadPNG(dir / "empty.png");
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(empty.Pixel(x, y), 0x00FF00FFu);
}

TEST(OdpackGreetings, ErrorsAndUsage) {
  odtest::TTempDir dir;
  auto r = Odpack({"info", "--greetings", dir / "none"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "odpack: " + (dir / "none") + ": File not found\n");
  odtest::WriteFile(dir / "short", std::string(40, '\0'));
  r = Odpack({"info", "--greetings", dir / "short"});
  EXPECT_EQ(r.Err, "odpack: " + (dir / "short") + ": Read beyond end of file\n");
  r = Odpack({"greetings", "--page", dir / "missing.rtf", "-o", dir / "g"});
  EXPECT_EQ(r.Err, "odpack: " + (dir / "missing.rtf") + ": File not found\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"greetings", "-o", "x"}, {"greetings", "--page", "a.rtf,red", "-o", "x"},
           {"greetings", "--page", "a.rtf,#FFFFFF,soon", "-o", "x"},
           {"render-page", "g", "--page", "0", "--size", "10x10", "-o", "x.png"},
           {"render-page", "g", "--page", "1", "--size", "10", "-o", "x.png"}}) {
    EXPECT_EQ(Odpack(args).ExitCode, 2) << args[0] << " " << args[2];
  }
}
