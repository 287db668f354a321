#include "ImageSlider.h"

#include "Errors.h"
#include "Maths.h"

#include <algorithm>

namespace od {

namespace {
int32_t Limit32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
} // namespace

TImageSliderBase::TImageSliderBase(TControl* parent) : TControl(parent, true) {
  TabStop = true;
  SetBounds(Left(), Top(), 150, 40);
}

TImageSliderBase::~TImageSliderBase() {
  OnChange = nullptr;
  OnChanged = nullptr;
  OnDrawPoints = nullptr;
  if (FRepeatTimer)
    if (TControlHost* host = Host()) host->StopTimer(FRepeatTimer);
}

// ---- properties

void TImageSliderBase::SetValue(int32_t value) {
  value = std::max(std::min(value, FMaxValue), FMinValue);
  const int32_t old = FValue;
  FValue = value;
  MoveThumb(ValueToOffset(value));
  if (value != old) DoChange();
}

void TImageSliderBase::SetMinValue(int32_t value) {
  if (value != FMinValue) SetRange(value, FMaxValue);
}

void TImageSliderBase::SetMaxValue(int32_t value) {
  if (value != FMaxValue) SetRange(FMinValue, value);
}

void TImageSliderBase::SetRange(int32_t minValue, int32_t maxValue) {
  if (minValue >= maxValue && !FLoading) return;
  FMinValue = minValue;
  FMaxValue = maxValue;
  if (!FLoading && FIncrement > maxValue - minValue) FIncrement = maxValue - minValue;
  if (FOptions & SliderOption::ShowPoints) Invalidate();
  SetValue(FValue);
  RangeUpdated();
}

void TImageSliderBase::SetIncrement(int32_t value) {
  const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
  if (!FLoading && (value <= 0 || value > range))
    throw Exception("Value must be between 1 and " + std::to_string(range));
  if (value > 0 && value != FIncrement) {
    FIncrement = value;
    SetValue(FValue);
    Invalidate();
  }
}

void TImageSliderBase::SetNumThumbStates(int states) {
  if (states < 1 || states > 2 || states == FNumThumbStates) return;
  FNumThumbStates = states;
  LayoutElements();
}

void TImageSliderBase::SetOrientation(TSliderOrientation orientation) {
  if (orientation == FOrientation) return;
  FOrientation = orientation;
  LayoutElements();
}

void TImageSliderBase::SetBevelStyle(TBevelCut style) {
  if (style == FBevelStyle) return;
  FBevelStyle = style;
  LayoutElements();
  Repaint();
}

void TImageSliderBase::SetEdgeSize(int32_t size) {
  const int ruler = Horizontal() ? FImages[siHRuler].Width() : FImages[siVRuler].Height();
  if (2 * static_cast<int64_t>(size) >= ruler || size == FEdgeSize) return;
  FEdgeSize = size;
  LayoutElements();
}

void TImageSliderBase::SetOptions(TSliderOptions options) {
  if (options == FOptions) return;
  FOptions = options;
  Invalidate();
}

void TImageSliderBase::SetImage(int index, const TBitmap* picture) {
  if (index < 0 || index > 3) return;
  const uint8_t bit = static_cast<uint8_t>(1u << index);
  if (picture) {
    FImages[static_cast<std::size_t>(index)] = *picture;
    FUserImages |= bit;
  } else {
    // The program carries no built-in slider pictures: the picture is empty.
    FImages[static_cast<std::size_t>(index)] = TBitmap();
    FUserImages &= static_cast<uint8_t>(~bit);
    if (!FLoading) {
      FOptions &= static_cast<TSliderOptions>(
          ~(index % 2 == 0 ? SliderOption::ThumbOpaque : SliderOption::RulerOpaque));
      Invalidate();
    }
  }
  LayoutElements();
}

void TImageSliderBase::Loaded() {
  FLoading = false;
  for (int i = 0; i < 4; ++i)
    if (FUserImages & (1u << i)) {
      const TBitmap picture = FImages[static_cast<std::size_t>(i)];
      SetImage(i, &picture);
    }
}

void TImageSliderBase::DoChange() {
  if (OnChange) OnChange();
}

void TImageSliderBase::DoChanged() {
  if (OnChanged) OnChanged();
}

// ---- geometry

TRect TImageSliderBase::SliderRect() const {
  return FBevelStyle == TBevelCut::None ? ClientRect() : ClientRect().Inflate(-1, -1);
}

int32_t TImageSliderBase::TrackStart() const {
  return Horizontal() ? SliderRect().Left : SliderRect().Top;
}

int32_t TImageSliderBase::TrackLength() const {
  if (Horizontal()) return FRuler.Width() - FImages[siHThumb].Width() / FNumThumbStates;
  return FRuler.Height() - FImages[siVThumb].Height();
}

int32_t TImageSliderBase::ValueToOffset(int32_t value) const {
  const TRect s = SliderRect();
  const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
  const double part =
      range > 0 ? (static_cast<double>(value) - FMinValue) / static_cast<double>(range) : 0.0;
  int64_t o = Round(TrackLength() * part) + TrackStart();
  if (!Horizontal()) o = static_cast<int64_t>(s.Top) + s.Bottom - o - FImages[siVThumb].Height();
  return Limit32(std::max<int64_t>(o, TrackStart()));
}

int32_t TImageSliderBase::OffsetToValue(int32_t offset) const {
  const TRect s = SliderRect();
  int64_t o = offset;
  if (!Horizontal()) o = static_cast<int64_t>(Height()) - o - FImages[siVThumb].Height();
  const int32_t length = TrackLength();
  // A slider without pictures has no track to measure along: it stays at its minimum.
  if (length <= 0) return FMinValue;
  const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
  int64_t v = Round(static_cast<double>(o - s.Left) * static_cast<double>(range) / length);
  if (!(FOptions & SliderOption::Smooth) && FIncrement > 0)
    v = Round(static_cast<double>(v) / FIncrement) * FIncrement;
  return Limit32(std::min<int64_t>(FMinValue + std::max<int64_t>(v, 0), FMaxValue));
}

int TImageSliderBase::HitSide(int x, int y) const {
  if (Horizontal()) return x < FThumbRect.Left ? 4 : x >= FThumbRect.Right ? 3 : 0;
  return y < FThumbRect.Top ? 3 : y >= FThumbRect.Bottom ? 4 : 0;
}

TRect TImageSliderBase::RulerHitRect() const {
  const TRect ruler = Bounds(FRulerX, FRulerY, FRuler.Width(), FRuler.Height());
  return Horizontal() ? ruler.Inflate(0, 3) : ruler.Inflate(3, 0);
}

void TImageSliderBase::BuildRulerPicture() {
  const TRect s = SliderRect();
  const TBitmap& source = Horizontal() ? FImages[siHRuler] : FImages[siVRuler];
  const bool h = Horizontal();
  const int along = std::max(h ? s.Width() : s.Height(), 0);
  const int across = h ? source.Height() : source.Width();
  const int length = h ? source.Width() : source.Height();
  if (h)
    FRuler.SetSize(along, across);
  else
    FRuler.SetSize(across, along);
  if (FRuler.Empty()) return;
  // Copies count pixels along the track from position from of the ruler picture to position to.
  TPaintCanvas canvas(FRuler);
  auto piece = [&](int from, int count, int to) {
    if (count <= 0) return;
    if (h)
      canvas.DrawKeyed(to, 0, source, Bounds(from, 0, count, across), 0xFFFFFFFF);
    else
      canvas.DrawKeyed(0, to, source, Bounds(0, from, across, count), 0xFFFFFFFF);
  };
  const int64_t edge = FEdgeSize;
  const int64_t len = along - 2 * edge, seg = length - 2 * edge;
  if (seg < 1) {
    // No middle part to repeat (a picture given after the edge size): the picture as it is.
    FRuler.Fill(source.Pixel(0, source.Height() - 1));
    piece(0, length, 0);
    return;
  }
  const int64_t count = len / seg + 1, rem = len % seg;
  piece(0, static_cast<int>(length - edge), 0);
  for (int64_t i = 1; i <= count - 2; ++i)
    piece(static_cast<int>(edge), static_cast<int>(seg), static_cast<int>(edge + i * seg));
  if (count - 1 > 0)
    piece(static_cast<int>(length - edge - rem), static_cast<int>(edge + rem),
          static_cast<int>(edge + (count - 1) * seg));
}

void TImageSliderBase::LayoutElements() {
  const TRect s = SliderRect();
  BuildRulerPicture();
  if (Horizontal()) {
    const TBitmap& thumb = FImages[siHThumb];
    const int tw = thumb.Width() / FNumThumbStates, th = thumb.Height(), rh = FRuler.Height();
    if (th > rh) {
      FThumbRect = Bounds(s.Left, s.Top, tw, th);
      FRulerX = s.Left;
      FRulerY = s.Top + (th - rh) / 2;
    } else {
      FThumbRect = Bounds(s.Left, s.Top + (rh - th) / 2, tw, th);
      FRulerX = s.Left;
      FRulerY = s.Top;
    }
    FTicksRect = {FRulerX, s.Top + std::max(th, rh) + 1, FRulerX + FRuler.Width(),
                  s.Bottom - s.Top - 1};
  } else {
    const TBitmap& thumb = FImages[siVThumb];
    const int tw = thumb.Width() / FNumThumbStates, th = thumb.Height(), rw = FRuler.Width();
    if (tw > rw) {
      FThumbRect = Bounds(s.Left, s.Top, tw, th);
      FRulerX = s.Left + (tw - rw) / 2;
      FRulerY = s.Top;
    } else {
      FThumbRect = Bounds(s.Left + (rw - tw) / 2, s.Top, tw, th);
      FRulerX = s.Left;
      FRulerY = s.Top;
    }
    FTicksRect = {s.Left + std::max(tw, rw) + 1, FRulerY, s.Right - s.Left - 1,
                  FRulerY + FRuler.Height()};
  }
  SetValue(FValue);
  Invalidate();
}

void TImageSliderBase::MoveThumb(int32_t offset) {
  const int64_t start = TrackStart(), end = start + TrackLength();
  int64_t o = std::max<int64_t>(std::min<int64_t>(offset, end), start);
  o = std::min<int64_t>(ValueToOffset(OffsetToValue(static_cast<int32_t>(o))), end);
  InvalidateRect(FThumbRect);
  if (Horizontal())
    FThumbRect =
        Bounds(static_cast<int>(o), FThumbRect.Top, FThumbRect.Width(), FThumbRect.Height());
  else
    FThumbRect =
        Bounds(FThumbRect.Left, static_cast<int>(o), FThumbRect.Width(), FThumbRect.Height());
  InvalidateRect(FThumbRect);
  if (FDragging) {
    const int32_t value = OffsetToValue(static_cast<int32_t>(o));
    if (value != FValue) {
      FValue = value;
      DoChange();
    }
  }
}

void TImageSliderBase::StepValue(int code) {
  int64_t v;
  const double steps = static_cast<double>(FValue) / std::max(FIncrement, 1);
  switch (code) {
  case 1:
    v = FMinValue;
    break;
  case 2:
    v = FMaxValue;
    break;
  case 3:
    v = Round(steps) * FIncrement + FIncrement;
    break;
  case 4:
    v = Round(steps) * FIncrement - FIncrement;
    break;
  default:
    return;
  }
  if (v >= FMaxValue)
    v = FMaxValue;
  else if (v <= FMinValue)
    v = FMinValue;
  if (v != FValue) SetValue(static_cast<int32_t>(v));
}

// ---- mouse and keys

void TImageSliderBase::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left && !(shift & ssDouble)) {
    if (CanFocus()) SetFocus();
    if (FThumbRect.Contains(x, y)) {
      if (AllowChange()) ThumbPress(button, shift, x, y);
    } else if (RulerHitRect().Contains(x, y) && AllowChange()) {
      SetMouseCapture(true);
      FTracking = true;
      FLastX = x;
      FLastY = y;
      FSide = HitSide(x, y);
      RepeatStep();
    }
  }
  TControl::MouseDown(button, shift, x, y);
}

void TImageSliderBase::ThumbPress(TMouseButton button, TShiftState, int x, int y) {
  if (button != TMouseButton::Left) return;
  FDragging = true;
  FThumbHeld = true;
  FGrab = Horizontal() ? x - FThumbRect.Left : y - FThumbRect.Top;
  InvalidateRect(FThumbRect);
  Update();
}

void TImageSliderBase::MouseMove(TShiftState shift, int x, int y) {
  if ((shift & ssLeft) && FDragging) ThumbDrag(shift, x, y);
  if (FTracking) {
    FLastX = x;
    FLastY = y;
  }
}

void TImageSliderBase::ThumbDrag(TShiftState, int x, int y) {
  MoveThumb(Horizontal() ? x - FGrab : y - FGrab);
}

void TImageSliderBase::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  EndTracking();
  if (FDragging) ThumbRelease(button, shift, x, y);
  TControl::MouseUp(button, shift, x, y);
}

void TImageSliderBase::ThumbRelease(TMouseButton button, TShiftState, int, int) {
  if (button != TMouseButton::Left) return;
  FDragging = false;
  FThumbHeld = false;
  InvalidateRect(FThumbRect);
  Update();
  DoChanged();
}

void TImageSliderBase::RepeatStep() {
  if (HitSide(FLastX, FLastY) != FSide) return;
  StepValue(FSide);
  if (!FRepeatTimer)
    if (TControlHost* host = Host())
      FRepeatTimer = host->StartTimer(RepeatInterval, [this] { RepeatStep(); });
}

void TImageSliderBase::EndTracking() {
  if (!FTracking) return;
  if (FRepeatTimer)
    if (TControlHost* host = Host()) host->StopTimer(FRepeatTimer);
  FRepeatTimer = 0;
  FTracking = false;
  SetMouseCapture(false);
  DoChanged();
}

bool TImageSliderBase::KeyDown(int32_t key, TShiftState shift) {
  if (shift & (ssShift | ssCtrl | ssAlt)) return false;
  int code = 0;
  if (key == vkHome)
    code = 1;
  else if (key == vkEnd)
    code = 2;
  else if (Horizontal() && key == vkLeft)
    code = 4;
  else if (Horizontal() && key == vkRight)
    code = 3;
  else if (!Horizontal() && key == vkUp)
    code = 3;
  else if (!Horizontal() && key == vkDown)
    code = 4;
  if (code == 0 || !AllowChange()) return false;
  StepValue(code);
  DoChanged();
  return true;
}

TCursor TImageSliderBase::CursorAt(int x, int y) const {
  return FThumbRect.Contains(x, y) ? TCursor::HandPoint : Cursor;
}

void TImageSliderBase::FocusChanged(bool) {
  if (FOptions & SliderOption::ShowFocus) Invalidate();
}

void TImageSliderBase::EnabledChanged() {
  InvalidateRect(FThumbRect);
}

void TImageSliderBase::Resized() {
  if (!FLoading) LayoutElements();
}

// ---- painting

void TImageSliderBase::Paint(TPaintCanvas& canvas) {
  FOffscreen.SetSize(Width(), Height());
  TPaintCanvas off(FOffscreen);
  TRect r = ClientRect();
  if (FBevelStyle != TBevelCut::None) {
    if (FBevelStyle == TBevelCut::Lowered)
      off.Frame3D(r, clBtnShadow, clBtnHighlight);
    else
      off.Frame3D(r, clBtnHighlight, clBtnShadow);
    r = r.Inflate(-1, -1);
  }
  off.BrushColor = Color();
  off.FillRect(r);
  if (FRuler.Width() > 0) {
    if (FOptions & SliderOption::RulerOpaque)
      off.Draw(FRulerX, FRulerY, FRuler);
    else
      off.DrawTransparent(FRulerX, FRulerY, FRuler);
  }
  if ((FOptions & SliderOption::ShowFocus) && Focused())
    off.DrawFocusRect(SliderRect().Inflate(-2, -2));
  if (FOptions & SliderOption::ShowPoints) {
    if (OnDrawPoints)
      OnDrawPoints(off);
    else
      DrawTicks(off, FIncrement, 3, 5);
  }
  const TBitmap& thumb = Horizontal() ? FImages[siHThumb] : FImages[siVThumb];
  if (!thumb.Empty()) {
    TRect part{0, 0, thumb.Width(), thumb.Height()};
    if (FNumThumbStates == 2) {
      const int half = thumb.Width() / 2;
      part = FThumbHeld || !Enabled() ? TRect{half, 0, 2 * half, thumb.Height()}
                                      : TRect{0, 0, half, thumb.Height()};
    }
    if (FOptions & SliderOption::ThumbOpaque)
      off.DrawKeyed(FThumbRect.Left, FThumbRect.Top, thumb, part, 0xFFFFFFFF);
    else
      off.DrawTransparent(FThumbRect.Left, FThumbRect.Top, thumb, part);
  }
  canvas.Draw(0, 0, FOffscreen);
}

void TImageSliderBase::DrawDefaultTicks(TPaintCanvas& canvas, int32_t step, int innerLength,
                                        int endLength) {
  DrawTicks(canvas, step, innerLength, endLength);
}

void TImageSliderBase::DrawTicks(TPaintCanvas& canvas, int32_t step, int innerLength,
                                 int endLength) {
  const int64_t range = static_cast<int64_t>(FMaxValue) - FMinValue;
  const int32_t length = TrackLength();
  step = std::max(step, 1);
  int64_t k = 1, n = 0;
  for (;; ++k) {
    n = Round(static_cast<double>(range) / (static_cast<double>(step) * k));
    const int64_t gap = n != 0 ? length / n : length;
    if (gap >= 4 || gap >= length) break;
  }
  canvas.PenColor = clWindowText;
  const int half = Horizontal() ? FThumbRect.Width() / 2 : FThumbRect.Height() / 2;
  for (int64_t i = 0; i <= n; ++i) {
    const int32_t value = i == n ? FMaxValue : Limit32(FMinValue + i * step * k);
    const int extent = i == 0 || i == n ? endLength : innerLength;
    const int at = ValueToOffset(value) + half;
    if (Horizontal()) {
      canvas.MoveTo(at, FTicksRect.Top);
      canvas.LineTo(at, FTicksRect.Top + extent);
    } else {
      canvas.MoveTo(FTicksRect.Left, at);
      canvas.LineTo(FTicksRect.Left + extent, at);
    }
  }
}

} // namespace od
