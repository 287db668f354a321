/*
 * Paints the dialog controls and turns mouse and key input into their state. Setters store a value
 * and call Invalidate, and the Paint methods later draw from the stored state. Captions of the
 * label, check box and speed button go through DrawControlText, which uses the font already set on
 * the canvas, so Paint assigns canvas.Font first. The check box and speed button change their
 * pressed look themselves and pass mouse presses and releases on to TControl, whose inherited
 * FClicked gates their drag handling.
 */
#include "StandardControls.h"

#include <algorithm>

namespace od {

void DrawControlText(TPaintCanvas& canvas, const TRect& r, const std::string& text, uint32_t flags,
                     bool enabled, TColor color) {
  if (enabled) {
    canvas.FontColor = color;
    canvas.DrawText(r, text, flags);
    return;
  }
  // The shifted highlight copy goes first so that the shadow copy covers it where they overlap; in
  // the other order the text would look washed out. The color argument has no effect here.
  canvas.FontColor = clBtnHighlight;
  canvas.DrawText(r.Offset(1, 1), text, flags);
  canvas.FontColor = clBtnShadow;
  canvas.DrawText(r, text, flags);
}

// ---- TPanel

void TPanel::Paint(TPaintCanvas& canvas) {
  canvas.BrushColor = Color();
  canvas.FillRect(ClientRect());
  if (Bevel == TBevelKind::Raised) canvas.Frame3D(ClientRect(), clBtnHighlight, clBtnShadow);
  if (Bevel == TBevelKind::Lowered) canvas.Frame3D(ClientRect(), clBtnShadow, clBtnHighlight);
}

// ---- TShape

void TShape::SetPenColor(TColor color) {
  // Setting the same colour again costs no repaint.
  if (color == FPen) return;
  FPen = color;
  Invalidate();
}

void TShape::SetBrushColor(TColor color) {
  if (color == FBrush) return;
  FBrush = color;
  Invalidate();
}

void TShape::Paint(TPaintCanvas& canvas) {
  canvas.PenColor = FPen;
  canvas.BrushColor = FBrush;
  canvas.Rectangle(ClientRect());
}

// ---- TLabel

void TLabel::SetTransparent(bool transparent) {
  FTransparent = transparent;
  Invalidate();
}

void TLabel::SetWordWrap(bool wordWrap) {
  FWordWrap = wordWrap;
  AdjustSize();
  Invalidate();
}

void TLabel::SetAlignment(TAlignment alignment) {
  FAlignment = alignment;
  Invalidate();
}

void TLabel::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  AdjustSize();
}

void TLabel::CaptionChanged() {
  AdjustSize();
  Invalidate();
}

void TLabel::FontChanged() {
  AdjustSize();
  Invalidate();
}

uint32_t TLabel::TextFlags() const {
  // dtLeft is 0 and adds no bit; a centred, wrapping label gives 1 | 4 = 5. dtNoPrefix is never
  // set, which is why AdjustSize measures lines without their "&".
  const uint32_t align = FAlignment == TAlignment::Center  ? uint32_t{dtCenter}
                         : FAlignment == TAlignment::Right ? uint32_t{dtRight}
                                                           : uint32_t{dtLeft};
  return align | (FWordWrap ? uint32_t{dtWordBreak} : 0u);
}

// Measures with the same line breaking as drawing: three lines in a font 13 high give a height of
// 39. With wrapping, the current width is the input that decides the breaks, so it must be kept.
void TLabel::AdjustSize() {
  if (!FAutoSize) return;
  const std::vector<std::string> lines = TextLines(Font(), Caption(), Width(), FWordWrap, true);
  int widest = 0;
  for (const std::string& line : lines)
    widest = std::max(widest, TextWidth(Font(), StripPrefixes(line)));
  const int height = TextHeight(Font()) * static_cast<int>(lines.size());
  SetBounds(Left(), Top(), FWordWrap ? Width() : widest, height);
}

void TLabel::Paint(TPaintCanvas& canvas) {
  if (!FTransparent) {
    canvas.BrushColor = Color();
    canvas.FillRect(ClientRect());
  }
  if (Caption().empty()) return;
  canvas.Font = Font();
  DrawControlText(canvas, ClientRect(), Caption(), TextFlags(), Enabled(), FontColor());
}

// ---- TCheckBox

namespace {
// The check mark, 7 x 7, one string per row.
const char* const CheckMark[7] = {"......#", ".....##", "#...###", "##.###.",
                                  "#####..", ".###...", "..#...."};
} // namespace

TCheckBox::TCheckBox(TControl* parent) : TControl(parent, true) {
  TabStop = true;
}

void TCheckBox::SetChecked(bool checked) {
  if (checked == FChecked) return;
  FChecked = checked;
  Invalidate();
  // The base Click is named explicitly: the override calls SetChecked with the opposite state, so
  // a plain Click() would recurse without end. FChecked is already stored, so a handler reads the
  // new state.
  TControl::Click();
}

TCheckBox::TLayout TCheckBox::Layout() const {
  TLayout l;
  // Box and caption are centred separately: at height 21 the box starts at (21 - 13) / 2 = 4. The
  // caption starts at 17, four pixels after the box.
  l.Box = Bounds(0, (Height() - 13) / 2, 13, 13);
  const int w = TextWidth(Font(), StripPrefixes(Caption())), h = TextHeight(Font());
  l.Caption = Bounds(17, (Height() - h) / 2, w, h);
  return l;
}

void TCheckBox::Paint(TPaintCanvas& canvas) {
  const TLayout l = Layout();
  canvas.BrushColor = Color();
  canvas.FillRect(ClientRect());
  // Two one-pixel frames reduce the 13 x 13 box to a 9 x 9 inside; the 7 x 7 mark at offset 3
  // leaves one pixel free around it.
  canvas.Frame3D(l.Box, clBtnShadow, clBtnHighlight);
  canvas.Frame3D(l.Box.Inflate(-1, -1), cl3DDkShadow, clBtnFace);
  canvas.BrushColor = FPushed || !Enabled() ? clBtnFace : clWindow;
  canvas.FillRect(l.Box.Inflate(-2, -2));
  if (FChecked) {
    const TColor mark = Enabled() ? clWindowText : clGrayText;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 7; ++col)
        if (CheckMark[row][col] == '#')
          canvas.SetPixel(l.Box.Left + 3 + col, l.Box.Top + 3 + row, mark);
  }
  canvas.Font = Font();
  DrawControlText(canvas, l.Caption, Caption(), dtLeft, Enabled(), FontColor());
  // Comes last because it inverts pixels already painted. The fill at the start of Paint removes
  // the previous rectangle, which a second inversion would otherwise cancel.
  if (Focused() && Host()->ShowFocusCues()) canvas.DrawFocusRect(l.Caption.Inflate(1, 1));
}

void TCheckBox::SetPushed(bool pushed) {
  if (pushed == FPushed) return;
  FPushed = pushed;
  Invalidate();
}

void TCheckBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left) {
    SetFocus();
    SetPushed(true);
  }
  // A double click counts as two clicks on a check box.
  TControl::MouseDown(button, shift & ~ssDouble, x, y);
}

void TCheckBox::MouseMove(TShiftState, int x, int y) {
  // Dragging off the box lifts the pressed look and dragging back restores it.
  if (FClicked) SetPushed(ClientRect().Contains(x, y));
}

void TCheckBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left) SetPushed(false);
  TControl::MouseUp(button, shift, x, y);
}

bool TCheckBox::KeyDown(int32_t key, TShiftState) {
  if (key != vkSpace) return false;
  FSpaceDown = true;
  SetPushed(true);
  return true;
}

void TCheckBox::KeyUp(int32_t key, TShiftState) {
  // A release counts only if this box also saw the press, so Space pressed elsewhere does not
  // toggle it.
  if (key != vkSpace || !FSpaceDown) return;
  FSpaceDown = false;
  SetPushed(false);
  Click();
}

// ---- TSpeedButton

void TSpeedButton::Paint(TPaintCanvas& canvas) {
  if (!Transparent) {
    canvas.BrushColor = Color();
    canvas.FillRect(ClientRect());
  }
  // A disabled button shows no frame, even if FDown or FHover is still set.
  const bool pressed = FDown && Enabled();
  if (pressed)
    canvas.Frame3D(ClientRect(), clBtnShadow, clBtnHighlight);
  else if (FHover && Enabled())
    canvas.Frame3D(ClientRect(), clBtnHighlight, clBtnShadow);
  canvas.Font = Font();
  const TRect r = pressed ? ClientRect().Offset(1, 1) : ClientRect();
  DrawControlText(canvas, r, Caption(), dtCenter | dtVCenter, Enabled(), FontColor());
}

void TSpeedButton::MouseEnter() {
  FHover = true;
  Invalidate();
}

void TSpeedButton::MouseLeave() {
  FHover = false;
  Invalidate();
}

void TSpeedButton::SetDown(bool down) {
  if (down == FDown) return;
  FDown = down;
  Invalidate();
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // The second press of a double click does not lower the button here; unlike the check box, the
  // shift state is passed on unchanged.
  if (button == TMouseButton::Left && !(shift & ssDouble)) SetDown(true);
  TControl::MouseDown(button, shift, x, y);
}

void TSpeedButton::MouseMove(TShiftState, int x, int y) {
  if (FClicked) SetDown(ClientRect().Contains(x, y));
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left) SetDown(false);
  TControl::MouseUp(button, shift, x, y);
}

} // namespace od
