// The image slider: a groove built by tiling a small ruler picture along the control and a
// thumb picture (optionally two states, normal and held) that moves along it. It keeps Value
// in MinValue..MaxValue, can snap to multiples of Increment, and is worked by dragging the
// thumb, by holding the mouse on the groove beside it, and by the arrow, Home and End keys.
#pragma once

#include "Controls.h"

#include <array>
#include <cstdint>
#include <functional>

namespace od {

enum class TBevelCut { None, Lowered, Raised, Space };
enum class TSliderOrientation { Horizontal, Vertical };
// The slider's options, as flags of TSliderOptions.
namespace SliderOption {
enum : uint8_t {
  ShowFocus = 1,
  ShowPoints = 2,
  Smooth = 4,
  RulerOpaque = 8,
  ThumbOpaque = 16,
};
} // namespace SliderOption
using TSliderOptions = uint8_t;

// The pictures, by index.
enum TSliderImage { siHThumb = 0, siHRuler = 1, siVThumb = 2, siVRuler = 3 };

class TImageSliderBase : public TControl {
public:
  explicit TImageSliderBase(TControl* parent);
  ~TImageSliderBase() override;

  int32_t Value() const { return FValue; }
  // Clamped into the range, not snapped; OnChange fires when the value changes.
  void SetValue(int32_t value);
  int32_t MinValue() const { return FMinValue; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMinValue(int32_t value);
  void SetMaxValue(int32_t value);
  // A range with min >= max is refused silently (except while loading).
  void SetRange(int32_t minValue, int32_t maxValue);
  int32_t Increment() const { return FIncrement; }
  // Fails with "Value must be between 1 and <range>" outside 1..MaxValue - MinValue.
  void SetIncrement(int32_t value);
  int NumThumbStates() const { return FNumThumbStates; }
  void SetNumThumbStates(int states);
  TSliderOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TSliderOrientation orientation);
  TBevelCut BevelStyle() const { return FBevelStyle; }
  void SetBevelStyle(TBevelCut style);
  int32_t EdgeSize() const { return FEdgeSize; }
  void SetEdgeSize(int32_t size);
  TSliderOptions Options() const { return FOptions; }
  void SetOptions(TSliderOptions options);
  const TBitmap& Image(int index) const { return FImages[static_cast<std::size_t>(index)]; }
  // A picture given is copied in; none (nullptr) takes the built-in one, which is empty.
  void SetImage(int index, const TBitmap* picture);
  uint8_t UserImages() const { return FUserImages; }

  // Settings made as a form is read: the range and increment are not checked, and Loaded
  // then sets every user picture again, so that the layout sees the final pictures.
  void BeginLoading() { FLoading = true; }
  void Loaded();

  std::function<void()> OnChange;  // every change of Value
  std::function<void()> OnChanged; // the end of a drag, of a groove click, and every key step
  std::function<void(TPaintCanvas&)> OnDrawPoints;

  virtual bool AllowChange() { return true; }
  virtual TRect SliderRect() const;
  virtual int32_t CurrentValue() const { return FValue; }
  virtual void RangeUpdated() {}
  virtual void ThumbPress(TMouseButton button, TShiftState shift, int x, int y);
  virtual void ThumbDrag(TShiftState shift, int x, int y);
  virtual void ThumbRelease(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DrawDefaultTicks(TPaintCanvas& canvas, int32_t step, int innerLength, int endLength);
  virtual void DoChange();
  virtual void DoChanged();

  // The geometry, which painting and the mouse share.
  int32_t TrackLength() const;
  int32_t ValueToOffset(int32_t value) const;
  int32_t OffsetToValue(int32_t offset) const;
  const TBitmap& Ruler() const { return FRuler; }
  int RulerX() const { return FRulerX; }
  int RulerY() const { return FRulerY; }
  TRect ThumbRect() const { return FThumbRect; }
  TRect TicksRect() const { return FTicksRect; }
  // 4 (prior) before the thumb, 3 (next) after it, 0 on it.
  int HitSide(int x, int y) const;
  // 1 minimum, 2 maximum, 3 next and 4 prior multiple of Increment (counted from 0).
  void StepValue(int code);

  bool Dragging() const { return FDragging; }
  bool Tracking() const { return FTracking; }
  bool ThumbHeld() const { return FThumbHeld; }
  bool RepeatTimerRunning() const { return FRepeatTimer != 0; }

  void Paint(TPaintCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool KeyDown(int32_t key, TShiftState shift) override;
  bool WantsArrows() const override { return true; }
  TCursor CursorAt(int x, int y) const override;
  void FocusChanged(bool focused) override;
  void EnabledChanged() override;
  void Resized() override;

  static constexpr uint32_t RepeatInterval = 400;

protected:
  void LayoutElements();
  void BuildRulerPicture();
  void MoveThumb(int32_t offset);
  void DrawTicks(TPaintCanvas& canvas, int32_t step, int innerLength, int endLength);

private:
  bool Horizontal() const { return FOrientation == TSliderOrientation::Horizontal; }
  int32_t TrackStart() const;
  TRect RulerHitRect() const;
  void RepeatStep();
  void EndTracking();

  std::array<TBitmap, 4> FImages;
  uint8_t FUserImages = 0;
  TBitmap FRuler;     // the groove as built from the ruler picture
  TBitmap FOffscreen; // each paint goes through it
  int FRulerX = 0, FRulerY = 0;
  TRect FThumbRect, FTicksRect;
  int32_t FValue = 0, FMinValue = 0, FMaxValue = 100, FIncrement = 10, FEdgeSize = 2;
  int FNumThumbStates = 2;
  TSliderOrientation FOrientation = TSliderOrientation::Horizontal;
  TBevelCut FBevelStyle = TBevelCut::None;
  TSliderOptions FOptions =
      SliderOption::ShowFocus | SliderOption::ShowPoints | SliderOption::Smooth;
  bool FLoading = false;
  bool FThumbHeld = false, FDragging = false, FTracking = false;
  int FGrab = 0;
  int FLastX = 0, FLastY = 0, FSide = 0;
  uintptr_t FRepeatTimer = 0;
};

// The slider as placed on a form.
class TImageSlider : public TImageSliderBase {
public:
  using TImageSliderBase::TImageSliderBase;
};

} // namespace od
