/*
 * Builds greetings files with odpack from RTF and plain-text pages and checks them by the texts of
 * info, by the pixels of render-page and by reading the stored documents back. A fixture first
 * makes a two-page file in a temporary folder, which many of the tests then inspect or draw.
 * Refusals are tables of command lines with their exit code and message: 1 when a file is at
 * fault, 2 when the command line is. Warnings are different: the file is still made and the exit
 * code stays 0, so those tests compare the error output word for word.
 */
#include "AppendedPackage.h"
#include "Fonts.h"
#include "ImageFiles.h"
#include "OdpackTestSupport.h"
#include "RichText.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

using odtest::Odpack;

namespace {

// Both documents have balanced braces, text and a font that raises no warning, because the fixture
// expects an empty error output. Their lengths in bytes come back as Document= in the output of
// info.
const char* Doc =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\b\\fs28 Happy days\\par}";
const char* Wishes = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\ql\\fs24 Best wishes\\par}";

// Gives each test its own folder holding a.rtf, b.rtf and the finished g.odg, since GoogleTest
// creates a new fixture object per test. Tests may overwrite or add files there without disturbing
// one another.
class OdpackGreetingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteFile(Dir / "a.rtf", Doc);
    odtest::WriteFile(Dir / "b.rtf", Wishes);
    // The / binds tighter than the +, so the colour and seconds are appended to the finished path.
    // Page 1 sets both; page 2 sets neither and so shows the defaults, #FFFFFF and 20 seconds.
    auto r = Odpack({"greetings", "--loop", "--page", Dir / "a.rtf" + ",#FF8000,12", "--page",
                     Dir / "b.rtf", "-o", Dir / "g.odg"});
    // A fatal failure in SetUp keeps the test body from running, so no test works on a g.odg that
    // was not made.
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "wrote " + (Dir / "g.odg") + " (" +
                         std::to_string(odtest::FileSize(Dir / "g.odg")) +
                         " bytes, 2 pages, loop)\n");
    EXPECT_EQ(r.Err, "");
  }
  // Draws page 1 of g.odg at 320x240 and loads the picture; the extra arguments choose what lies
  // behind the page. Each call overwrites p.png, but the bitmap returned is separate from the
  // file. The checks are EXPECT because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  od::TBitmap RenderPage(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render-page", Dir / "g.odg", "--page", "1",          "--size",
                                  "320x240",     "-q",          "-o",     Dir / "p.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Odpack(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    return od::LoadPNG(Dir / "p.png");
  }
  odtest::TTempDir Dir;
};

// How many pixels of a picture have each of the given values; others count under "other".
std::map<std::string, int> Count(const od::TBitmap& b,
                                 const std::map<std::string, uint32_t>& values) {
  std::map<std::string, int> n;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // Stays "other" unless a value matches exactly, so blended edge pixels would be counted
      // there. If two names had the same value, the later one in alphabetical order would win.
      std::string name = "other";
      for (const auto& [k, v] : values)
        if (b.Pixel(x, y) == v) name = k;
      // A name that was not met has no entry; the callers read it with [], which adds it as 0, so
      // their map must not be const.
      ++n[name];
    }
  return n;
}

} // namespace

TEST_F(OdpackGreetingsTest, InfoShowsColoursAsTheyWereGiven) {
  auto r = Odpack({"info", "--greetings", Dir / "g.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Page 1 shows the colour and seconds given in SetUp, page 2 the defaults. Document= is the
  // length of the RTF source, not of the visible text, which follows in lines of its own after the
  // last page.
  EXPECT_EQ(r.Out, "pages: 2\nloop: 1\npulse: 0\n"
                   "page1: TextColor=#FF8000 DisplaySeconds=12 Document=" +
                       std::to_string(std::string(Doc).size()) +
                       "\npage2: TextColor=#FFFFFF DisplaySeconds=20 Document=" +
                       std::to_string(std::string(Wishes).size()) +
                       "\npage1-text: Happy days\npage2-text: Best wishes\n");
}

TEST_F(OdpackGreetingsTest, RenderPageDrawsOnBlackOnAColourOverTheSceneOrOnTheKey) {
  // Pixels are 0x00RRGGBB, so the blue here is the #102040 passed as --background below, and the
  // text colour is the #FF8000 of page 1.
  const uint32_t text = 0x00FF8000, key = 0x00FF00FF, blue = 0x00102040;
  // On black (the shadow cannot be told from it).
  auto n = Count(RenderPage({}), {{"text", text}, {"black", 0}});
  EXPECT_GT(n["text"], 100);
  // More than half of the 76800 pixels must be background, so a page that floods the picture fails
  // even when its colours are right.
  EXPECT_GT(n["black"], 320 * 240 / 2);
  // No pixel outside the listed values means that the letters have hard edges: a smoothed edge
  // would mix text and background into a further colour. The comparison by key colour further down
  // relies on this.
  EXPECT_EQ(n["other"], 0);
  // On a colour: the shadow shows.
  n = Count(RenderPage({"--background", "#102040"}),
            {{"text", text}, {"shadow", 0}, {"blue", blue}});
  EXPECT_GT(n["text"], 100);
  EXPECT_GT(n["shadow"], 20);
  EXPECT_GT(n["blue"], 320 * 240 / 2);
  EXPECT_EQ(n["other"], 0);
  // On the key colour: the page layer itself.
  n = Count(RenderPage({"--key"}), {{"text", text}, {"shadow", 0}, {"key", key}});
  EXPECT_GT(n["text"], 100);
  // A blend with the key colour would count here, and would leave a fringe around the letters
  // wherever the key is replaced by a scene.
  EXPECT_EQ(n["other"], 0);
  // Over the fitted scene: the scene where there is no page.
  odtest::WriteFile(Dir / "p.odp",
                    od::BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48),
                                                                odtest::HalfWaterMask(64, 48))));
  ASSERT_EQ(
      Odpack({"render", Dir / "p.odp", "--fit", "320x240", "-q", "-o", Dir / "scene.png"}).ExitCode,
      0);
  // The scene was rendered with --fit at the page's own size, 320x240, so the two pictures can be
  // compared pixel by pixel.
  const od::TBitmap scene = od::LoadPNG(Dir / "scene.png"),
                    over = RenderPage({"--over", Dir / "p.odp"});
  // Serves as the mask: where it has the key colour there is no page and the scene must show
  // through; elsewhere its own pixel, text or shadow, must appear unchanged.
  const od::TBitmap layer = RenderPage({"--key"});
  int same = 0, page = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      if (layer.Pixel(x, y) == key) {
        same += over.Pixel(x, y) == scene.Pixel(x, y);
      } else {
        page += over.Pixel(x, y) == layer.Pixel(x, y);
      }
    }
  // Each pixel is tested in exactly one of the two branches and adds 1 if it matches, so the sum
  // reaches 76800 only when not a single pixel differs.
  EXPECT_EQ(same + page, 320 * 240);
  // Without this an empty page would pass: the whole layer would be key colour and the scene alone
  // would make up the sum.
  EXPECT_GT(page, 100);
}

TEST_F(OdpackGreetingsTest, RefusesBadPagesAndSaysWhy) {
  odtest::WriteFile(Dir / "empty.rtf", "");
  odtest::WriteFile(Dir / "x, y.rtf", Doc);
  odtest::WriteFile(Dir / "plain.rtf", "Happy days, in plain text");
  // JPEG data under an .rtf name: the refusal must go by the content, and name the kind of file
  // that was found.
  odtest::WriteFile(Dir / "picture.rtf", od::EncodeJPEG(odtest::PatternPicture(8, 8), 80));
  // 21 pages is one more than the limit. The same document serves for all of them, so the number
  // is the one thing wrong with this command line.
  std::vector<std::string> tooMany{"greetings"};
  for (int i = 0; i < 21; ++i)
    tooMany.insert(tooMany.end(), {"--page", Dir / "a.rtf"});
  tooMany.insert(tooMany.end(), {"-o", Dir / "x.odg"});
  auto page = [&](const std::string& spec) {
    return std::vector<std::string>{"greetings", "--page", spec, "-o", Dir / "x.odg"};
  };
  // Each row has a name, the arguments, the exit code and the message. Documents that are empty,
  // missing or of another kind give 1; malformed colours, seconds and option orders give 2. "x,
  // y.rtf" exists, so its row checks that the message leads to --page-file instead of complaining
  // about a colour.
  odtest::ExpectRefusals({
      {"empty document", page(Dir / "empty.rtf"), 1,
       Dir / "empty.rtf" + ": the document is empty; a page needs an RTF document with text"},
      {"plain text", page(Dir / "plain.rtf"), 1,
       Dir / "plain.rtf" +
           " is not an RTF document (it does not start with {\\rtf); save it as RTF"},
      {"a picture", page(Dir / "picture.rtf"), 1,
       Dir / "picture.rtf" + " is a JPEG picture, not an RTF document"},
      {"missing document", page(Dir / "missing.rtf"), 1, Dir / "missing.rtf" + ": File not found"},
      {"a colour by name", page(Dir / "a.rtf,red"), 2, "`red` is not a colour; use #RRGGBB"},
      {"a short colour", page(Dir / "a.rtf,#FFF"), 2, "`#FFF` is not a colour; use #RRGGBB"},
      {"seconds not a number", page(Dir / "a.rtf,#FFFFFF,soon"), 2,
       "`soon` is not a number of seconds; use 0 to 2000000, or -1 for ever"},
      {"four parts", page(Dir / "a.rtf,#FFFFFF,3,4"), 2,
       "--page " + Dir / "a.rtf,#FFFFFF,3,4" +
           " has more than three parts; use DOC.rtf[,#RRGGBB[,SECONDS]], or --page-file FILE for a "
           "name with commas"},
      {"a name with commas as --page", page(Dir / "x, y.rtf"), 2,
       "--page " + Dir / "x, y.rtf" +
           " names a file whose name holds commas, which --page takes apart; give it as "
           "--page-file " +
           Dir / "x, y.rtf"},
      {"a colour after a short page",
       {"greetings", "--page", Dir / "a.rtf", "--color", "#FFFFFF", "-o", Dir / "x.odg"},
       2,
       "--color #FFFFFF follows no --page-file or --text; give it after the --page-file FILE or "
       "--text FILE of its page"},
      {"seconds before any page",
       {"greetings", "--seconds", "3", "--page-file", Dir / "a.rtf", "-o", Dir / "x.odg"},
       2,
       "--seconds 3 follows no --page-file or --text; give it after the --page-file FILE or --text "
       "FILE of its page"},
      {"a colour twice",
       {"greetings", "--page-file", Dir / "a.rtf", "--color", "#FFFFFF", "--color", "#000000", "-o",
        Dir / "x.odg"},
       2,
       "--color is given twice for page 1"},
      {"seconds of a page file not a number",
       {"greetings", "--page-file", Dir / "a.rtf", "--seconds", "soon", "-o", Dir / "x.odg"},
       2,
       "`soon` is not a number of seconds; use 0 to 2000000, or -1 for ever"},
      {"a colour of a page file by name",
       {"greetings", "--page-file", Dir / "a.rtf", "--color", "red", "-o", Dir / "x.odg"},
       2,
       "`red` is not a colour; use #RRGGBB"},
      {"21 pages", tooMany, 2, "at most 20 pages; 21 are given"},
      {"loop and pulse",
       {"greetings", "--loop", "--pulse", "--page", Dir / "a.rtf", "-o", Dir / "x.odg"},
       2,
       "--loop and --pulse exclude each other: --loop starts the pages again, --pulse keeps the "
       "last one pulsing"},
      {"no page",
       {"greetings", "-o", Dir / "x.odg"},
       2,
       "missing --page DOC.rtf[,#RRGGBB[,SECONDS]]"},
  });
  // All rows write to the same name, so one look at the end shows that none of the refused
  // commands left an output file behind.
  EXPECT_FALSE(odtest::Exists(Dir / "x.odg"));
}

// --page-file takes a name as it is, commas too; its --color and --seconds follow it, and the
// pages keep the order of the command line whichever form gives them.
TEST_F(OdpackGreetingsTest, PageFilesTakeAnyNameAndTheColourAndSecondsThatFollowThem) {
  const std::string commas = Dir / "happy, merry, 2025.rtf";
  odtest::WriteFile(commas, Doc);
  const std::string doc = std::to_string(std::string(Doc).size()),
                    wishes = std::to_string(std::string(Wishes).size());
  // Info is the block of page lines expected from info. In the last case the pages alternate
  // between both forms: the --color belongs to page 2 alone, and page 3, given by --page without a
  // colour, is back at #FFFFFF and 20 seconds.
  const struct {
    std::string Name;
    std::vector<std::string> Pages;
    std::string Info;
  } cases[] = {
      {"a name with commas",
       {"--page-file", commas},
       "page1: TextColor=#FFFFFF DisplaySeconds=20 Document=" + doc + "\n"},
      {"colour and seconds",
       {"--page-file", commas, "--color", "#FF8000", "--seconds", "7"},
       "page1: TextColor=#FF8000 DisplaySeconds=7 Document=" + doc + "\n"},
      {"seconds first",
       {"--page-file", commas, "--seconds", "-1", "--color", "#00FF00"},
       "page1: TextColor=#00FF00 DisplaySeconds=-1 Document=" + doc + "\n"},
      {"both forms in turn",
       {"--page", Dir / "b.rtf,#102030,5", "--page-file", commas, "--color", "#FF8000", "--page",
        Dir / "b.rtf", "--page-file", Dir / "a.rtf", "--seconds", "3"},
       "page1: TextColor=#102030 DisplaySeconds=5 Document=" + wishes +
           "\npage2: TextColor=#FF8000 DisplaySeconds=20 Document=" + doc +
           "\npage3: TextColor=#FFFFFF DisplaySeconds=20 Document=" + wishes +
           "\npage4: TextColor=#FFFFFF DisplaySeconds=3 Document=" + doc + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The -o stands before the pages here, while most other tests put it last; its place must not
    // matter to the options that belong to a page.
    std::vector<std::string> args{"greetings", "-q", "-o", Dir / "c.odg"};
    args.insert(args.end(), c.Pages.begin(), c.Pages.end());
    const auto r = Odpack(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string info = Odpack({"info", "--greetings", Dir / "c.odg"}).Out;
    const std::size_t from = info.find("page1: ");
    // Cuts out the text from "page1: " up to "page1-text: ", which drops the count, loop and pulse
    // lines before it and the page texts after it. The colon and blank keep the first search from
    // stopping at "page1-text".
    EXPECT_EQ(info.substr(from, info.find("page1-text: ") - from), c.Info);
  }
}

TEST_F(OdpackGreetingsTest, UnbalancedBracesAndPagesWithoutTextAreWarnings) {
  // Three braces open and two close, the two of the font table, so the outermost group is the one
  // left open.
  odtest::WriteFile(Dir / "open.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard Hello\\par");
  // The escaped \{ and \} are text and must not count as braces. The document proper ends with the
  // brace at byte 33, counted from 1, so the extra one is byte 34, as the warning says.
  odtest::WriteFile(Dir / "close.rtf", "{\\rtf1 Hello \\{not a brace\\}\\par}}");
  odtest::WriteFile(Dir / "blank.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard\\par}");
  auto r = Odpack({"greetings", "--pulse", "--page", Dir / "open.rtf", "--page", Dir / "close.rtf",
                   "--page", Dir / "blank.rtf", "-o", Dir / "w.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The whole error output is compared, so the warnings must come in the order of the pages, one
  // for each.
  EXPECT_EQ(r.Err,
            "odpack: warning: " + (Dir / "open.rtf") +
                ": 1 brace is never closed; the page is made all the same\n"
                "odpack: warning: " +
                (Dir / "close.rtf") +
                ": a closing brace at byte 34 has no opening brace; the page is made all the same\n"
                "odpack: warning: " +
                (Dir / "blank.rtf") + " has no text; its page shows nothing\n");
  EXPECT_NE(r.Out.find(", 3 pages, pulse)\n"), std::string::npos) << r.Out;
  EXPECT_EQ(Odpack({"info", "--greetings", Dir / "w.odg"})
                .Out.rfind("pages: 3\nloop: 0\npulse: 1\npage1: ", 0),
            0u);
}

TEST_F(OdpackGreetingsTest, RenderPageAndInfoRefuseWhatTheFileDoesNotHold) {
  odtest::WriteFile(Dir / "p.odp",
                    od::BuildProjectFile(odtest::ProjectContent(odtest::PatternPicture(64, 48),
                                                                odtest::HalfWaterMask(64, 48))));
  // 40 zero bytes end before the head is read, which gives the error about the end of the file.
  // The 400 of the next line are enough to read a head, and then fail because the documents do not
  // follow it.
  odtest::WriteFile(Dir / "short", std::string(40, '\0'));
  odtest::WriteFile(Dir / "zeros", std::string(400, '\0'));
  // Built with the library because odpack greetings refuses to make a file without pages, as the
  // refusals above show.
  odtest::WriteFile(Dir / "none.odg", od::BuildGreetingsFile({}, false, false));
  // Leaves --page to the caller, so that a case can give a bad number or none at all.
  auto render = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"render-page", Dir / "g.odg", "--size",
                                  "64x48",       "-o",          Dir / "x.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Page 3 is a valid number that this file happens not to have, so it gives 1; page 0 can be no
  // page of any file and gives 2.
  odtest::ExpectRefusals({
      {"page beyond the file's", render({"--page", "3"}), 1,
       Dir / "g.odg" + " has 2 pages; there is no page 3"},
      {"over a greetings file", render({"--page", "1", "--over", Dir / "g.odg"}), 1,
       Dir / "g.odg" + " is a greetings file, not a project file"},
      {"info on a project",
       {"info", "--greetings", Dir / "p.odp"},
       1,
       Dir / "p.odp" + " is a project file, not a greetings file"},
      {"info on zeros",
       {"info", "--greetings", Dir / "zeros"},
       1,
       Dir / "zeros" + " is not a greetings file: its page documents do not follow its head"},
      {"a page of a file without pages",
       {"render-page", Dir / "none.odg", "--page", "1", "--size", "64x48", "-o", "x.png"},
       1,
       Dir / "none.odg" + " has 0 pages; there is no page 1"},
      {"info on a short file",
       {"info", "--greetings", Dir / "short"},
       1,
       Dir / "short" + ": Read beyond end of file"},
      {"info on a missing file",
       {"info", "--greetings", Dir / "none"},
       1,
       Dir / "none" + ": File not found"},
      {"page 0", render({"--page", "0"}), 2,
       "--page 0 is not a page number; use a whole number from 1 to 20"},
      {"no page", render({}), 2, "missing --page N"},
      {"size 10",
       {"render-page", Dir / "g.odg", "--page", "1", "--size", "10", "-o", "x.png"},
       2,
       "--size 10 is not a size; use WxH, each side 1 to 16384"},
      {"two backgrounds", render({"--page", "1", "--key", "--background", "#000000"}), 2,
       "give one of --background, --over and --key"},
      {"background by name", render({"--page", "1", "--background", "black"}), 2,
       "`black` is not a colour; use #RRGGBB"},
  });
}

// A page from UTF-8 plain text: each line a centred paragraph in the --font and --size that
// follow it, read back by the saver's own reader as the very same characters.
TEST_F(OdpackGreetingsTest, TextPagesHoldTheirLinesCentredInAnyScript) {
  // Each line has its own difficulty: a Windows line end, an empty line, braces and a backslash
  // that RTF would take as markup, a tab, an emoji beyond 16 bits, and a last line without a line
  // end.
  const std::string text = "\xEF\xBB\xBF" // a byte-order mark, skipped
                           "Καλά Χριστούγεννα\r\n"
                           "\n"
                           "С Новым годом {и} \\ всё\tвместе\n"
                           "新年快乐 \xF0\x9F\x8E\x84\n"
                           "Feliz año";
  odtest::WriteFile(Dir / "wishes.txt", text);
  auto r =
      Odpack({"greetings", "-q", "--text", Dir / "wishes.txt", "--font", "DejaVu Serif", "--size",
              "10.5", "--color", "#FFD000", "--page", Dir / "a.rtf", "-o", Dir / "t.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // Entry 0 is page 1: package entries count from 0, pages from 1. Reading it with the library
  // shows what was stored, independent of drawing.
  const std::vector<od::TRichTextLine> lines =
      od::ReadRichText(od::ReadPackageEntry(Dir / "t.odg", 0), 100000);
  // Neither the byte-order mark nor the carriage return may remain, and the empty line must
  // survive as an empty paragraph, which makes five lines.
  const std::vector<std::u32string> expected = {U"Καλά Χριστούγεννα", U"",
                                                U"С Новым годом {и} \\ всё\tвместе",
                                                U"新年快乐 \U0001F384", U"Feliz año"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Text, expected[i]) << i;
    EXPECT_EQ(lines[i].Alignment, od::TAlignment::Center) << i;
    EXPECT_EQ(lines[i].FontName, "DejaVu Serif") << i;
    // RTF gives font sizes in half points, so 10.5 is stored exactly, as 21, and converts to the
    // same pixel height as the number itself.
    EXPECT_EQ(lines[i].Height, od::PointsToPixels(10.5)) << i;
  }
  const std::string info = Odpack({"info", "--greetings", Dir / "t.odg"}).Out;
  EXPECT_NE(info.find("page1: TextColor=#FFD000 DisplaySeconds=20 "), std::string::npos) << info;
  // page2-text follows directly after the first line of page 1, so info shows one line of a page's
  // text, not all five.
  EXPECT_NE(info.find("page1-text: Καλά Χριστούγεννα\npage2-text: Happy days\n"), std::string::npos)
      << info;

  // Without --font and --size: Arial at 20 points.
  odtest::WriteFile(Dir / "plain.txt", "Hello\n");
  ASSERT_EQ(Odpack({"greetings", "-q", "--text", Dir / "plain.txt", "-o", Dir / "d.odg"}).ExitCode,
            0);
  const auto plain = od::ReadRichText(od::ReadPackageEntry(Dir / "d.odg", 0));
  // The line end after "Hello" closes the line and does not start an empty second one.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].FontName, "Arial");
  EXPECT_EQ(plain[0].Height, od::PointsToPixels(20));
}

TEST_F(OdpackGreetingsTest, TextPagesRefuseWhatIsNotPlainUtf8Text) {
  // The bell is on the second line so that the line number in the message is tested too. The blank
  // after \x07 also ends the hex escape, which would otherwise take in a following b.
  odtest::WriteFile(Dir / "bell.txt", "ring\nthe \x07 bell\n");
  // In UTF-8, E9 announces a character of three bytes, but a newline follows instead of a
  // continuation byte, so the text cannot be read as UTF-8.
  odtest::WriteFile(Dir / "latin1.txt", "caf\xE9\n");
  odtest::WriteFile(Dir / "ok.txt", "fine\n");
  odtest::WriteFile(Dir / "empty.txt", "");
  // Puts the extra options between a good --text page and the -o, where --font and --size apply to
  // that page, so the option is the only thing at fault.
  auto text = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"greetings", "--text", Dir / "ok.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", Dir / "x.odg"});
    return args;
  };
  // A semicolon ends a name in RTF's font table, so "Arial;x" would break the table of the page.
  // 12.3 is refused rather than rounded, because sizes go in half points.
  odtest::ExpectRefusals({
      {"a control character",
       {"greetings", "--text", Dir / "bell.txt", "-o", Dir / "x.odg"},
       1,
       Dir / "bell.txt" + ": line 2 holds a control character (U+0007); a text page takes "
                          "printable text and tabs"},
      {"not UTF-8",
       {"greetings", "--text", Dir / "latin1.txt", "-o", Dir / "x.odg"},
       1,
       Dir / "latin1.txt" +
           " is not UTF-8 text: line 1 holds a byte that starts no character; save it as UTF-8"},
      {"missing",
       {"greetings", "--text", Dir / "missing.txt", "-o", Dir / "x.odg"},
       1,
       Dir / "missing.txt" + ": File not found"},
      {"a size of nothing", text({"--size", "0"}), 2,
       "`0` is not a font size; use points from 1 to 1638, in halves at most (12, 10.5)"},
      {"a size in thirds", text({"--size", "12.3"}), 2,
       "`12.3` is not a font size; use points from 1 to 1638, in halves at most (12, 10.5)"},
      {"a font name that ends the table", text({"--font", "Arial;x"}), 2,
       "--font `Arial;x` holds a character a font's name cannot have in a page (; { } \\ or a "
       "control character)"},
      {"a font twice", text({"--font", "Arial", "--font", "Serif"}), 2,
       "--font is given twice for page 1"},
      {"a font after an RTF page",
       {"greetings", "--page-file", Dir / "a.rtf", "--font", "Arial", "-o", Dir / "x.odg"},
       2,
       "--font Arial follows no --text; give it after the --text FILE of its page"},
  });
  EXPECT_FALSE(odtest::Exists(Dir / "x.odg"));
  // An empty text file makes a page that shows nothing, said as for an RTF page.
  auto r = Odpack({"greetings", "--text", Dir / "empty.txt", "-o", Dir / "e.odg"});
  // An empty text file is accepted with a warning, unlike an empty .rtf, which is refused because
  // it is not an RTF document at all.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "odpack: warning: " + (Dir / "empty.txt") + " has no text; its page shows nothing\n");
}

// Characters no installed font has are named per page; characters some font has are not,
// whatever font the page names.
TEST_F(OdpackGreetingsTest, CharactersNoInstalledFontHasAreNamedWithTheirPage) {
  // These scripts and the emoji are beyond what the default font, Arial, is expected to hold; no
  // warning may come as long as some installed font has them. The test therefore needs fonts for
  // Chinese, Hebrew, Devanagari and emoji on the machine.
  odtest::WriteFile(Dir / "covered.txt", "Arial with 新年快乐, שנה טובה, नया साल and 🎄\n");
  // Private-use characters of the last plane: no font of this system carries them.
  odtest::WriteFile(Dir / "boxes.txt",
                    "one \xF4\x8F\xBF\xBD and \xF4\x8F\xBF\xBC, \xF4\x8F\xBF\xBD again\n");
  auto r = Odpack({"greetings", "--text", Dir / "covered.txt", "--text", Dir / "boxes.txt", "-o",
                   Dir / "u.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // U+10FFFD occurs twice and comes first in the text, yet the warning counts 2 characters and
  // lists them once each in ascending order. Page 1 must not be mentioned.
  EXPECT_EQ(r.Err, "odpack: warning: " + (Dir / "boxes.txt") +
                       " (page 2) holds 2 characters that no installed font has: U+10FFFC, "
                       "U+10FFFD; they show as boxes\n");
}

// What a page does not show as written is named, page by page, by odpack greetings and by
// info --greetings, and the pages are made all the same.
TEST_F(OdpackGreetingsTest, WhatAPageDoesNotShowIsNamed) {
  struct TCase {
    const char* Name;
    std::string Document;
    std::vector<std::string> Warnings; // after "odpack: warning: FILE (page N)"
  };
  std::string tall = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 WenQuanYi Micro Hei;}}";
  for (int i = 0; i < 9; ++i) // 明けましておめでとうございます
    tall += "\\pard\\fs40 \\u26126?\\u12369?\\u12414?\\u12375?\\u12390?\\u12362?\\u12417?\\u12391?"
            "\\u12392?\\u12358?\\u12372?\\u12374?\\u12356?\\u12414?\\u12377?\\par";
  // Three \pict groups count as 2 pictures, since \shppict and \nonshppict hold two forms of the
  // same one. In the font case three fonts are used but just Comic Sanz may be named. The 300
  // nested groups exceed the limit of 256 and give one warning, not one per level. The last row
  // expects no warning, which guards against false alarms.
  const TCase cases[] = {
      {"a table",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\trowd\\cellx2000\\cellx4000\\pard\\intbl "
       "Oma\\cell Opa\\cell\\row\\pard Ende der Seite\\par}",
       {" holds a table: it shows as text, each row a line with its cells apart"}},
      {"pictures",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Seen{\\pict\\pngblip 00}"
       "{\\*\\shppict{\\pict 01}}{\\nonshppict{\\pict 01}}\\par}",
       {": 2 pictures are not shown; a page shows its text only"}},
      {"a font that is not installed",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Comic Sanz;}{\\f1 Arial CYR;}{\\f2 Tahoma;}}"
       "\\pard\\f0 Hi\\par\\f1 \\'cc\\par\\f2 Hi\\par}",
       {": the font Comic Sanz is not installed; DejaVu Sans draws it instead"}},
      {"a character set with no code page",
       "{\\rtf1\\ansi\\ansicpg1200\\deff0{\\fonttbl{\\f0\\fcharset83 Arial;}}\\pard Hi\\par}",
       {": a font of character set 83 (\\fcharset83) has no code page here, so its bytes may "
        "show as other letters",
        ": code page 1200 is not known here, so its bytes may show as other letters"}},
      {"a page taller than the screens",
       tall + "}",
       {" is taller than a 16:9, a 4:3 and a portrait screen: its last lines are cut there"}},
      {"a long page that fits a wide screen only",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\fs28 Every year the lake keeps the "
       "last light of the sun and the snow comes down to listen while we send you our warmest "
       "wishes for a calm and bright new year\\par one\\par two\\par three\\par four\\par "
       "five\\par "
       "six\\par}",
       {" is taller than a portrait screen: its last lines are cut there"}},
      {"groups nested too deep",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard " + std::string(300, '{') + "Deep" +
           std::string(300, '}') + "\\par}",
       {" nests groups deeper than 256 levels; the deeper ones read as part of the group they "
        "are in"}},
      {"letters of size 0",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\fs0 Hidden\\par}",
       {" draws nothing visible on a 1920 x 1080 screen"}},
      {"a page that shows as written", Doc, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    odtest::WriteFile(Dir / "page.rtf", c.Document);
    // The flawless a.rtf goes first, so that the document under test is page 2 and a wrong page
    // number in a warning would show.
    auto r = Odpack({"greetings", "--page", Dir / "a.rtf", "--page", Dir / "page.rtf", "-q", "-o",
                     Dir / "w.odg"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::string expected, fromInfo;
    // The same warnings are expected twice under different names: greetings names the source
    // document, while info names the finished file it reads.
    for (const std::string& w : c.Warnings) {
      expected += "odpack: warning: " + (Dir / "page.rtf") + " (page 2)" + w + "\n";
      fromInfo += "odpack: warning: " + (Dir / "w.odg") + " (page 2)" + w + "\n";
    }
    EXPECT_EQ(r.Err, expected);
    r = Odpack({"info", "--greetings", Dir / "w.odg"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, fromInfo);
    EXPECT_NE(r.Out.find("pages: 2\n"), std::string::npos);
  }
}

// A page of 15 MB of open groups: read in bounded memory, with one warning, by the tool (the
// saver reads pages by the same reader).
TEST_F(OdpackGreetingsTest, APageOfOpenGroupsIsReadInLittleMemory) {
  std::string page = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Hello ";
  // Fills up with opening braces to 15728640 bytes and keeps the start of the document, so the
  // page has millions of groups and closes none of them.
  page.resize(15u << 20, '{');
  odtest::WriteFile(Dir / "braces.rtf", page);
  // Started by hand instead of through Odpack, because the test needs the process id to ask for
  // the memory use of this one child. Its output goes to files, which are read after it has ended.
  const int pid = odtest::StartProcess(
      {ODPACK_BIN, "greetings", "--page", Dir / "braces.rtf", "-o", Dir / "w.odg"}, {},
      Dir / "out.txt", Dir / "err.txt");
  int status = 0;
  rusage usage{};
  // wait4 collects the child and fills in its resource usage in one step, so nothing else may wait
  // for this process first.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const std::string err = odtest::ReadFile(Dir / "err.txt");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes.
  const long megabytes = usage.ru_maxrss / 1024;
  std::printf("odpack greetings of 15 MB of '{': peak memory %ld MB\n", megabytes);
  RecordProperty("peak MB", std::to_string(megabytes));
  // What the sanitisers keep comes on top (unbounded nesting took 1.4 GB without them):
  // AddressSanitizer's shadow and quarantine about doubles it; ThreadSanitizer's shadow is
  // several times the memory, so there the bound is not checked.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(megabytes, 400);
#elif !defined(__SANITIZE_THREAD__)
  EXPECT_LT(megabytes, 100);
#endif
  const std::string deep = "nests groups deeper than 256 levels";
  EXPECT_NE(err.find(deep), std::string::npos) << err;
  // The first and the last place are the same when the text occurs once. They would also be equal
  // if it were missing, which the check before this one rules out.
  EXPECT_EQ(err.find(deep), err.rfind(deep)) << "said more than once: " << err;
}

// A text page's language: its lines read with it, and its letters take its forms.
TEST_F(OdpackGreetingsTest, TextPagesTakeTheirLanguage) {
  odtest::WriteFile(Dir / "sr.txt", "Срећна Нова година, бгдпт\n");
  // Both pages have the same text and font and differ in --lang alone, so any difference between
  // them comes from the language.
  auto r = Odpack({"greetings", "--text", Dir / "sr.txt", "--font", "DejaVu Serif", "--lang",
                   "sr-Cyrl", "--text", Dir / "sr.txt", "--font", "DejaVu Serif", "--lang", "ru",
                   "-q", "-o", Dir / "l.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const auto serbian = od::ReadRichText(od::ReadPackageEntry(Dir / "l.odg", 0));
  // The loop below would pass without a single check if the page had no lines.
  ASSERT_FALSE(serbian.empty());
  for (const od::TRichTextLine& line : serbian) {
    // Compares the characters of two C strings; EXPECT_EQ would compare their addresses.
    EXPECT_STREQ(line.Language, "sr-Cyrl");
    EXPECT_EQ(line.FontName, "DejaVu Serif");
  }
  EXPECT_STREQ(od::ReadRichText(od::ReadPackageEntry(Dir / "l.odg", 1))[0].Language, "ru");
  // DejaVu Serif draws five of these letters otherwise for Serbian.
  std::string pictures[2];
  for (int page = 1; page <= 2; ++page) {
    r = Odpack({"render-page", Dir / "l.odg", "--page", std::to_string(page), "--size", "640x360",
                "-q", "-o", Dir / "l.ppm"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    pictures[page - 1] = odtest::ReadFile(Dir / "l.ppm");
  }
  // Size, colours, text and font are the same for both pictures, so equal bytes would mean that
  // the language did not reach the choice of letter forms.
  EXPECT_NE(pictures[0], pictures[1]);

  // One tag is unknown, the other is valid but follows an RTF page. Such a page cannot take
  // --lang, so the message points to --text.
  odtest::ExpectRefusals(
      {{"an unknown language",
        {"greetings", "--text", Dir / "sr.txt", "--lang", "xx-Q", "-o", Dir / "x.odg"},
        2,
        "--lang `xx-Q` is not a language odpack knows; give a tag such as de, he, ja, zh-CN or "
        "sr-Cyrl"},
       {"a language of no text page",
        {"greetings", "--page", Dir / "a.rtf", "--lang", "de", "-o", Dir / "x.odg"},
        2,
        "--lang de follows no --text; give it after the --text FILE of its page"}});
}
