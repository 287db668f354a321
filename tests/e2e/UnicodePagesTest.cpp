// Greeting pages in many languages, written with the tools people write them with (pandoc and
// LibreOffice), as odpack and the saver draw them: every character from a font that has it,
// right-to-left paragraphs on the right, a long Chinese paragraph wrapped inside the page's
// width, emoji in their own colours, and the full-screen run showing the page odpack renders.
#include "ImageFiles.h"
#include "ProjectFixture.h"
#include "TestSupport.h"
#include "XvfbSession.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace od;

namespace {

constexpr int W = 1280, H = 720;
constexpr uint32_t Key = 0x00FF00FF, Gold = 0x00FFD000, Shadow = 0;

struct TPage {
  const char* Name;
  std::string Text; // UTF-8, one paragraph
  bool OnTheRight;  // a right-to-left paragraph without an alignment of its own
  bool Emoji;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

const std::vector<TPage>& Pages() {
  static const std::vector<TPage> pages = {
      {"Greek", "Χρόνια πολλά και καλή χρονιά", false, false},
      {"Russian", "С Новым годом и Рождеством", false, false},
      {"Polish", "Wesołych Świąt, zażółć gęślą jaźń", false, false},
      {"Turkish", "Mutlu yıllar, İyi bayramlar", false, false},
      {"Hebrew", "שנה טובה ומתוקה", true, false},
      {"Arabic", "عيد ميلاد سعيد يا صديقي", true, false},
      {"Arabic and English", "عام سعيد Happy New Year 2027", true, false},
      {"Hindi", "नया साल मुबारक हो", false, false},
      {"Thai", "สวัสดีปีใหม่", false, false},
      {"Chinese", "新年快乐，万事如意", false, false},
      {"long Chinese", Repeat("愿新的一年里，湖水平静，山色明亮，朋友常在身边。", 6), false, false},
      {"Japanese", "明けましておめでとうございます", false, false},
      {"Korean", "새해 복 많이 받으세요", false, false},
      {"emoji", "🎄🎉🎂 Merry 😀", false, true},
  };
  return pages;
}

// What a page layer holds: its gold text, and the pixels of colours of their own (emoji).
struct TInk {
  int Gold = 0, Coloured = 0;
  int Left = W, Right = -1; // of the text and emoji, without the shadow
  std::vector<int> Rows;    // how much of it each row holds
};

TInk InkOf(const TBitmap& layer) {
  TInk ink;
  ink.Rows.assign(static_cast<std::size_t>(layer.Height()), 0);
  for (int y = 0; y < layer.Height(); ++y)
    for (int x = 0; x < layer.Width(); ++x) {
      const uint32_t p = layer.Pixel(x, y);
      if (p == Key || p == Shadow) continue;
      ++(p == Gold ? ink.Gold : ink.Coloured);
      ++ink.Rows[static_cast<std::size_t>(y)];
      ink.Left = std::min(ink.Left, x);
      ink.Right = std::max(ink.Right, x);
    }
  return ink;
}

// Runs of rows with ink, apart by more than the few empty rows an accent leaves above its
// letter: the lines drawn (a line is 48 rows apart from the next at this height, its ink
// about 38 high).
int LinesOf(const TInk& ink) {
  int lines = 0, empty = 1000;
  for (int n : ink.Rows) {
    if (n > 0 && empty > 5) ++lines;
    empty = n > 0 ? 0 : empty + 1;
  }
  return lines;
}

class UnicodePagesTest : public ::testing::Test {
protected:
  // A greetings file of the documents, one page each; odpack must have no warning for it (it
  // names every character no installed font has) but that the long Chinese paragraph, laid
  // out for a portrait screen, is taller than it.
  void MakeGreetings(const std::vector<std::string>& documents, const std::string& out) {
    std::vector<std::string> args{ODPACK_BIN, "greetings"};
    std::string expected;
    for (std::size_t i = 0; i < documents.size(); ++i) {
      args.insert(args.end(), {"--page", documents[i] + ",#FFD000,30"});
      if (std::string(Pages()[i].Name) == "long Chinese")
        expected += "odpack: warning: " + documents[i] + " (page " + std::to_string(i + 1) +
                    ") is taller than a portrait screen: its last lines are cut there\n";
    }
    args.insert(args.end(), {"-q", "-o", out});
    const auto r = odtest::RunProcess(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, expected);
  }

  TBitmap RenderKey(const std::string& greetings, int page, int width = W, int height = H) {
    const std::string png = Dir / ("page" + std::to_string(page) + ".png");
    const auto r = odtest::RunProcess(
        {ODPACK_BIN, "render-page", greetings, "--page", std::to_string(page), "--size",
         std::to_string(width) + "x" + std::to_string(height), "--key", "-q", "-o", png});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return LoadPNG(png);
  }

  // A saver of the greetings on a screen of width × height: once the page is fully shown
  // every gold pixel odpack renders for that screen is gold on it; returns how many pixels of
  // colours of their own (emoji) are as odpack renders them.
  int ExpectTheSaverShowsWhatOdpackRenders(const std::string& greetings, int width, int height) {
    odtest::WriteFile(Dir / "p.odp", BuildProjectFile(odtest::MovingWaterContent()));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60, 64, 67}, 240));
    if (greetings != Dir / "g.odg") odtest::WriteFile(Dir / "g.odg", odtest::ReadFile(greetings));
    auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Dir / "saver");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const TBitmap layer = RenderKey(Dir / "g.odg", 1, width, height);
    odtest::TXvfb x(width, height);
    const std::string temp = Dir / ("tmp" + std::to_string(++Runs));
    EXPECT_EQ(::mkdir(temp.c_str(), 0700), 0);
    odtest::TStartedProcesses started;
    const int pid = odtest::StartProcess({Dir / "saver", "/s"}, odtest::SaverEnv(x.Display(), temp),
                                         "/dev/null", Dir / "saver.err");
    started.Add(pid);
    // The page fades in after the opening hold and then stays: wait until every gold pixel of
    // the page is on the screen.
    TBitmap shot;
    auto goldShown = [&] {
      shot = x.Capture();
      if (shot.Width() != width || shot.Height() != height) return false;
      for (int y = 0; y < height; ++y)
        for (int xx = 0; xx < width; ++xx)
          if (layer.Pixel(xx, y) == Gold && shot.Pixel(xx, y) != Gold) return false;
      return true;
    };
    EXPECT_TRUE(odtest::WaitFor(goldShown, 60)) << odtest::ReadFile(Dir / "saver.err");
    int colouredSame = 0;
    for (int y = 0; y < height; ++y)
      for (int xx = 0; xx < width; ++xx) {
        const uint32_t p = layer.Pixel(xx, y);
        if (p != Key && p != Gold && p != Shadow) colouredSame += shot.Pixel(xx, y) == p;
      }
    x.XDoTool({"key", "space"});
    EXPECT_EQ(odtest::WaitProcess(pid, 20), 0);
    return colouredSame;
  }

  // Each page as the full-screen run draws it: text on the side its direction asks for, the
  // Chinese paragraph in lines inside the page's width, emoji in colour.
  void ExpectPages(const std::string& greetings, const std::string& tool) {
    for (std::size_t i = 0; i < Pages().size(); ++i) {
      const TPage& page = Pages()[i];
      SCOPED_TRACE(tool + ", " + page.Name);
      const TInk ink = InkOf(RenderKey(greetings, static_cast<int>(i + 1)));
      ASSERT_GT(ink.Gold, 300);
      if (page.OnTheRight) {
        EXPECT_GE(ink.Right, W - 50 - 12); // drawn at W - 50 - width: the last glyph ends there
        EXPECT_LE(ink.Right, W - 50);
      } else {
        EXPECT_GE(ink.Left, 50);
        EXPECT_LE(ink.Left, 50 + 12);
      }
      // The page's wrap width keeps its proportion to a page 300 rows high.
      EXPECT_LE(ink.Right - ink.Left, 377 * H / 300 + 12);
      if (std::string(page.Name) == "long Chinese") {
        EXPECT_GE(LinesOf(ink), 4);
      } else {
        EXPECT_EQ(LinesOf(ink), 1);
      }
      if (page.Emoji) {
        EXPECT_GT(ink.Coloured, 300) << "no emoji in their own colours";
      } else {
        EXPECT_EQ(ink.Coloured, 0);
      }
    }
  }

  odtest::TTempDir Dir;
  int Runs = 0; // savers started
};

} // namespace

TEST_F(UnicodePagesTest, PagesWrittenWithPandocShowEveryScript) {
  const std::string pandoc = odtest::FindProgram("pandoc");
  if (pandoc.empty()) GTEST_SKIP() << "pandoc is not installed (scripts/setup-deps installs it)";
  std::vector<std::string> documents;
  for (std::size_t i = 0; i < Pages().size(); ++i) {
    const std::string md = Dir / ("p" + std::to_string(i) + ".md"),
                      rtf = Dir / ("p" + std::to_string(i) + ".rtf");
    odtest::WriteFile(md, Pages()[i].Text + "\n");
    const auto r = odtest::RunProcess({pandoc, "-s", "-f", "markdown", "-o", rtf, md}, {}, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    documents.push_back(rtf);
  }
  MakeGreetings(documents, Dir / "g.odg");
  ExpectPages(Dir / "g.odg", "pandoc");
}

TEST_F(UnicodePagesTest, PagesWrittenWithLibreOfficeShowEveryScript) {
  const std::string soffice = odtest::FindProgram("soffice");
  if (soffice.empty())
    GTEST_SKIP()
        << "LibreOffice is not installed (scripts/setup-deps installs libreoffice-writer-nogui)";
  std::vector<std::string> args{soffice,        "-env:UserInstallation=file://" + Dir / "profile",
                                "--headless",   "--norestore",
                                "--convert-to", "rtf:Rich Text Format",
                                "--outdir",     Dir.Path()};
  std::vector<std::string> documents;
  for (std::size_t i = 0; i < Pages().size(); ++i) {
    const TPage& page = Pages()[i];
    const std::string html = Dir / ("p" + std::to_string(i) + ".html");
    // A right-to-left paragraph is marked as such, as its writer has it.
    odtest::WriteFile(
        html, std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>") +
                  (page.OnTheRight ? "<p dir=\"rtl\">" : "<p>") + page.Text +
                  "</p></body></html>\n");
    args.push_back(html);
    documents.push_back(Dir / ("p" + std::to_string(i) + ".rtf"));
  }
  const auto r = odtest::RunProcess(args, {{"HOME", Dir.Path()}}, 300);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  MakeGreetings(documents, Dir / "g.odg");
  ExpectPages(Dir / "g.odg", "LibreOffice");
}

// The saver shows a page of Arabic, Chinese and emoji as odpack renders it: while the page is
// fully shown its gold text covers the same pixels of the screen.
TEST_F(UnicodePagesTest, TheSaverShowsThePageOdpackRenders) {
  odtest::WriteFile(Dir / "page.txt", "عيد ميلاد سعيد\n新年快乐，万事如意 🎄\n");
  auto r = odtest::RunProcess({ODPACK_BIN, "greetings", "-q", "--text", Dir / "page.txt", "--color",
                               "#FFD000", "--seconds", "-1", "-o", Dir / "g.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const TInk expected = InkOf(RenderKey(Dir / "g.odg", 1));
  ASSERT_GT(expected.Gold, 1000);
  ASSERT_GT(expected.Coloured, 100);
  EXPECT_EQ(ExpectTheSaverShowsWhatOdpackRenders(Dir / "g.odg", W, H), expected.Coloured)
      << "the emoji differ from odpack's";
}

// On a portrait screen the saver lays a long paragraph and lines of tall glyphs out as
// odpack does for that screen: within the margins, and each line clear of the next.
TEST_F(UnicodePagesTest, APortraitScreenShowsThePageLaidOutForIt) {
  constexpr int Width = 600, Height = 1000;
  odtest::WriteFile(
      Dir / "long.rtf",
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\ql\\fs28 Every year the lake keeps the "
      "last light of the sun and the snow comes down to listen while we send you our warmest "
      "wishes\\par}");
  odtest::WriteFile(Dir / "tall.txt", "བཀྲ་ཤིས་བདེ་ལེགས།\nབཀྲ་ཤིས་བདེ་ལེགས།\n");
  auto r = odtest::RunProcess({ODPACK_BIN, "greetings", "-q", "--page-file", Dir / "long.rtf",
                               "--color", "#FFD000", "--seconds", "-1", "-o", Dir / "long.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = odtest::RunProcess({ODPACK_BIN, "greetings", "-q", "--text", Dir / "tall.txt", "--color",
                          "#FFD000", "--seconds", "-1", "-o", Dir / "tall.odg"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (const char* greetings : {"long.odg", "tall.odg"}) {
    SCOPED_TRACE(greetings);
    const TBitmap layer = RenderKey(Dir / greetings, 1, Width, Height);
    int left = Width, right = -1, top = Height;
    for (int y = 0; y < Height; ++y)
      for (int xx = 0; xx < Width; ++xx)
        if (layer.Pixel(xx, y) != Key) {
          left = std::min(left, xx);
          right = std::max(right, xx);
          top = std::min(top, y);
        }
    EXPECT_GE(left, 1);
    EXPECT_LE(right, Width - 2);
    EXPECT_GE(top, 1);
    ExpectTheSaverShowsWhatOdpackRenders(Dir / greetings, Width, Height);
  }
}
