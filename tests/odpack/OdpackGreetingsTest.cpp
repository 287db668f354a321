/*
 * Checks how odpack makes greetings files from RTF documents, lists them and draws their pages.
 * The fixture builds a file of two pages through the greetings command itself, so a fault there
 * stops the tests before their own checks. They then read that file back with info, or draw its
 * first page with render-page and compare pixels. Other tests build further files to follow the
 * order and the defaults of pages, or compare exit status and full message text for input that is
 * refused or only warned about. Messages are matched word for word, so a changed text in odpack
 * needs the same change here.
 */
#include "OdpackTestSupport.h"
#include "uImageFiles.h"

#include <gtest/gtest.h>

using odtest::Odpack;

namespace {

// The lengths of the two documents serve as expected values, since info prints them as Document=.
// They differ, 70 bytes here and 63 in Wishes, which lets a test tell from the listing which
// document a page holds.
const char* Doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs28 Happy days\\par}";
const char* Wishes = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\ql\\fs24 Best wishes\\par}";

// GoogleTest makes a new fixture object for each test, so every test has a folder of its own and
// may overwrite the files in it.
class OdpackGreetingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "a.rtf", Doc);
    odtest::WriteFile(Dir / "b.rtf", Wishes);
    // The first page gives its colour and seconds, the second neither, so one file covers both
    // given values and defaults.
    auto r = Odpack({"greetings", "--loop", "--page", Dir / "a.rtf" + ",#FF8000,12", "--page", Dir / "b.rtf", "-o",
                     Dir / "g.odg"});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without g.odg.
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "wrote " + (Dir / "g.odg") + " (" + std::to_string(odtest::FileSize(Dir / "g.odg")) +
                         " bytes, 2 pages, loop)\n");
    EXPECT_EQ(r.Err, "");
  }
  // Draws page 1, the orange one, at 320x240 with the extra options added at the end. Each call
  // overwrites p.png, but the picture is loaded and returned by value, so results of earlier calls
  // stay usable.
  od::TBitmap RenderPage(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render-page", Dir / "g.odg", "--page", "1", "--size", "320x240", "-q", "-o",
                                  Dir / "p.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Odpack(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    return od::LoadPNG(Dir / "p.png");
  }
  odtest::TTempDir Dir;
};

// How many pixels of a picture have each of the given values; others count under "other".
std::map<std::string, int> Count(const od::TBitmap& b, const std::map<std::string, uint32_t>& values) {
  // Only names that were met get an entry. Callers read the others through operator[], which adds
  // them as 0, so the map they keep cannot be const.
  std::map<std::string, int> n;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      std::string name = "other";
      // The loop does not stop at a match: if two names had the same value, the later one in
      // alphabetical order would get the pixel. Callers therefore leave out the shadow when the
      // background is black too.
      for (const auto& [k, v] : values)
        if (b.Pixel(x, y) == v) name = k;
      ++n[name];
    }
  return n;
}

} // namespace

TEST_F(OdpackGreetingsTest, InfoShowsColoursAsTheyWereGiven) {
  auto r = Odpack({"info", "--greetings", Dir / "g.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The whole output is compared, so an added or reordered line fails here. Page 2 shows the
  // defaults, white and 20 seconds.
  EXPECT_EQ(r.Out, "pages: 2\nloop: 1\npulse: 0\n"
                   "page1: TextColor=#FF8000 DisplaySeconds=12 Document=" + std::to_string(std::string(Doc).size()) +
                       "\npage2: TextColor=#FFFFFF DisplaySeconds=20 Document=" +
                       std::to_string(std::string(Wishes).size()) + "\n");
}

TEST_F(OdpackGreetingsTest, RenderPageDrawsOnBlackOnAColourOverTheSceneOrOnTheKey) {
  // These are the values as pixels hold them, 0x00RRGGBB: text is the #FF8000 given to page 1 in
  // SetUp, and blue has to stay equal to the --background below.
  const uint32_t text = 0x00FF8000, key = 0x00FF00FF, blue = 0x00102040;
  // On black (the shadow cannot be told from it).
  auto n = Count(RenderPage({}), {{"text", text}, {"black", 0}});
  EXPECT_GT(n["text"], 100);
  // Half the picture is 38400 of 76800 pixels; the few words of the page must leave more than that
  // to the background.
  EXPECT_GT(n["black"], 320 * 240 / 2);
  // No other value may appear, which also means that the edges of the letters are not blended with
  // what lies behind them.
  EXPECT_EQ(n["other"], 0);
  // On a colour: the shadow shows.
  n = Count(RenderPage({"--background", "#102040"}), {{"text", text}, {"shadow", 0}, {"blue", blue}});
  EXPECT_GT(n["text"], 100);
  EXPECT_GT(n["shadow"], 20);
  EXPECT_GT(n["blue"], 320 * 240 / 2);
  EXPECT_EQ(n["other"], 0);
  // On the key colour: the page layer itself.
  n = Count(RenderPage({"--key"}), {{"text", text}, {"shadow", 0}, {"key", key}});
  EXPECT_GT(n["text"], 100);
  // The shadow is named in the call above only so that its pixels do not count as other.
  EXPECT_EQ(n["other"], 0);
  // Over the fitted scene: the scene where there is no page.
  odtest::WriteFile(Dir / "p.odp",
                    od::BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48))));
  // The scene has to be drawn at the size of the page, because the two are compared pixel by
  // pixel. Neither command is given a frame or a seed, so the comparison also relies on both
  // showing the same picture of the scene by default.
  ASSERT_EQ(Odpack({"render", Dir / "p.odp", "--fit", "320x240", "-q", "-o", Dir / "scene.png"}).ExitCode, 0);
  const od::TBitmap scene = od::LoadPNG(Dir / "scene.png"), over = RenderPage({"--over", Dir / "p.odp"});
  // The layer on the key colour serves as the stencil: where it holds the key, the page has drawn
  // nothing.
  const od::TBitmap layer = RenderPage({"--key"});
  int same = 0, page = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      if (layer.Pixel(x, y) == key) {
        // The comparison adds 1 for an equal pixel and 0 for a different one.
        same += over.Pixel(x, y) == scene.Pixel(x, y);
      } else {
        page += over.Pixel(x, y) == layer.Pixel(x, y);
      }
    }
  // Each pixel is counted in one of the two sums at most, so the total reaches 76800 only if none
  // differs from its source.
  EXPECT_EQ(same + page, 320 * 240);
  // Without this an empty page would pass, with all 76800 pixels taken from the scene.
  EXPECT_GT(page, 100);
}

TEST_F(OdpackGreetingsTest, RefusesBadPagesAndSaysWhy) {
  odtest::WriteFile(Dir / "empty.rtf", "");
  // This file exists under its full name, comma included. Its refusal below points to --page-file,
  // while a.rtf,#FFFFFF,3,4, which names no file here, is refused for its number of parts.
  odtest::WriteFile(Dir / "x, y.rtf", Doc);
  odtest::WriteFile(Dir / "plain.rtf", "Happy days, in plain text");
  // A JPEG under an .rtf name: the refusal has to come from the content, not from the ending.
  odtest::WriteFile(Dir / "picture.rtf", od::EncodeJPEG(odtest::PatternPicture(8, 8), 80));
  std::vector<std::string> tooMany{"greetings"};
  // The limit is 20 pages, so 21 is the smallest number that must be refused.
  for (int i = 0; i < 21; ++i) tooMany.insert(tooMany.end(), {"--page", Dir / "a.rtf"});
  tooMany.insert(tooMany.end(), {"-o", Dir / "x.odg"});
  // The path operator binds before +, and the whole text after it is one argument, so a colour or
  // seconds can simply be written behind the file name.
  auto page = [&](const std::string& spec) { return std::vector<std::string>{"greetings", "--page", spec, "-o", Dir / "x.odg"}; };
  // Each row holds a name, the arguments, the exit status and the message. The status is 1 where a
  // document is at fault and 2 where the command line is.
  odtest::ExpectRefusals({
      {"empty document", page(Dir / "empty.rtf"), 1,
       Dir / "empty.rtf" + ": the document is empty; a page needs an RTF document with text"},
      {"plain text", page(Dir / "plain.rtf"), 1,
       Dir / "plain.rtf" + " is not an RTF document (it does not start with {\\rtf); save it as RTF"},
      {"a picture", page(Dir / "picture.rtf"), 1, Dir / "picture.rtf" + " is a JPEG picture, not an RTF document"},
      {"missing document", page(Dir / "missing.rtf"), 1, Dir / "missing.rtf" + ": File not found"},
      {"a colour by name", page(Dir / "a.rtf,red"), 2, "`red` is not a colour; use #RRGGBB"},
      {"a short colour", page(Dir / "a.rtf,#FFF"), 2, "`#FFF` is not a colour; use #RRGGBB"},
      {"seconds not a number", page(Dir / "a.rtf,#FFFFFF,soon"), 2,
       "`soon` is not a number of seconds; use 0 to 2000000, or -1 for ever"},
      {"four parts", page(Dir / "a.rtf,#FFFFFF,3,4"), 2,
       "--page " + Dir / "a.rtf,#FFFFFF,3,4" +
           " has more than three parts; use DOC.rtf[,#RRGGBB[,SECONDS]], or --page-file FILE for a name with commas"},
      {"a name with commas as --page", page(Dir / "x, y.rtf"), 2,
       "--page " + Dir / "x, y.rtf" + " names a file whose name holds commas, which --page takes apart; give it as "
       "--page-file " + Dir / "x, y.rtf"},
      {"a colour after a short page",
       {"greetings", "--page", Dir / "a.rtf", "--color", "#FFFFFF", "-o", Dir / "x.odg"}, 2,
       "--color #FFFFFF follows no --page-file; give it after the --page-file FILE of its page"},
      {"seconds before any page",
       {"greetings", "--seconds", "3", "--page-file", Dir / "a.rtf", "-o", Dir / "x.odg"}, 2,
       "--seconds 3 follows no --page-file; give it after the --page-file FILE of its page"},
      {"a colour twice",
       {"greetings", "--page-file", Dir / "a.rtf", "--color", "#FFFFFF", "--color", "#000000", "-o", Dir / "x.odg"}, 2,
       "--color is given twice for page 1"},
      {"seconds of a page file not a number",
       {"greetings", "--page-file", Dir / "a.rtf", "--seconds", "soon", "-o", Dir / "x.odg"}, 2,
       "`soon` is not a number of seconds; use 0 to 2000000, or -1 for ever"},
      {"a colour of a page file by name",
       {"greetings", "--page-file", Dir / "a.rtf", "--color", "red", "-o", Dir / "x.odg"}, 2,
       "`red` is not a colour; use #RRGGBB"},
      {"21 pages", tooMany, 2, "at most 20 pages; 21 are given"},
      {"loop and pulse", {"greetings", "--loop", "--pulse", "--page", Dir / "a.rtf", "-o", Dir / "x.odg"}, 2,
       "--loop and --pulse exclude each other: --loop starts the pages again, --pulse keeps the last one pulsing"},
      {"no page", {"greetings", "-o", Dir / "x.odg"}, 2, "missing --page DOC.rtf[,#RRGGBB[,SECONDS]]"},
  });
  // Every row above names this output file, so one check shows that none of the refused commands
  // left one behind.
  EXPECT_FALSE(odtest::Exists(Dir / "x.odg"));
}

// --page-file takes a name as it is, commas too; its --color and --seconds follow it, and the
// pages keep the order of the command line whichever form gives them.
TEST_F(OdpackGreetingsTest, PageFilesTakeAnyNameAndTheColourAndSecondsThatFollowThem) {
  const std::string commas = Dir / "happy, merry, 2025.rtf";
  odtest::WriteFile(commas, Doc);
  const std::string doc = std::to_string(std::string(Doc).size()), wishes = std::to_string(std::string(Wishes).size());
  // Info is the expected listing from page1 on. In the last case page 2 gives only a colour and
  // page 4 only seconds, so each must take the default for the other value and nothing from its
  // neighbours.
  const struct {
    std::string Name;
    std::vector<std::string> Pages;
    std::string Info;
  } cases[] = {
      {"a name with commas", {"--page-file", commas}, "page1: TextColor=#FFFFFF DisplaySeconds=20 Document=" + doc + "\n"},
      {"colour and seconds", {"--page-file", commas, "--color", "#FF8000", "--seconds", "7"},
       "page1: TextColor=#FF8000 DisplaySeconds=7 Document=" + doc + "\n"},
      {"seconds first", {"--page-file", commas, "--seconds", "-1", "--color", "#00FF00"},
       "page1: TextColor=#00FF00 DisplaySeconds=-1 Document=" + doc + "\n"},
      {"both forms in turn",
       {"--page", Dir / "b.rtf,#102030,5", "--page-file", commas, "--color", "#FF8000", "--page", Dir / "b.rtf",
        "--page-file", Dir / "a.rtf", "--seconds", "3"},
       "page1: TextColor=#102030 DisplaySeconds=5 Document=" + wishes +
           "\npage2: TextColor=#FF8000 DisplaySeconds=20 Document=" + doc +
           "\npage3: TextColor=#FFFFFF DisplaySeconds=20 Document=" + wishes +
           "\npage4: TextColor=#FFFFFF DisplaySeconds=3 Document=" + doc + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The output comes first here and the pages follow, the reverse of the order in SetUp; each
    // case overwrites c.odg.
    std::vector<std::string> args{"greetings", "-q", "-o", Dir / "c.odg"};
    args.insert(args.end(), c.Pages.begin(), c.Pages.end());
    const auto r = Odpack(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string info = Odpack({"info", "--greetings", Dir / "c.odg"}).Out;
    // The lines before page1 hold the page count and the loop and pulse switches, which are not
    // part of the expected texts.
    EXPECT_EQ(info.substr(info.find("page1: ")), c.Info);
  }
}

TEST_F(OdpackGreetingsTest, UnbalancedBracesAndPagesWithoutTextAreWarnings) {
  odtest::WriteFile(Dir / "open.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard Hello\\par");
  // The escaped braces are text and must not count. The last brace is the 34th byte, counted from
  // 1, and the one before it already closes the document.
  odtest::WriteFile(Dir / "close.rtf", "{\\rtf1 Hello \\{not a brace\\}\\par}}");
  odtest::WriteFile(Dir / "blank.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard\\par}");
  auto r = Odpack({"greetings", "--pulse", "--page", Dir / "open.rtf", "--page", Dir / "close.rtf", "--page",
                   Dir / "blank.rtf", "-o", Dir / "w.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // One warning for each page, in the order of the command line; comparing all of Err shows that
  // no page gets a second one.
  EXPECT_EQ(r.Err, "odpack: warning: " + (Dir / "open.rtf") + ": 1 brace is never closed; the page is made all the same\n"
                   "odpack: warning: " + (Dir / "close.rtf") +
                       ": a closing brace at byte 34 has no opening brace; the page is made all the same\n"
                   "odpack: warning: " + (Dir / "blank.rtf") + " has no text; its page shows nothing\n");
  EXPECT_NE(r.Out.find(", 3 pages, pulse)\n"), std::string::npos) << r.Out;
  // The page without text is kept, so the count is 3 and not 2.
  EXPECT_EQ(Odpack({"info", "--greetings", Dir / "w.odg"}).Out.rfind("pages: 3\nloop: 0\npulse: 1\npage1: ", 0), 0u);
}

TEST_F(OdpackGreetingsTest, RenderPageAndInfoRefuseWhatTheFileDoesNotHold) {
  odtest::WriteFile(Dir / "p.odp",
                    od::BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48))));
  // Two lengths of zeros reach different refusals: 40 bytes run out while the file is being read,
  // 400 are enough to get to the check of where the page documents lie.
  odtest::WriteFile(Dir / "short", std::string(40, '\0'));
  odtest::WriteFile(Dir / "zeros", std::string(400, '\0'));
  // Written with the library, because the greetings command refuses to make a file without pages.
  odtest::WriteFile(Dir / "none.odg", od::BuildGreetingsFile({}, false, false));
  auto render = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render-page", Dir / "g.odg", "--size", "64x48", "-o", Dir / "x.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Page 3 is a valid page number that this file lacks, so it exits with 1; page 0 lies outside 1
  // to 20 for any file and exits with 2.
  odtest::ExpectRefusals({
      {"page beyond the file's", render({"--page", "3"}), 1, Dir / "g.odg" + " has 2 pages; there is no page 3"},
      {"over a greetings file", render({"--page", "1", "--over", Dir / "g.odg"}), 1,
       Dir / "g.odg" + " is a greetings file, not a project file"},
      {"info on a project", {"info", "--greetings", Dir / "p.odp"}, 1, Dir / "p.odp" + " is a project file, not a greetings file"},
      {"info on zeros", {"info", "--greetings", Dir / "zeros"}, 1,
       Dir / "zeros" + " is not a greetings file: its page documents do not follow its head"},
      {"a page of a file without pages", {"render-page", Dir / "none.odg", "--page", "1", "--size", "64x48", "-o", "x.png"},
       1, Dir / "none.odg" + " has 0 pages; there is no page 1"},
      {"info on a short file", {"info", "--greetings", Dir / "short"}, 1, Dir / "short" + ": Read beyond end of file"},
      {"info on a missing file", {"info", "--greetings", Dir / "none"}, 1, Dir / "none" + ": File not found"},
      {"page 0", render({"--page", "0"}), 2, "--page 0 is not a page number; use a whole number from 1 to 20"},
      {"no page", render({}), 2, "missing --page N"},
      {"size 10", {"render-page", Dir / "g.odg", "--page", "1", "--size", "10", "-o", "x.png"}, 2,
       "--size 10 is not a size; use WxH, each side 1 to 16384"},
      {"two backgrounds", render({"--page", "1", "--key", "--background", "#000000"}), 2,
       "give one of --background, --over and --key"},
      {"background by name", render({"--page", "1", "--background", "black"}), 2, "`black` is not a colour; use #RRGGBB"},
  });
}
