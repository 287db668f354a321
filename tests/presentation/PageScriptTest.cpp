#include "PageScript.h"
#include "Fonts.h"
#include "GreetingPages.h"
#include "System.h"
#include "TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace od;

namespace {

uint32_t FakeNow = 0;
uint32_t FakeTicks() {
  return FakeNow;
}

const char* Doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\fs18 Hello\\par}";

// A page script over a greeting pages file, driven by a fake clock in frames of 10 ms.
class PageScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    FakeNow = 1000000;
    SetTickSource(FakeTicks);
  }
  void TearDown() override { SetTickSource(nullptr); }

  void Build(const std::vector<TGreetingPage>& pages, bool loop, bool pulse) {
    odtest::WriteFile(Temp.Dir() / "g", BuildGreetingsFile(pages, loop, pulse));
    Script.BuildPageScript(Temp.Dir() / "g");
    Script.Start();
  }
  // Runs frames until ms milliseconds have passed since the start of the run.
  void RunTo(uint32_t ms) {
    while (FakeNow - 1000000 < ms) {
      FakeNow += 10;
      Script.StepPageScript();
    }
  }

  odtest::TScratchTemp Temp;
  TGreetingPages Greeting;
  TSparsePicture Layer{160, 120, PageKeyColor};
  TPageScript Script{Greeting, Layer};
};

} // namespace

TEST_F(PageScriptTest, FivePagesLoopInAnEightySecondCycle) {
  std::vector<TGreetingPage> pages(5, TGreetingPage{0x0000FFFF, 10, Doc});
  Build(pages, true, false);
  EXPECT_EQ(Script.StepCount(), 1 + 5 * 4 + 1);
  RunTo(4900);
  EXPECT_EQ(Script.PageNumber(), 0);
  EXPECT_EQ(Script.Level(), 0);
  RunTo(5100);
  EXPECT_EQ(Script.PageNumber(), 1);
  RunTo(6520);
  EXPECT_NEAR(Script.Level(), 50, 2);
  RunTo(8200);
  EXPECT_EQ(Script.Level(), 100);
  RunTo(17900);
  EXPECT_EQ(Script.Level(), 100);
  RunTo(19030); // the hold began at about 8010: one frame per passed entry
  EXPECT_NEAR(Script.Level(), 50, 3);
  RunTo(20200);
  EXPECT_EQ(Script.PageNumber(), 2);
  RunTo(79000);
  EXPECT_EQ(Script.PageNumber(), 5);
  RunTo(80300);
  EXPECT_EQ(Script.PageNumber(), 0); // restarted: the opening hold shows the scene alone
  EXPECT_EQ(Script.Level(), 0);
  RunTo(85300);
  EXPECT_EQ(Script.PageNumber(), 1);
}

TEST_F(PageScriptTest, LastPageIsHeldOrPulses) {
  Build({TGreetingPage{0x00FFFFFF, 2, Doc}}, false, false);
  RunTo(60000);
  EXPECT_EQ(Script.PageNumber(), 1);
  EXPECT_EQ(Script.Level(), 100);
  EXPECT_EQ(Script.CurrentStep().Operation, TStepOperation::Hold);
  EXPECT_EQ(Script.CurrentStep().Value, -1);
}

TEST_F(PageScriptTest, PulseStartsDownwardsAndSwingsEvery1500ms) {
  Build({TGreetingPage{0x00FFFFFF, 1, Doc}}, false, true);
  RunTo(5000 + 3000 + 1000 + 40); // opening hold, fade in, one second shown
  ASSERT_EQ(Script.CurrentStep().Operation, TStepOperation::Pulse);
  const uint32_t start = FakeNow - 1000000;
  RunTo(start + 750);
  EXPECT_NEAR(Script.Level(), 50, 2);
  RunTo(start + 1490);
  EXPECT_LE(Script.Level(), 2);
  RunTo(start + 1500 + 750);
  EXPECT_NEAR(Script.Level(), 50, 3);
  RunTo(start + 3000 + 100);
  EXPECT_GE(Script.Level(), 90);
}

TEST_F(PageScriptTest, DisplaySecondsMinusOneHoldsAndZeroPassesInAFrame) {
  Build({TGreetingPage{0x00FFFFFF, -1, Doc}, TGreetingPage{0x00FFFFFF, 5, Doc}}, true, false);
  RunTo(120000);
  EXPECT_EQ(Script.PageNumber(), 1);
  EXPECT_EQ(Script.Level(), 100);

  TGreetingPages other;
  TPageScript zero(other, Layer);
  odtest::WriteFile(Temp.Dir() / "z",
                    BuildGreetingsFile({TGreetingPage{0x00FFFFFF, 0, Doc}}, false, false));
  zero.BuildPageScript(Temp.Dir() / "z");
  zero.Start(4); // the hold of 0 seconds
  zero.StepPageScript();
  EXPECT_EQ(zero.StepIndex(), 5);
}

TEST_F(PageScriptTest, FadeInLevelsRoundHalvesToEven) {
  Script.Append(TStepOperation::FadeIn, 3);
  Script.Start();
  for (auto [ms, level] : {std::pair{15, 0}, std::pair{30, 2}, std::pair{1455, 50}}) {
    FakeNow += ms;
    Script.StepPageScript();
    EXPECT_EQ(Script.Level(), level) << "after " << ms;
  }
  EXPECT_EQ(Script.Phase(), 1500);
}

TEST(RenderPage, PlacesLinesWithShadowsOnAScreenOf600Rows) {
  TBitmap layer(800, 600);
  const uint32_t yellow = 0x00FFFF00;
  std::vector<TRichTextLine> doc = {{U"Hello", "Arial", 0, 12, TAlignment::Left},
                                    {U"Hello", "Arial", 0, 12, TAlignment::Left},
                                    {U"Middle", "Arial", 0, 12, TAlignment::Center},
                                    {U"Edge", "Arial", 0, 12, TAlignment::Right},
                                    {U"Gone", "Arial", 0, 12, static_cast<TAlignment>(7)}};
  RenderPage(layer, doc, RGB(255, 255, 0));

  // Ink of colour c in rows [y0, y1): leftmost, rightmost column and the rows themselves.
  auto ink = [&](uint32_t c, int y0, int y1) {
    int left = 10000, right = -1;
    std::vector<std::pair<int, int>> px;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 800; ++x)
        if (layer.Pixel(x, y) == c) {
          left = std::min(left, x);
          right = std::max(right, x);
          px.push_back({x, y});
        }
    return std::make_tuple(left, right, px);
  };
  TFont font{"Arial", 0, 24}; // 12 * 600 / 300
  auto [l1, r1, p1] = ink(yellow, 10, 40);
  auto [sl1, sr1, s1] = ink(0x00000000, 10, 41);
  ASSERT_FALSE(p1.empty());
  EXPECT_GE(l1, 50);
  EXPECT_LE(l1, 53);
  EXPECT_EQ(sl1, l1 + 1); // the shadow lies one pixel right and below
  EXPECT_EQ(r1 - l1 + 1 <= TextWidth(font, "Hello"), true);
  // The second line is the first one 30 rows lower (Round(24 * 1.25)).
  auto [l2, r2, p2] = ink(yellow, 40, 70);
  ASSERT_EQ(p2.size(), p1.size());
  for (std::size_t i = 0; i < p1.size(); ++i)
    EXPECT_EQ(p2[i], std::make_pair(p1[i].first, p1[i].second + 30));
  auto [lc, rc, pc] = ink(yellow, 70, 100);
  EXPECT_NEAR((lc + rc) / 2.0, 400, 3);
  auto [lr, rr, pr] = ink(yellow, 100, 130);
  EXPECT_LE(rr, 750);
  EXPECT_GE(rr, 745);
  auto [lg, rg, pg] = ink(yellow, 130, 600);
  EXPECT_TRUE(pg.empty()); // an unknown alignment draws nothing
  // Nothing but key colour, shadow and text.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      uint32_t p = layer.Pixel(x, y);
      ASSERT_TRUE(p == PageKeyColor || p == yellow || p == 0) << x << "," << y;
    }

  RenderPage(layer, {}, RGB(255, 255, 0));
  auto [le, re, pe] = ink(yellow, 0, 600);
  EXPECT_TRUE(pe.empty());
  EXPECT_EQ(layer.Pixel(400, 300), PageKeyColor);
}

// The run draws its pages on a sparse layer: the same pixels as on a plain one, and memory
// only for the bands of rows that hold ink (shadows, marks, fallback faces, colour emoji,
// underlines, lines cut by the edges of the picture).
TEST(RenderPage, ASparseLayerHoldsThePlainPixelsAndOnlyTheBandsWithInk) {
  struct Case {
    const char* Name;
    int Width, Height;
    std::vector<TRichTextLine> Document;
  };
  const std::vector<Case> cases = {
      {"western lines and styles",
       800,
       600,
       {{U"Hello there", "Arial", 0, 12, TAlignment::Left},
        {U"Bold italic", "Arial", fsBold | fsItalic, 14, TAlignment::Center},
        {U"Under and struck", "Times New Roman", fsUnderline | fsStrikeOut, 10, TAlignment::Right},
        {U"", "Arial", 0, 30, TAlignment::Left},
        {U"Far down", "Arial", 0, 12, TAlignment::Left}}},
      {"scripts, marks and emoji",
       800,
       600,
       {{U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645", "Arial", 0, 16, TAlignment::Right,
         true},
        {U"A\u0301\u0302\u0303 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "Arial", 0, 16,
         TAlignment::Left},
        {U"\u4F60\u597D \u3053\u3093\u306B\u3061\u306F \U0001F389\U0001F382", "Arial", 0, 20,
         TAlignment::Center}}},
      {"lines past the edges",
       640,
       360,
       {{U"Wide wide wide wide wide wide wide wide wide", "Arial", 0, 40, TAlignment::Right},
        {U"Tall", "Arial", 0, 200, TAlignment::Left}}},
      {"a page of nothing", 640, 360, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap plain(c.Width, c.Height);
    // A layer of another background takes the key colour; one that showed a page that
    // filled it (tall lines from top to bottom) keeps only the bands the new page writes.
    TSparsePicture sparse(c.Width, c.Height, 0x00123456);
    RenderPage(
        sparse,
        std::vector<TRichTextLine>(12, TRichTextLine{U"Full", "Arial", 0, 30, TAlignment::Left}),
        RGB(255, 0, 0));
    EXPECT_EQ(sparse.Background(), PageKeyColor);
    EXPECT_GT(sparse.BytesHeld(), std::size_t(c.Width) * c.Height * 3);
    RenderPage(plain, c.Document, RGB(255, 255, 255));
    RenderPage(sparse, c.Document, RGB(255, 255, 255));
    ASSERT_TRUE(sparse.ToBitmap() == plain);
    std::size_t inkBytes = 0;
    for (int top = 0; top < c.Height; top += TSparsePicture::BandRows) {
      const int rows = std::min(TSparsePicture::BandRows, c.Height - top);
      bool ink = false;
      for (int y = top; y < top + rows && !ink; ++y)
        for (int x = 0; x < c.Width && !ink; ++x)
          ink = plain.Pixel(x, y) != PageKeyColor;
      if (ink) inkBytes += static_cast<std::size_t>(rows) * c.Width * sizeof(uint32_t);
    }
    EXPECT_EQ(sparse.BytesHeld(), inkBytes);
    EXPECT_EQ(inkBytes == 0, c.Document.empty());
    // The spans found on the sparse layer are those of the plain one.
    std::vector<TColumnSpan> spans;
    FindPageSpans(sparse, spans);
    for (int y = 0; y < c.Height; ++y) {
      int start = 0, end = c.Width;
      while (start < end && plain.Pixel(start, y) == PageKeyColor)
        ++start;
      while (end > start && plain.Pixel(end - 1, y) == PageKeyColor)
        --end;
      const TColumnSpan span = spans[static_cast<std::size_t>(y)];
      ASSERT_EQ(span.Empty(), start == end) << "row " << y;
      if (!span.Empty()) {
        ASSERT_EQ(std::make_pair(span.Start, span.End), std::make_pair(start, end)) << "row " << y;
      }
    }
  }
}

// A document of huge lines goes far below the picture: positions never wrap around into it,
// and lines off the picture cost nothing.
TEST(RenderPage, LinesFarBelowThePictureAreSkippedAndNeverWrapAround) {
  TBitmap layer(64, 48);
  std::vector<TRichTextLine> doc(
      600000, TRichTextLine{U"M", "Arial", 0, PointsToPixels(1638), TAlignment::Left});
  doc[0].Text = U""; // only lines far below the picture have ink
  const auto start = std::chrono::steady_clock::now();
  RenderPage(layer, doc, RGB(255, 255, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(layer.Pixel(x, y), PageKeyColor) << x << "," << y;
}

// The same greeting stepped by a script that reads its pages itself and by one that reads
// them ahead: whenever the second waits for a page, time passes for the thread reading it but
// not on the scripts' clock, as when pages are read in time. The two show the same.
TEST_F(PageScriptTest, PagesReadAheadInTimeKeepTheTimelineOfPagesReadInTheStep) {
  const char* other = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\fs30 Second "
                      "page\\par And more\\par}";
  struct Case {
    const char* Name;
    std::vector<TGreetingPage> Pages;
    bool Loop, Pulse;
    int ByHand; // pages stepped to by hand from the first on, past the files of the greeting's
    uint32_t Milliseconds; // how long the scripts run
  };
  const Case cases[] = {
      {"five pages that loop",
       {{0x0000FFFF, 4, Doc},
        {0x00FF00FF, 3, other},
        {0x00FFFFFF, 2, Doc},
        {0x0000FFFF, 1, other},
        {0x00FF0000, 5, Doc}},
       true,
       false,
       0,
       40000},
      {"one page that pulses", {{0x00FFFFFF, 1, other}}, false, true, 0, 15000},
      {"pages past the last page file", {{0x00FFFFFF, 1, other}}, false, false, MaxPages + 2, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    odtest::WriteFile(Temp.Dir() / "g", BuildGreetingsFile(c.Pages, c.Loop, c.Pulse));
    TGreetingPages greeting;
    TSparsePicture inStep(160, 120, PageKeyColor), ahead(160, 120, PageKeyColor);
    TPageScript a(greeting, inStep), b(greeting, ahead);
    for (TPageScript* script : {&a, &b}) {
      script->BuildPageScript(Temp.Dir() / "g");
      // The built script ends with a hold for ever; the hand-made steps start after it.
      for (int i = 0; i < c.ByHand; ++i)
        script->Append(TStepOperation::NextPage, 0);
      script->ReadAhead(script == &b);
      script->Start(c.ByHand ? script->StepCount() - c.ByHand + 1 : 1);
    }
    const uint32_t start = FakeNow;
    int failuresA = 0, failuresB = 0;
    while (FakeNow - start < c.Milliseconds) {
      FakeNow += 10;
      try {
        a.StepPageScript();
      } catch (const std::exception&) {
        ++failuresA;
      }
      for (int wait = 0;; ++wait) {
        const int32_t index = b.StepIndex(), page = b.PageNumber();
        try {
          b.StepPageScript();
        } catch (const std::exception&) {
          ++failuresB;
          break;
        }
        const bool waits = b.CurrentStep().Operation == TStepOperation::NextPage &&
                           b.StepIndex() == index && b.PageNumber() == page;
        if (!waits) break;
        ASSERT_LT(wait, 300000) << "a page was never read";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ASSERT_EQ(b.StepIndex(), a.StepIndex()) << FakeNow - start;
      ASSERT_EQ(b.PageNumber(), a.PageNumber()) << FakeNow - start;
      ASSERT_EQ(b.Level(), a.Level()) << FakeNow - start;
      ASSERT_EQ(b.PageVersion(), a.PageVersion()) << FakeNow - start;
      ASSERT_EQ(b.Document().size(), a.Document().size()) << FakeNow - start;
    }
    EXPECT_EQ(failuresB, failuresA);
    EXPECT_EQ(failuresA > 0, c.ByHand > 0); // pages past the last page file cannot be read
    EXPECT_EQ(ahead, inStep);
  }
}

// A page read ahead that takes long: its step waits with the scene alone, the fade in starts
// when the page is there, and a script that goes meanwhile stops its read at once.
TEST_F(PageScriptTest, AStepToAPageStillBeingReadWaitsAndAScriptThatGoesStopsTheRead) {
  // Spaces never end a line: every few thousand of them the whole line is measured again.
  auto slowPage = [](std::size_t spaces) {
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs3276 W" + std::string(spaces, ' ') +
           "W}";
  };
  odtest::WriteFile(Temp.Dir() / "g",
                    BuildGreetingsFile({{0x00FFFFFF, 10, slowPage(1u << 20)}}, false, false));
  Script.BuildPageScript(Temp.Dir() / "g");
  Script.ReadAhead(true);
  Script.Start();
  RunTo(5100); // frames of no time at all: the read of megabytes has not ended
  EXPECT_EQ(Script.CurrentStep().Operation, TStepOperation::NextPage);
  EXPECT_EQ(Script.PageNumber(), 0);
  EXPECT_EQ(Script.Level(), 0);
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        Script.StepPageScript();
        return Script.PageNumber() == 1;
      },
      120))
      << "the page never came";
  EXPECT_EQ(Script.Document().size(), 2u);
  const uint32_t arrived = FakeNow - 1000000;
  RunTo(arrived + 1500);
  EXPECT_NEAR(Script.Level(), 50, 2);

  odtest::WriteFile(Temp.Dir() / "long",
                    BuildGreetingsFile({{0x00FFFFFF, 10, slowPage(15u << 20)}}, false, false));
  const auto started = std::chrono::steady_clock::now();
  {
    TGreetingPages greeting;
    TPageScript script(greeting, Layer);
    script.BuildPageScript(Temp.Dir() / "long");
    script.ReadAhead(true);
    script.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well into the read
  }
  // The read alone takes seconds; the extraction and the wait above a fraction of one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_FALSE(WorkCancelled());
}

// A page that costs much to draw: the read ahead draws it on its own thread, so the step that
// brings it costs no more than any other, and shows the pixels that drawing it in the step
// gives. A script that goes while the page is drawn stops the drawing at once.
TEST_F(PageScriptTest, APageDrawnAheadCostsItsStepNothingAndStopsWithTheScript) {
  // Many lines of small letters: a screen full of glyphs.
  std::string doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs2 ";
  for (int i = 0; i < 4000; ++i)
    doc += "Wave upon wave, warm wishes! ";
  doc += "}";
  odtest::WriteFile(Temp.Dir() / "g", BuildGreetingsFile({{0x00FFFFFF, 10, doc}}, false, false));
  const int w = 1920, h = 1080;
  using TClock = std::chrono::steady_clock;
  auto ms = [](TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

  TGreetingPages greeting;
  TSparsePicture layer(w, h, PageKeyColor);
  TPageScript script(greeting, layer);
  script.BuildPageScript(Temp.Dir() / "g");
  script.ReadAhead(true);
  script.Start();
  double changeMs = 0, otherMs = 0;
  while (FakeNow - 1000000 < 4990) { // the opening hold, while the page is read and drawn
    FakeNow += 10;
    script.StepPageScript();
  }
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        FakeNow += 10;
        const int32_t page = script.PageNumber();
        const auto before = TClock::now();
        script.StepPageScript();
        const double step = ms(TClock::now() - before);
        (script.PageNumber() != page ? changeMs : otherMs) =
            std::max(script.PageNumber() != page ? changeMs : otherMs, step);
        return script.PageNumber() == 1;
      },
      120))
      << "the page never came";

  // The same page drawn in the step, as without the read ahead.
  TSparsePicture inStep(w, h, PageKeyColor);
  TPageScript plain(greeting, inStep);
  plain.LoadPage(1);
  const auto before = TClock::now();
  plain.RenderPage(script.TextColor());
  const double drawMs = ms(TClock::now() - before);
  std::printf("page drawn in %.1f ms; the step that shows it took %.2f ms, the slowest other "
              "step %.2f ms\n",
              drawMs, changeMs, otherMs);
  EXPECT_EQ(layer, inStep);
  ASSERT_EQ(script.Spans().size(), plain.Spans().size());
  for (std::size_t y = 0; y < plain.Spans().size(); ++y) {
    EXPECT_EQ(script.Spans()[y].Start, plain.Spans()[y].Start) << y;
    EXPECT_EQ(script.Spans()[y].End, plain.Spans()[y].End) << y;
  }
  EXPECT_GT(inStep.BytesHeld(), 0u);
  EXPECT_GT(drawMs, 50.0) << "the page is not costly enough to show anything";
  EXPECT_LT(changeMs, 20.0); // a swap: microseconds, with room for a loaded machine

  // The next read draws the page again from the start (a restart's): gone with the script.
  const auto started = TClock::now();
  {
    TPageScript again(greeting, layer);
    again.BuildPageScript(Temp.Dir() / "g");
    again.ReadAhead(true);
    again.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(ms(TClock::now() - started), 20 + std::max(50.0, drawMs / 2));
}

// The page drawn again for a layer of a new size, and for the further screens' views (there
// from the start, added later, resized), is drawn on a thread of its own: no step costs more
// than a swap, each layer then shows what drawing it in the step gives, and a view removed
// while its drawing goes is left alone.
TEST_F(PageScriptTest, LayersOfANewSizeAndViewsAreDrawnOffTheStep) {
  std::string doc = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs2 ";
  for (int i = 0; i < 1500; ++i)
    doc += "Wave upon wave, warm wishes! ";
  doc += "}";
  odtest::WriteFile(Temp.Dir() / "g", BuildGreetingsFile({{0x00FFFFFF, 60, doc}}, false, false));
  using TClock = std::chrono::steady_clock;
  double slowestMs = 0;
  TGreetingPages greeting;
  TSparsePicture layer(1280, 720, PageKeyColor);
  TPageScript script(greeting, layer);
  TPageView early(800, 600), late(1024, 768), removed(1920, 1080);
  script.AddView(early);
  script.BuildPageScript(Temp.Dir() / "g");
  script.ReadAhead(true);
  script.Start();
  auto step = [&] {
    FakeNow += 10;
    const auto before = TClock::now();
    script.StepPageScript();
    slowestMs = std::max(slowestMs,
                         std::chrono::duration<double, std::milli>(TClock::now() - before).count());
  };
  // Steps until the page has come and nothing waits to be drawn.
  auto settle = [&] {
    return odtest::WaitFor(
        [&] {
          step();
          return script.PageNumber() == 1 && !script.Redrawing();
        },
        120);
  };
  // What the step draws without the read ahead, at a layer's size.
  auto drawnInStep = [&](int w, int h) {
    TSparsePicture picture(w, h, PageKeyColor);
    TPageScript plain(greeting, picture);
    plain.LoadPage(1);
    plain.RenderPage(script.TextColor());
    return picture;
  };
  while (FakeNow - 1000000 < 4990) // the opening hold, while the page is read and drawn
    step();
  ASSERT_TRUE(settle()) << "the page never came";
  EXPECT_EQ(layer, drawnInStep(1280, 720));
  EXPECT_EQ(early.Layer(), drawnInStep(800, 600));

  // A refit, a display resized and one added, another added and removed at once.
  const double drawnMs = slowestMs;
  slowestMs = 0;
  layer.SetSize(1920, 1080, PageKeyColor);
  script.PageLayerResized();
  script.ResizeView(early, 1080, 1920);
  script.AddView(late);
  script.AddView(removed);
  script.RemoveView(removed);
  EXPECT_TRUE(script.Redrawing());
  EXPECT_EQ(layer.BytesHeld(), 0u) << "a layer of a new size shows no page until drawn";
  const uint64_t version = early.Version();
  ASSERT_TRUE(settle()) << "the page was never drawn again";
  std::printf("the slowest step took %.2f ms (%.2f ms before the resizes)\n", slowestMs, drawnMs);
  EXPECT_LT(slowestMs, 20.0); // swaps: microseconds, with room for a loaded machine
  EXPECT_GT(early.Version(), version);
  EXPECT_EQ(layer, drawnInStep(1920, 1080));
  EXPECT_EQ(early.Layer(), drawnInStep(1080, 1920));
  EXPECT_EQ(late.Layer(), drawnInStep(1024, 768));
  EXPECT_EQ(removed.Layer().BytesHeld(), 0u);
  std::vector<TColumnSpan> spans;
  FindPageSpans(late.Layer(), spans);
  ASSERT_EQ(late.Spans().size(), spans.size());
  for (std::size_t y = 0; y < spans.size(); ++y)
    EXPECT_TRUE(late.Spans()[y].Start == spans[y].Start && late.Spans()[y].End == spans[y].End)
        << y;
  script.RemoveView(early);
  script.RemoveView(late);
}
