/*
 * Checks that a greeting page object keeps its settings in memory and each page's text in a
 * numbered temporary file, from construction through loading to destruction. A load takes a file
 * made by BuildGreetingsFile, fills Pages and fills the page files, whose sizes the tests then
 * measure. Each test creates its scratch directory before the object, so the object is destroyed
 * first.
 */
#include "GreetingPages.h"
#include "Errors.h"
#include "System.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

std::vector<std::string> PageFiles() {
  std::vector<std::string> names;
  for (int p = 1; p <= 20; ++p)
    names.push_back(TGreetingPages::PageFileName(p));
  return names;
}

} // namespace

TEST(GProject, NewObjectHasOneWhitePageAndTwentyEmptyFiles) {
  odtest::TScratchTemp temp;
  {
    TGreetingPages g;
    EXPECT_EQ(g.PageCount, 1);
    EXPECT_EQ(g.Pages[0].TextColor, 0x00FFFFFFu);
    EXPECT_EQ(g.Pages[0].DisplaySeconds, 20);
    EXPECT_EQ(g.Pages[0].ReservedFlag, 1);
    for (const std::string& name : PageFiles())
      EXPECT_EQ(odtest::FileSize(name), 0) << name;
    EXPECT_NE(TGreetingPages::PageFileName(12).find("/~odgp12.tmp"), std::string::npos);
  }
  // The object has left its scope here, and its destructor must have removed all twenty files.
  for (const std::string& name : PageFiles())
    EXPECT_FALSE(odtest::Exists(name)) << name;
}

TEST(GProject, LoadsTheFiveYellowPagesFile) {
  odtest::TScratchTemp temp;
  std::vector<TGreetingPage> pages;
  for (int size : {469, 388, 365, 382, 347})
    pages.push_back({0x0000FFFF, 10, std::string(size, 'r')});
  std::string file = BuildGreetingsFile(pages, true, false);
  // The five texts come to 1951 bytes, so 425 bytes go to everything else.
  ASSERT_EQ(file.size(), 2376u);
  odtest::WriteFile(temp.Dir() / "g", file);
  TGreetingPages g;
  g.LoadFromFile(temp.Dir() / "g");
  EXPECT_EQ(g.PageCount, 5);
  EXPECT_TRUE(g.LoopPages);
  EXPECT_FALSE(g.PulseAtEnd);
  EXPECT_EQ(g.Pages[4].TextColor, 0x0000FFFFu);
  EXPECT_EQ(g.Pages[4].DisplaySeconds, 10);
  // File numbers start at 1 and indexes at 0; files 6 to 20 must stay empty.
  const long expected[] = {469, 388, 365, 382, 347};
  for (int p = 1; p <= 20; ++p)
    EXPECT_EQ(odtest::FileSize(TGreetingPages::PageFileName(p)), p <= 5 ? expected[p - 1] : 0) << p;
}

TEST(GProject, StoredCountsAreLimitedAndErrorsComeFromTheReader) {
  odtest::TScratchTemp temp;
  std::string file = BuildGreetingsFile({{0x00FF0000, 4, "doc"}}, false, true);
  // The count is the file's first four bytes: 25 is cut to 20, -3 raised to 0, and 7 kept although
  // only one page was given.
  for (auto [stored, expected] : {std::pair{25, 20}, std::pair{-3, 0}, std::pair{7, 7}}) {
    file.replace(0, 4, odtest::Int32Bytes(stored));
    odtest::WriteFile(temp.Dir() / "g", file);
    TGreetingPages g;
    g.LoadFromFile(temp.Dir() / "g");
    EXPECT_EQ(g.PageCount, expected);
    EXPECT_TRUE(g.PulseAtEnd);
  }
  TGreetingPages g;
  EXPECT_THROW(g.LoadFromFile(temp.Dir() / "missing"), EInOutError);
  // The bytes still carry the count 7 from the last round, and 100 of them are enough to read it.
  odtest::WriteFile(temp.Dir() / "short", file.substr(0, 100));
  try {
    g.LoadFromFile(temp.Dir() / "short");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 100);
  }
  EXPECT_EQ(g.PageCount, 7); // read before the failure
}
