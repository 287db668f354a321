// The controls layer without a window: clipped drawing, painting order, mouse capture and
// clicks, enter and leave, focus and Tab order, accelerators, hints with a fake clock, and the
// standard controls' behaviour.
#include "Controls.h"
#include "DialogWindow.h"
#include "Errors.h"
#include "FakeDialogServices.h"
#include "PaintCanvas.h"
#include "Resizer.h"
#include "StandardControls.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

// Checks drawing and control behaviour without a real window, by reading pixels back from bitmaps
// and from the picture the host paints. The canvas tests work directly on bitmaps; the control
// tests get a new 120 by 90 host with fake services from the fixture. Input enters through the
// host's Input calls, painting waits for PaintPending, and timers tick when a test fires the fake
// clock. What happened is then read from pixels, from the probes' logs or from variables that the
// handlers capture.
constexpr uint32_t Red = 0x00FF0000, Blue = 0x000000FF, Green = 0x0000FF00;

// Counts the pixels of a value inside and outside a rectangle.
void CountPixels(const TBitmap& b, uint32_t value, const TRect& r, int& inside, int& outside) {
  inside = outside = 0;
  // The conditional expression yields one of the two counters itself, not a copy, so the increment
  // lands in the counter that was chosen.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Pixel(x, y) == value) (r.Contains(x, y) ? inside : outside)++;
}

// A control that paints itself in one colour and records what happens to it.
class TProbe : public TControl {
public:
  TProbe(TControl* parent, bool windowed, TColor colour)
      : TControl(parent, windowed), Colour(colour) {}
  // Fills the whole client area whatever part is invalid, so any limit seen in the picture comes
  // from the canvas's clip. Paints tells whether the control was asked to paint at all.
  void Paint(TPaintCanvas& canvas) override {
    ++Paints;
    canvas.BrushColor = Colour;
    canvas.FillRect(ClientRect());
  }
  void MouseEnter() override { Log += "enter "; }
  void MouseLeave() override { Log += "leave "; }
  // Coordinates are logged as received, relative to this control. The base class's handling still
  // runs, unlike in MouseMove, which just records.
  void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
    Log += "down(" + std::to_string(x) + "," + std::to_string(y) + ") ";
    TControl::MouseDown(b, s, x, y);
  }
  void MouseMove(TShiftState, int x, int y) override {
    Log += "move(" + std::to_string(x) + "," + std::to_string(y) + ") ";
  }
  // Logs every key that reaches the control but reports the arrows alone as handled.
  bool KeyDown(int32_t key, TShiftState) override {
    Log += "key" + std::to_string(key) + " ";
    return key == vkLeft || key == vkRight || key == vkUp || key == vkDown;
  }
  bool WantsArrows() const override { return Arrows; }
  // The comparison is exact, so 'r' and 'R' differ. A probe whose Accelerator was left at 0
  // refuses every real character and logs nothing.
  bool DialogChar(char ch, TShiftState) override {
    if (ch != Accelerator) return false;
    Log += "accel ";
    return true;
  }
  void FocusChanged(bool focused) override { Log += focused ? "focus " : "blur "; }
  TColor Colour;
  int Paints = 0;
  bool Arrows = false;
  char Accelerator = 0;
  // Each entry ends in a space, so a comparison with the whole log must include the trailing one.
  std::string Log;
};

class ControlsTest : public ::testing::Test {
protected:
  // Declared before Host, because members are built in this order and Host takes a reference to
  // it. Destruction runs backwards, so the services outlive the host.
  odtest::TFakeDialogServices Services;
  TControlHost Host{120, 90, Services};
};

} // namespace

TEST(PaintCanvas, DrawsOnlyInsideItsClipInItsOwnCoordinates) {
  TBitmap b(30, 30);
  b.Fill(0);
  // Left, top, right, bottom in the picture's coordinates, with right and bottom excluded: 15 - 5
  // by 16 - 6 gives the 100 pixels expected below.
  const TRect clip{5, 6, 15, 16};
  TPaintCanvas c(b, 5, 6, clip);
  c.BrushColor = RGB(255, 0, 0);
  // Reaches far past the clip on all four sides, so a missing limit on any side would show up in
  // the outside count.
  c.FillRect({-100, -100, 100, 100});
  int in = 0, out = 0;
  CountPixels(b, Red, clip, in, out);
  EXPECT_EQ(in, 100);
  EXPECT_EQ(out, 0);
  // Local (0, 0) is the picture's (5, 6).
  c.SetPixel(0, 0, RGB(0, 0, 255));
  EXPECT_EQ(b.Pixel(5, 6), Blue);
  c.PenColor = RGB(0, 255, 0);
  // Local row 3 is picture row 9, and the line would run from column -15 to 45. The clip leaves
  // columns 5 to 14, hence ten green pixels.
  c.MoveTo(-20, 3);
  c.LineTo(40, 3);
  CountPixels(b, Green, clip, in, out);
  EXPECT_EQ(in, 10);
  EXPECT_EQ(out, 0);
  // Text cut by the clip's edge: some pixels inside, none outside.
  b.Fill(0);
  TPaintCanvas t(b, 5, 6, clip);
  t.Font = TFont{"Tahoma", 0, 11};
  t.FontColor = RGB(255, 255, 255);
  // Starting at local -4 puts the first letter partly left of the clip, so glyphs must be cut by
  // the pixel rather than dropped or drawn whole.
  t.TextOut(-4, 0, "Wide text");
  CountPixels(b, WhitePixel, clip, in, out);
  EXPECT_GT(in, 5);
  EXPECT_EQ(out, 0);
}

// A clipped line must light the same pixels as the unclipped one. Moving the end points to the
// clip's edge and walking from there could round differently and shift a slanted line by a pixel.
TEST(PaintCanvas, LinesOfEverySlantArePixelsOfTheFullWalkInsideTheClip) {
  struct Case {
    int X0, Y0, X1, Y1;
  };
  const TRect clip{6, 4, 19, 13};
  // The cases cover flat and steep slants, a walk to the left, a horizontal, a vertical drawn
  // upwards and, last, a line wholly inside the clip.
  for (Case c : {Case{-5, -3, 40, 22}, Case{30, 2, -10, 17}, Case{10, -8, 12, 30},
                 Case{2, 8, 25, 8}, Case{9, 20, 9, 0}, Case{7, 5, 12, 9}}) {
    TBitmap whole(30, 20), clipped(30, 20);
    whole.Fill(0);
    clipped.Fill(0);
    // The reference line is drawn without the clip; the loop below cuts it by hand.
    TCanvas full(whole);
    full.PenColor = RGB(255, 0, 0);
    full.MoveTo(c.X0, c.Y0);
    full.LineTo(c.X1, c.Y1);
    // Local coordinates two right and one down of the picture's.
    TPaintCanvas canvas(clipped, 2, 1, clip);
    canvas.PenColor = RGB(255, 0, 0);
    // Taking off the origin puts the line back in the same place: -5 becomes local -7, and -7 + 2
    // is -5 in the picture again.
    canvas.MoveTo(c.X0 - 2, c.Y0 - 1);
    canvas.LineTo(c.X1 - 2, c.Y1 - 1);
    // Counts the expected pixels that are lit, so a case whose line misses the clip cannot pass by
    // comparing black with black.
    int set = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const uint32_t expected = clip.Contains(x, y) ? whole.Pixel(x, y) : 0;
        ASSERT_EQ(clipped.Pixel(x, y), expected)
            << c.X0 << "," << c.Y0 << " to " << c.X1 << "," << c.Y1 << " at " << x << "," << y;
        set += expected != 0;
      }
    EXPECT_GT(set, 0) << c.X0 << "," << c.Y0;
  }
}

TEST(PaintCanvas, StretchDrawTakesTheNearestPixelLikeTheResizer) {
  TBitmap source(7, 5);
  // Gives every source pixel a value of its own, from 0 to 4 * 16 + 6 = 70, so a neighbour taken
  // by mistake is noticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      source.SetPixel(x, y, static_cast<uint32_t>(y * 16 + x));
  struct Case {
    int W, H;
  };
  // Same size, enlarged unevenly, shrunk, enlarged many times and reduced to a single pixel.
  for (Case c : {Case{7, 5}, Case{20, 13}, Case{3, 2}, Case{260, 195}, Case{1, 1}}) {
    // Leaves a margin of two pixels on every side. It is filled with red, which no source pixel
    // has, so drawing past the target rectangle is caught.
    TBitmap dest(c.W + 4, c.H + 4);
    dest.Fill(Red);
    TPaintCanvas(dest).StretchDraw(Bounds(2, 2, c.W, c.H), source);
    const TBitmap expected = StretchNearest(source, c.W, c.H);
    for (int y = 0; y < dest.Height(); ++y)
      for (int x = 0; x < dest.Width(); ++x) {
        const bool inside = x >= 2 && y >= 2 && x < c.W + 2 && y < c.H + 2;
        ASSERT_EQ(dest.Pixel(x, y), inside ? expected.Pixel(x - 2, y - 2) : Red)
            << c.W << "x" << c.H << " at " << x << "," << y;
      }
  }
  // The check counts on a new bitmap being white before anything is drawn.
  TBitmap untouched(4, 4);
  TPaintCanvas(untouched).StretchDraw({0, 0, 4, 4}, TBitmap()); // an empty picture draws nothing
  EXPECT_EQ(untouched.Pixel(1, 1), WhitePixel);
}

TEST(PaintCanvas, TransparentAndCombiningDraws) {
  TBitmap picture(3, 2);
  picture.Fill(Blue);
  picture.SetPixel(0, 1, Red); // the key colour
  picture.SetPixel(2, 0, Red); // a pixel of the key colour inside the picture stays out too
  TBitmap dest(5, 4);
  dest.Fill(Green);
  // No key colour is passed, so it has to come from the picture, whose bottom-left pixel holds it
  // here. Drawn at (1, 1), picture pixel (2, 0) falls on (3, 1) and (0, 1) on (1, 2), and both
  // stay green.
  TPaintCanvas(dest).DrawTransparent(1, 1, picture);
  EXPECT_EQ(dest.Pixel(1, 1), Blue);
  EXPECT_EQ(dest.Pixel(3, 1), Green);
  EXPECT_EQ(dest.Pixel(1, 2), Green);
  EXPECT_EQ(dest.Pixel(2, 2), Blue);
  // AND: white leaves the canvas as it is, dark darkens it.
  TBitmap text(2, 1);
  text.SetPixel(0, 0, WhitePixel);
  text.SetPixel(1, 0, 0x00101010);
  dest.Fill(0x00ABCDEF);
  TPaintCanvas(dest).AndDraw(0, 0, text);
  EXPECT_EQ(dest.Pixel(0, 0), 0x00ABCDEFu);
  // The two values share no set bit, so this pixel comes out as 0.
  EXPECT_EQ(dest.Pixel(1, 0), 0x00ABCDEFu & 0x00101010u);
}

TEST(PaintCanvas, FloodFillStopsAtTheBorderColourAndNeverStartsOnIt) {
  // A white ring around black, and a black pixel outside that touches the ring only diagonally.
  const char* rows[] = {"WWWWW.", "W...W.", "W...W.", "WWWWW.", ".....X"};
  TBitmap b(6, 5);
  // Every letter but W becomes black. The X therefore has the same colour as the dots and just
  // marks the pixel looked at below.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      b.SetPixel(x, y, rows[y][x] == 'W' ? WhitePixel : 0);
  TPaintCanvas c(b);
  c.BrushColor = RGB(0, 0, 255);
  c.FloodFill(2, 1, RGB(255, 255, 255));
  int filled = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      filled += b.Pixel(x, y) == Blue;
  EXPECT_EQ(filled, 6); // the 3 x 2 inside only
  EXPECT_EQ(b.Pixel(5, 4), 0u);
  // Kept for comparing the whole bitmap, since a fill started on the border must not change a
  // single pixel.
  TBitmap before = b;
  c.FloodFill(0, 0, RGB(255, 255, 255)); // on the border: nothing
  EXPECT_EQ(b, before);
}

TEST(PaintCanvas, TextPrefixesAndWrapping) {
  EXPECT_EQ(StripPrefixes("&OK"), "OK");
  EXPECT_EQ(StripPrefixes("Save && &quit"), "Save & quit");
  EXPECT_EQ(AcceleratorOf("&OK"), 'O');
  EXPECT_EQ(AcceleratorOf("a && b &c"), 'c');
  EXPECT_EQ(AcceleratorOf("none"), 0);
  const TFont font{"Tahoma", 0, 11};
  const int word = TextWidth(font, "word");
  struct Case {
    std::string Text;
    int Width;
    bool Wrap;
    std::vector<std::string> Lines;
  };
  // The second case is exactly as wide as two words and a space, so a line that just fits must not
  // be broken. The last one checks that a double space survives when no break is needed.
  const Case cases[] = {
      {"one\r\ntwo", 0, false, {"one", "two"}},
      {"word word word", word * 2 + TextWidth(font, " "), true, {"word word", "word"}},
      {"word word", word - 1, true, {"word", "word"}}, // a word wider than the width stays whole
      {"a  b", 1000, true, {"a  b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextLines(font, c.Text, c.Width, c.Wrap, true), c.Lines) << c.Text;
  // "&O" is drawn as an underlined O as wide as a plain "O".
  TBitmap plain(40, 20), prefixed(40, 20);
  TPaintCanvas p(plain), q(prefixed);
  p.Font = q.Font = font;
  p.DrawText({0, 0, 40, 20}, "OK", dtNoPrefix);
  q.DrawText({0, 0, 40, 20}, "&OK", dtLeft);
  // Rows are walked from top to bottom, so the last black pixel met leaves the lowest inked row in
  // these two variables.
  int differing = 0, lowestPlain = 0, lowestPrefixed = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      differing += plain.Pixel(x, y) != prefixed.Pixel(x, y);
      if (plain.Pixel(x, y) == 0) lowestPlain = y;
      if (prefixed.Pixel(x, y) == 0) lowestPrefixed = y;
      // From the O's width onwards both pictures must agree, which shows that the ampersand takes
      // up no room.
      if (x >= TextWidth(font, "O")) {
        ASSERT_EQ(plain.Pixel(x, y), prefixed.Pixel(x, y)) << "the K moved";
      }
    }
  EXPECT_GT(differing, 3);
  EXPECT_GT(lowestPrefixed, lowestPlain); // the underline lies below the letters
}

// Periods are in eighths of a millisecond so that a 64th of a second, 15.625 ms, is the whole
// number 125. A period of 15 ms would be 120 and is raised to 125, while 16 ms is above the limit
// and gives 16 * 8 = 128.
TEST(TimerPeriod, NeverFasterThanASixtyFourthOfASecond) {
  struct Case {
    uint32_t Ms, Eighths;
  };
  for (Case c : {Case{0, 125}, Case{1, 125}, Case{15, 125}, Case{16, 128}, Case{400, 3200},
                 Case{2500, 20000}})
    EXPECT_EQ(TimerPeriodEighths(c.Ms), c.Eighths) << c.Ms;
}

TEST_F(ControlsTest, WindowlessControlsLieUnderWindowedSiblingsAndOnlyTheInvalidPartIsPainted) {
  TProbe windowed(&Host, true, RGB(0, 0, 255));
  TProbe below(&Host, false, RGB(255, 0, 0)); // created later, but windowless: below
  // The two controls overlap from (20, 20) to (30, 30). The pixel at (25, 25) lies in both and
  // shows which is on top; (35, 35) lies in the later one alone.
  windowed.SetBounds(10, 10, 20, 20);
  below.SetBounds(20, 20, 20, 20);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(25, 25), Blue);
  EXPECT_EQ(Host.Picture().Pixel(35, 35), Red);
  EXPECT_EQ(Host.Picture().Pixel(5, 5), ColorPixel(clBtnFace));
  // The first painting covers the whole host, although nothing was invalidated by hand.
  EXPECT_EQ(Host.TakePainted(), TRect({0, 0, 120, 90}));
  const int windowedPaints = windowed.Paints;
  // The rectangle is local to the control at (20, 20), so it becomes (35, 35) to (40, 40) in the
  // host, clear of the other control, which ends at 30.
  below.InvalidateRect({15, 15, 20, 20}); // its bottom-right corner, outside the windowed one
  Host.PaintPending();
  EXPECT_EQ(Host.TakePainted(), TRect({35, 35, 40, 40}));
  EXPECT_EQ(windowed.Paints, windowedPaints); // nothing of it was invalid
  // A child paints only inside its parent.
  TProbe child(&windowed, false, RGB(0, 255, 0));
  // Within its parent at (10, 10) the child starts at (25, 25) and would reach 55, but the parent
  // ends at 30. So (29, 29) is green and (31, 31) still shows the red control.
  child.SetBounds(15, 15, 30, 30);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(29, 29), Green);
  EXPECT_EQ(Host.Picture().Pixel(31, 31), Red);
}

TEST_F(ControlsTest, CaptureKeepsTheMouseUntilReleaseAndAClickNeedsTheReleaseInside) {
  TProbe a(&Host, false, TColor()), b(&Host, false, TColor());
  a.SetBounds(0, 0, 40, 40);
  b.SetBounds(60, 0, 40, 40);
  int clicks = 0;
  a.OnClick = [&] { ++clicks; };
  Host.InputMouseMove(0, 10, 10);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 10, 10);
  EXPECT_EQ(Host.CaptureControl(), &a);
  // The captured control keeps getting moves in its own coordinates, even outside its bounds. It
  // hears of the leaving before the move.
  Host.InputMouseMove(ssLeft, 70, 5); // over b, still a's
  EXPECT_EQ(a.Log, "enter move(10,10) down(10,10) leave move(70,5) ");
  EXPECT_EQ(b.Log, ""); // the captured mouse tells no one else
  // The release lands outside the pressed control, so there is no click. Ending the capture also
  // makes the host look again at what lies under the pointer, which is why b is entered without
  // another move.
  Host.InputMouseUp(TMouseButton::Left, 0, 70, 5);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(Host.CaptureControl(), nullptr);
  EXPECT_EQ(b.Log, "enter ");
  // Pressed, moved off and back, released inside: a click.
  Host.InputMouseMove(0, 5, 5);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 5, 5);
  // This point is outside the host altogether, and coming back inside before the release still
  // makes a click.
  Host.InputMouseMove(ssLeft, 200, 200);
  Host.InputMouseMove(ssLeft, 6, 6);
  Host.InputMouseUp(TMouseButton::Left, 0, 6, 6);
  EXPECT_EQ(clicks, 1);
  // The second press of a double click is no click.
  Host.InputMouseDown(TMouseButton::Left, ssLeft | ssDouble, 6, 6);
  Host.InputMouseUp(TMouseButton::Left, 0, 6, 6);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, DisabledControlsGetNoMouseButStillShowTheirHint) {
  // Both get the same bounds, and the later one lies on top.
  TProbe under(&Host, false, TColor()), over(&Host, false, TColor());
  under.SetBounds(0, 0, 50, 50);
  over.SetBounds(0, 0, 50, 50);
  over.SetEnabled(false);
  over.Hint = "hint of the disabled one";
  over.ShowHint = true;
  // The last argument decides whether disabled controls count: mouse input passes through to the
  // one below, while the hint search stops at the disabled one.
  EXPECT_EQ(Host.ControlAt(10, 10, false), &under);
  EXPECT_EQ(Host.ControlAt(10, 10, true), &over);
  std::string shown;
  Host.OnShowHint = [&](const std::string& text, int, int) { shown = text; };
  Host.InputMouseMove(0, 10, 10);
  // Fires the timers that were started with this period, so no real time passes.
  Services.Clock.Fire(TControlHost::HintPause);
  EXPECT_EQ(shown, "hint of the disabled one");
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 10, 10);
  // Searched for rather than compared whole, because the earlier move may have left entries in the
  // log too.
  EXPECT_NE(under.Log.find("down(10,10)"), std::string::npos);
}

TEST_F(ControlsTest, HintsFollowTheirDelays) {
  TPanel panel(&Host);
  panel.SetBounds(0, 0, 120, 90);
  TProbe a(&panel, false, TColor()), b(&panel, false, TColor()), plain(&panel, false, TColor());
  a.SetBounds(0, 0, 30, 30);
  b.SetBounds(40, 0, 30, 30);
  plain.SetBounds(80, 0, 30, 30);
  a.Hint = "first\r\nsecond line";
  b.Hint = "b";
  a.ShowHint = b.ShowHint = true;
  panel.Hint = "the panel's";
  std::vector<std::string> log;
  Host.OnShowHint = [&](const std::string& text, int x, int y) {
    log.push_back(text + " at " + std::to_string(x) + "," + std::to_string(y));
  };
  Host.OnHideHint = [&] { log.push_back("hide"); };
  Host.InputMouseMove(0, 5, 6);
  EXPECT_TRUE(Services.Clock.IsRunning(TControlHost::HintPause));
  // Fire returns how many timers had that period. Zero proves that the first hint waits for the
  // long pause.
  EXPECT_EQ(Services.Clock.Fire(TControlHost::HintShortPause), 0);
  Services.Clock.Fire(TControlHost::HintPause);
  ASSERT_EQ(log, std::vector<std::string>({"first\r\nsecond line at 5,6"}));
  // From one hint to the next: the short pause.
  Host.InputMouseMove(0, 45, 6);
  EXPECT_EQ(log.back(), "hide");
  // With a hint just shown, the wait for the next is the short pause, so no timer with the long
  // one may be running.
  EXPECT_EQ(Services.Clock.Fire(TControlHost::HintPause), 0);
  Services.Clock.Fire(TControlHost::HintShortPause);
  EXPECT_EQ(log.back(), "b at 45,6");
  Services.Clock.Fire(TControlHost::HintHidePause);
  EXPECT_EQ(log.back(), "hide");
  // A control without ShowHint takes its parent's only when the parent shows hints.
  Host.InputMouseMove(0, 85, 6);
  // No hint to show means no timer either: the panel has a text, but its ShowHint is still off.
  EXPECT_TRUE(Services.Clock.Running.empty());
  panel.ShowHint = true;
  // Going to another control and back makes the pointer enter the plain one afresh now that the
  // panel shows hints. The hint of b is not shown on the way, so the long pause applies again.
  Host.InputMouseMove(0, 45, 6);
  Host.InputMouseMove(0, 85, 6);
  Services.Clock.Fire(TControlHost::HintPause);
  EXPECT_EQ(log.back(), "the panel's at 85,6");
  // A press hides the hint, and it does not come back while the pointer stays.
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 85, 6);
  EXPECT_EQ(log.back(), "hide");
  Host.InputMouseUp(TMouseButton::Left, 0, 85, 6);
  // Still inside the same control, so this move must not start a new wait.
  Host.InputMouseMove(0, 86, 7);
  EXPECT_TRUE(Services.Clock.Running.empty());
}

TEST_F(ControlsTest, TabOrderArrowsAndAccelerators) {
  TPanel first(&Host), second(&Host);
  first.TabOrder = 1;
  second.TabOrder = 0;
  // Created in the opposite order to their tab orders below, so following creation order would
  // fail the test.
  TProbe a(&first, true, TColor()), b(&first, true, TColor()), c(&second, true, TColor()),
      off(&second, true, TColor());
  for (TProbe* p : {&a, &b, &c, &off})
    p->TabStop = true;
  a.TabOrder = 1;
  b.TabOrder = 0;
  off.SetEnabled(false);
  // Panels are compared first and then the controls within each, which gives the round c, b, a.
  Host.FocusFirst();
  EXPECT_EQ(Host.FocusedControl(), &c); // the panel with tab order 0 comes first
  Host.InputKeyDown(vkTab, 0);
  EXPECT_EQ(Host.FocusedControl(), &b);
  Host.InputKeyDown(vkTab, 0);
  EXPECT_EQ(Host.FocusedControl(), &a);
  Host.InputKeyDown(vkTab, 0);
  EXPECT_EQ(Host.FocusedControl(), &c); // round again; the disabled one is left out
  // Shift reverses the round: from c, the first stop, it wraps to a, the last.
  Host.InputKeyDown(vkTab, ssShift);
  EXPECT_EQ(Host.FocusedControl(), &a);
  EXPECT_TRUE(Host.ShowFocusCues());
  // Arrows move the focus, unless the focused control asks for them.
  Host.InputKeyDown(vkLeft, 0);
  EXPECT_EQ(Host.FocusedControl(), &b);
  b.Arrows = true;
  // The same key that moved the focus a moment ago now goes to the control's own KeyDown, because
  // WantsArrows answers true.
  Host.InputKeyDown(vkLeft, 0);
  EXPECT_EQ(Host.FocusedControl(), &b);
  EXPECT_NE(b.Log.find("key" + std::to_string(vkLeft)), std::string::npos);
  EXPECT_NE(a.Log.find("blur"), std::string::npos);
  // Typed characters and Alt with a key are accelerators.
  c.Accelerator = 'r';
  // The focus is on b, so the character has to be offered to controls other than the focused one.
  Host.InputChar('r', 0);
  EXPECT_NE(c.Log.find("accel"), std::string::npos);
  // Cleared so that the next check can compare the whole log and prove that the accelerator ran
  // exactly once.
  c.Log.clear();
  Host.InputKeyDown('r', ssAlt);
  EXPECT_EQ(c.Log, "accel ");
}

TEST_F(ControlsTest, CheckBoxTogglesByClickAndSpaceAndReportsEveryChange) {
  TCheckBox box(&Host);
  box.SetBounds(10, 10, 80, 17);
  box.SetCaption("Music");
  int clicks = 0;
  box.OnClick = [&] { ++clicks; };
  // Setting the state from code calls OnClick just as a user's click does, so handlers must expect
  // it.
  box.SetChecked(true);
  box.SetChecked(true); // no change, no report
  EXPECT_EQ(clicks, 1);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 60, 15); // on the caption
  EXPECT_TRUE(box.Focused());
  Host.InputMouseUp(TMouseButton::Left, 0, 60, 15);
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(clicks, 2);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 12, 15);
  Host.InputMouseUp(TMouseButton::Left, 0, 100, 50); // released outside
  EXPECT_FALSE(box.Checked());
  // Pressing the space bar changes nothing yet; the toggle comes with the key's release, as it
  // does with the mouse button.
  Host.InputKeyDown(vkSpace, 0);
  EXPECT_FALSE(box.Checked());
  Host.InputKeyUp(vkSpace, 0);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(clicks, 3);
  // The box: a 13 x 13 frame with a white inside and the black mark when checked.
  Host.PaintPending();
  const TCheckBox::TLayout l = box.Layout();
  // The box is centred in the height of 17: (17 - 13) / 2 = 2.
  EXPECT_EQ(l.Box, Bounds(0, 2, 13, 13));
  int ox, oy;
  // Layout is relative to the control, so its origin must be added before reading the host's
  // picture.
  box.WindowOrigin(ox, oy);
  // Shadow at the top left and highlight at the bottom right make the frame look sunken.
  EXPECT_EQ(Host.Picture().Pixel(ox, oy + 2), ColorPixel(clBtnShadow));
  EXPECT_EQ(Host.Picture().Pixel(ox + 12, oy + 14), ColorPixel(clBtnHighlight));
  int black = 0, white = 0;
  // Skips the frame, two pixels thick on each side, which leaves 9 by 9 = 81 pixels: 21 for the
  // mark and 60 white.
  for (int y = 4; y < 13; ++y)
    for (int x = 2; x < 11; ++x) {
      black += Host.Picture().Pixel(ox + x, oy + y) == 0;
      white += Host.Picture().Pixel(ox + x, oy + y) == WhitePixel;
    }
  EXPECT_EQ(black, 21);
  EXPECT_EQ(white, 81 - 21);
  box.SetEnabled(false);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 60, 15);
  Host.InputMouseUp(TMouseButton::Left, 0, 60, 15);
  EXPECT_TRUE(box.Checked());
}

TEST_F(ControlsTest, FlatSpeedButtonShowsItsFrameOnlyWhenHoveredOrPressed) {
  TSpeedButton button(&Host);
  button.SetBounds(20, 20, 35, 14);
  button.SetCaption("Reset");
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  // Paints before reading, because the picture keeps the old look until pending changes are
  // painted. With the button at (20, 20) and 35 by 14 in size, (54, 33) is its last pixel at the
  // bottom right.
  auto corners = [&] {
    Host.PaintPending();
    return std::make_pair(Host.Picture().Pixel(20, 20), Host.Picture().Pixel(54, 33));
  };
  const uint32_t face = ColorPixel(clBtnFace), light = ColorPixel(clBtnHighlight),
                 dark = ColorPixel(clBtnShadow);
  EXPECT_EQ(corners(), std::make_pair(face, face));
  Host.InputMouseMove(0, 30, 25);
  // Light above dark is a raised frame; the pressed state below swaps the two.
  EXPECT_EQ(corners(), std::make_pair(light, dark));
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 30, 25);
  EXPECT_EQ(corners(), std::make_pair(dark, light));
  Host.InputMouseMove(ssLeft, 100, 80);
  // Sliding off with the button held lets it up again, and the release out there is no click.
  EXPECT_FALSE(button.Down());
  Host.InputMouseUp(TMouseButton::Left, 0, 100, 80);
  EXPECT_EQ(clicks, 0);
  Host.InputMouseMove(0, 30, 25);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 30, 25);
  Host.InputMouseUp(TMouseButton::Left, 0, 30, 25);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Host.CurrentCursor(), TCursor::Default);
  button.Cursor = TCursor::HandPoint;
  // The new cursor applies at once, without another mouse move.
  EXPECT_EQ(Host.CurrentCursor(), TCursor::HandPoint);
}

TEST_F(ControlsTest, DisabledLabelTextIsRaisedInHighlightUnderShadow) {
  TLabel label(&Host);
  label.SetBounds(0, 0, 120, 30);
  label.SetTransparent(true);
  label.SetAlignment(TAlignment::Center);
  label.SetCaption("Created");
  label.SetEnabled(false);
  Host.PaintPending();
  // Sorts every pixel into the two text colours or the background. Any third colour, such as a
  // blended edge or plain black text, ends up in other and fails the test.
  int shadow = 0, light = 0, other = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = Host.Picture().Pixel(x, y);
      if (p == ColorPixel(clBtnShadow))
        ++shadow;
      else if (p == ColorPixel(clBtnHighlight))
        ++light;
      else if (p != ColorPixel(clBtnFace))
        ++other;
    }
  EXPECT_GT(shadow, 20);
  // A lower limit than for the shadow, because the shadow text is drawn over most of the highlight
  // copy.
  EXPECT_GT(light, 5);
  EXPECT_EQ(other, 0);
  // Centred: as much room on the left as on the right, within a pixel.
  int left = 120, right = 0;
  // Finds the outermost shadow columns. The start values are the far ends, so the first pixel
  // found replaces them.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x)
      if (Host.Picture().Pixel(x, y) == ColorPixel(clBtnShadow)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  // Text one pixel off centre gains on one margin what it loses on the other, so the two differ by
  // 2.
  EXPECT_NEAR(left, 119 - right, 2);
}

TEST_F(ControlsTest, TimerComponentRestartsWhenEnabledAgainAndTicksGuarded) {
  TTimer timer(Host);
  timer.Interval = 7;
  int ticks = 0;
  timer.OnTimer = [&] {
    // The second tick throws, to show that the exception is caught around the handler and does not
    // escape through the clock.
    if (++ticks == 2) throw Exception("tick failed");
  };
  timer.SetEnabled(true);
  // The key is the running timer's id. A different one after enabling again proves that a new
  // timer was started and the old one not resumed.
  const uintptr_t first = Services.Clock.Running.begin()->first;
  timer.SetEnabled(false);
  EXPECT_TRUE(Services.Clock.Running.empty());
  timer.SetEnabled(true);
  EXPECT_NE(Services.Clock.Running.begin()->first, first);
  Services.Clock.Fire(7);
  Services.Clock.Fire(7);
  EXPECT_EQ(ticks, 2);
  // The failure ends up as one message in the services' error list, and the first tick leaves
  // nothing there.
  EXPECT_EQ(Services.Errors, std::vector<std::string>({"Ondaris: tick failed"}));
}
