// The image slider: value and offset mapping, steps, dragging, groove repeat, keys, the ruler,
// painting and the increment's error.
#include "ImageSlider.h"
#include "DialogArt.h"
#include "Errors.h"
#include "FakeDialogServices.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

constexpr int SX = 10, SY = 20; // the slider's place in the window

class SliderTest : public ::testing::Test {
protected:
  SliderTest() {
    Slider.OnChange = [this] { ++Changes; };
    Slider.OnChanged = [this] { ++Ends; };
  }
  // The dialog's speed slider.
  void MakeDialogSlider() {
    Slider.SetBounds(SX, SY, 71, 17);
    const TBitmap thumb = ArtPicture(ThumbArt), ruler = ArtPicture(RulerArt);
    Slider.SetNumThumbStates(1);
    Slider.SetImage(siHThumb, &thumb);
    Slider.SetImage(siHRuler, &ruler);
    Slider.SetMaxValue(20);
    Slider.SetIncrement(1);
    Slider.SetOptions(SliderOption::Smooth);
    Slider.SetValue(10);
    Changes = Ends = 0;
  }
  void Press(int x, int y) { Host.InputMouseDown(TMouseButton::Left, ssLeft, SX + x, SY + y); }
  void Drag(int x, int y) { Host.InputMouseMove(ssLeft, SX + x, SY + y); }
  void Release(int x, int y) { Host.InputMouseUp(TMouseButton::Left, 0, SX + x, SY + y); }

  odtest::TFakeDialogServices Services;
  TControlHost Host{200, 100, Services};
  TImageSlider Slider{&Host};
  int Changes = 0, Ends = 0;
};

} // namespace

TEST_F(SliderTest, TheDialogsSliderMapsValuesToOffsets) {
  MakeDialogSlider();
  EXPECT_EQ(Slider.TrackLength(), 62);
  const int offsets[21] = {0,  3,  6,  9,  12, 16, 19, 22, 25, 28, 31,
                           34, 37, 40, 43, 46, 50, 53, 56, 59, 62};
  for (int v = 0; v <= 20; ++v) {
    EXPECT_EQ(Slider.ValueToOffset(v), offsets[v]) << v;
    EXPECT_EQ(Slider.OffsetToValue(offsets[v]), v) << v;
    Slider.SetValue(v);
    EXPECT_EQ(Slider.ThumbRect(), Bounds(offsets[v], 0, 9, 14)) << v;
  }
  EXPECT_EQ(Slider.RulerY(), 5); // the groove on rows 5..7, the thumb on rows 0..13
  EXPECT_EQ(Slider.Ruler().Height(), 3);
  EXPECT_EQ(Slider.OffsetToValue(30), 10); // Round(30 * 20 / 62) = Round(9.68)
  EXPECT_EQ(Slider.OffsetToValue(-5), 0);
  EXPECT_EQ(Slider.OffsetToValue(500), 20);
  Slider.SetValue(99); // clamped, not snapped
  EXPECT_EQ(Slider.Value(), 20);
}

TEST_F(SliderTest, TheRulerIsTiledIntoTheGroove) {
  MakeDialogSlider();
  const TBitmap& groove = Slider.Ruler();
  ASSERT_EQ(groove.Width(), 71);
  const uint32_t dark = 0x00666666, light = 0x00B9B9B9, key = 0x00FF00FF;
  for (int x = 0; x < 71; ++x) {
    EXPECT_EQ(groove.Pixel(x, 0), x == 70 ? light : dark) << x;
    EXPECT_EQ(groove.Pixel(x, 1), x == 0 ? dark : light) << x;
    EXPECT_EQ(groove.Pixel(x, 2), key) << x;
  }
  // Painted: the groove's bottom row shows the slider's colour, the thumb sits on it.
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(SX + 5, SY + 7), ColorPixel(clBtnFace));
  EXPECT_EQ(Host.Picture().Pixel(SX + 5, SY + 5), dark);
  EXPECT_EQ(Host.Picture().Pixel(SX + 31, SY + 0), ArtPicture(ThumbArt).Pixel(0, 0));
}

TEST_F(SliderTest, DraggingTheThumbSnapsToValuePositions) {
  MakeDialogSlider(); // value 10, thumb at 31
  Press(33, 6);       // 2 pixels into the thumb
  EXPECT_TRUE(Slider.Dragging());
  EXPECT_TRUE(Slider.ThumbHeld());
  Drag(32, 6); // the left edge at 30
  EXPECT_EQ(Slider.Value(), 10);
  EXPECT_EQ(Slider.ThumbRect().Left, 31);
  EXPECT_EQ(Changes, 0);
  Drag(37, 6); // left edge 35: Round(11.29) = 11, at 34
  EXPECT_EQ(Slider.Value(), 11);
  EXPECT_EQ(Slider.ThumbRect().Left, 34);
  Drag(300, 30); // far past the end, outside the control: still the drag's
  EXPECT_EQ(Slider.Value(), 20);
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Ends, 0);
  Release(300, 30);
  EXPECT_FALSE(Slider.ThumbHeld());
  EXPECT_EQ(Ends, 1);
}

TEST_F(SliderTest, HoldingTheGrooveStepsUntilTheThumbCoversThePointer) {
  MakeDialogSlider(); // thumb over 31..39
  Press(60, 6);
  EXPECT_EQ(Slider.Value(), 11); // one step at once
  EXPECT_TRUE(Slider.RepeatTimerRunning());
  EXPECT_TRUE(Services.Clock.IsRunning(TImageSliderBase::RepeatInterval));
  for (int i = 0; i < 10; ++i)
    Services.Clock.Fire(TImageSliderBase::RepeatInterval);
  EXPECT_EQ(Slider.Value(), 17); // at 53, the thumb covers 60
  EXPECT_EQ(Changes, 7);
  EXPECT_EQ(Ends, 0);
  Release(60, 6);
  EXPECT_EQ(Ends, 1);
  EXPECT_FALSE(Services.Clock.IsRunning(TImageSliderBase::RepeatInterval));
  // Left of the thumb, the pointer moved meanwhile: steps follow the last position.
  Press(0, 6);
  EXPECT_EQ(Slider.Value(), 16);
  Drag(50, 6); // now on the thumb's other side: no more steps
  Services.Clock.Fire(TImageSliderBase::RepeatInterval);
  EXPECT_EQ(Slider.Value(), 16);
  Release(50, 6);
  // Three rows above or below the groove (rows 5..7) still count; four do not.
  Press(60, 2);
  EXPECT_EQ(Slider.Value(), 17);
  Release(60, 2);
  Press(65, 10); // the thumb now covers 53..61
  EXPECT_EQ(Slider.Value(), 18);
  Release(65, 10);
  Press(70, 11);
  Release(70, 11);
  Press(70, 1);
  Release(70, 1);
  EXPECT_EQ(Slider.Value(), 18);
}

TEST_F(SliderTest, KeysStepAndReportTheEnd) {
  MakeDialogSlider();
  Slider.SetFocus();
  struct Case {
    int32_t Key;
    TShiftState Shift;
    int32_t Value;
    int Changes, Ends;
  };
  const Case cases[] = {
      {vkRight, 0, 11, 1, 1},      {vkLeft, 0, 10, 1, 1},
      {vkHome, 0, 0, 1, 1},        {vkHome, 0, 0, 0, 1}, // at the minimum already
      {vkEnd, 0, 20, 1, 1},        {vkUp, 0, 20, 0, 0},
      {vkDown, 0, 20, 0, 0}, // nothing on a horizontal slider
      {vkLeft, ssShift, 20, 0, 0}, {vkLeft, ssCtrl, 20, 0, 0},
  };
  for (const Case& c : cases) {
    Changes = Ends = 0;
    Host.InputKeyDown(c.Key, c.Shift);
    const int row = static_cast<int>(&c - cases);
    EXPECT_EQ(Slider.Value(), c.Value) << row;
    EXPECT_EQ(Changes, c.Changes) << row;
    EXPECT_EQ(Ends, c.Ends) << row;
    EXPECT_TRUE(Slider.Focused()) << row; // arrows never move the focus away from a slider
  }
  Changes = 0;
  Slider.SetValue(20); // the value it has: nothing fires
  EXPECT_EQ(Changes, 0);
}

TEST_F(SliderTest, IncrementsSnapStepsFromZeroAndDragsFromTheMinimum) {
  MakeDialogSlider();
  Slider.SetMaxValue(100);
  Slider.SetIncrement(10);
  Slider.SetOptions(0); // SliderOption::Smooth off
  struct Case {
    int Min, Offset, Value;
  };
  for (Case c : {Case{0, 12, 20}, Case{0, 3, 0}, Case{0, 60, 100}, Case{5, 1, 5}, Case{5, 9, 15},
                 Case{5, 15, 25}}) {
    Slider.SetMinValue(c.Min);
    EXPECT_EQ(Slider.OffsetToValue(c.Offset), c.Value) << c.Min << " " << c.Offset;
  }
  Slider.SetValue(5);
  Slider.StepValue(3);
  EXPECT_EQ(Slider.Value(), 10);
  Slider.StepValue(3);
  EXPECT_EQ(Slider.Value(), 20);
  Slider.StepValue(4);
  EXPECT_EQ(Slider.Value(), 10);
  Slider.StepValue(4);
  EXPECT_EQ(Slider.Value(), 5); // 0 is below the minimum
}

TEST_F(SliderTest, IncrementOutsideTheRangeFailsAndAnEmptyRangeIsIgnored) {
  MakeDialogSlider();
  for (int32_t bad : {0, -1, 21}) {
    try {
      Slider.SetIncrement(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Value must be between 1 and 20");
    }
    EXPECT_EQ(Slider.Increment(), 1);
  }
  Slider.SetMinValue(20);
  EXPECT_EQ(Slider.MinValue(), 0);
  Slider.SetRange(7, 3);
  EXPECT_EQ(Slider.MaxValue(), 20);
  Slider.SetIncrement(20);
  Slider.SetMaxValue(5); // the increment is cut to the new range
  EXPECT_EQ(Slider.Increment(), 5);
}

TEST_F(SliderTest, AVerticalSliderHasItsMinimumAtTheBottom) {
  TBitmap thumb(14, 9), ruler(3, 6);
  thumb.Fill(0x00808080);
  ruler.Fill(0x00404040);
  Slider.SetBounds(SX, SY, 17, 71);
  Slider.SetOrientation(TSliderOrientation::Vertical);
  Slider.SetNumThumbStates(1);
  Slider.SetImage(siVThumb, &thumb);
  Slider.SetImage(siVRuler, &ruler);
  Slider.SetMaxValue(20);
  Slider.SetIncrement(1);
  Slider.SetValue(0);
  EXPECT_EQ(Slider.ThumbRect().Top, 62);
  Slider.SetValue(20);
  EXPECT_EQ(Slider.ThumbRect().Top, 0);
  Slider.SetValue(10);
  Slider.SetFocus();
  Host.InputKeyDown(vkUp, 0);
  EXPECT_EQ(Slider.Value(), 11);
  Host.InputKeyDown(vkDown, 0);
  Host.InputKeyDown(vkDown, 0);
  EXPECT_EQ(Slider.Value(), 9);
  Host.InputKeyDown(vkLeft, 0); // nothing on a vertical slider
  EXPECT_EQ(Slider.Value(), 9);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, SX + 6, SY + 2); // above the thumb: next
  EXPECT_EQ(Slider.Value(), 10);
}

TEST_F(SliderTest, TwoStateThumbShowsItsRightHalfWhileHeld) {
  MakeDialogSlider();
  TBitmap strip(18, 14);
  strip.Fill(0x00111111);
  for (int y = 0; y < 14; ++y)
    for (int x = 9; x < 18; ++x)
      strip.SetPixel(x, y, 0x00222222);
  strip.SetPixel(0, 13, 0x00FF00FF);
  Slider.SetImage(siHThumb, &strip);
  Slider.SetNumThumbStates(2);
  EXPECT_EQ(Slider.ThumbRect().Width(), 9);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(SX + 32, SY + 3), 0x00111111u);
  EXPECT_EQ(Host.Picture().Pixel(SX + 31, SY + 13),
            ColorPixel(clBtnFace)); // the key colour left out
  Press(33, 3);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(SX + 32, SY + 3), 0x00222222u);
  Release(33, 3);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(SX + 32, SY + 3), 0x00111111u);
  Slider.SetEnabled(false);
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(SX + 32, SY + 3), 0x00222222u);
}

TEST_F(SliderTest, TicksFocusAndTheHandOverTheThumb) {
  MakeDialogSlider();
  Slider.SetBounds(SX, SY, 71, 30);
  Slider.SetOptions(SliderOption::Smooth | SliderOption::ShowPoints | SliderOption::ShowFocus);
  Slider.SetIncrement(5);
  Host.PaintPending();
  // Ticks at 0, 5, 10, 15, 20 under the thumb's middle: 5 pixels long at the ends, 3 inside.
  const TRect ticks = Slider.TicksRect();
  EXPECT_EQ(ticks.Top, 15);
  for (int v : {0, 5, 10, 15, 20}) {
    const int x = SX + Slider.ValueToOffset(v) + 4;
    const int length = v == 0 || v == 20 ? 5 : 3;
    for (int dy = 0; dy < 6; ++dy)
      EXPECT_EQ(Host.Picture().Pixel(x, SY + ticks.Top + dy) == 0, dy < length) << v << " " << dy;
  }
  EXPECT_EQ(Host.Picture().Pixel(SX + Slider.ValueToOffset(1) + 4, SY + ticks.Top),
            ColorPixel(clBtnFace));
  EXPECT_EQ(Host.Picture().Pixel(SX + 2, SY + 2), ColorPixel(clBtnFace));
  Slider.SetFocus();
  Host.PaintPending();
  EXPECT_NE(Host.Picture().Pixel(SX + 2, SY + 2),
            ColorPixel(clBtnFace)); // the dotted focus rectangle
  Host.InputMouseMove(0, SX + 35, SY + 5);
  EXPECT_EQ(Host.CurrentCursor(), TCursor::HandPoint);
  Host.InputMouseMove(0, SX + 5, SY + 5);
  EXPECT_EQ(Host.CurrentCursor(), TCursor::Default);
}

TEST_F(SliderTest, NoTrackOrATooNarrowRulerFailsNothing) {
  // Without pictures the track is the whole width and the value holds.
  Slider.SetValue(50);
  EXPECT_EQ(Slider.TrackLength(), 150);
  EXPECT_EQ(Slider.Value(), 50);
  Host.PaintPending();
  // As wide as its thumb, the slider has a track of no length: nothing to measure along.
  MakeDialogSlider();
  Slider.SetBounds(SX, SY, 9, 17);
  EXPECT_EQ(Slider.TrackLength(), 0);
  Slider.SetValue(15);
  EXPECT_EQ(Slider.Value(), 15);
  EXPECT_EQ(Slider.ThumbRect().Left, 0);
  EXPECT_EQ(Slider.OffsetToValue(3), 0);
  Press(4, 6);
  Drag(8, 6);
  Release(8, 6);
  EXPECT_EQ(Slider.Value(), 0); // the one place on such a track is the minimum
  // A ruler picture given after the edge size, with no middle part to repeat: drawn as it is.
  Slider.SetBounds(SX, SY, 71, 17);
  TBitmap narrow(4, 3);
  narrow.Fill(0x00333333);
  for (int x = 0; x < 4; ++x)
    narrow.SetPixel(x, 2, 0x00FF00FF);
  Slider.SetImage(siHRuler, &narrow);
  EXPECT_EQ(Slider.Ruler().Width(), 71);
  EXPECT_EQ(Slider.Ruler().Pixel(3, 0), 0x00333333u);
  EXPECT_EQ(Slider.Ruler().Pixel(4, 0), 0x00FF00FFu);
  Slider.SetEdgeSize(2); // unchanged
  Slider.SetEdgeSize(3); // 6 is not less than 4: refused
  EXPECT_EQ(Slider.EdgeSize(), 2);
  Slider.SetEdgeSize(1);
  EXPECT_EQ(Slider.EdgeSize(), 1);
  EXPECT_EQ(Slider.Ruler().Pixel(70, 0), 0x00333333u); // tiled again, to the end
}
