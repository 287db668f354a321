// Input in our own words: mouse buttons, key codes, shift states and the events that the
// display turns its input into. One mapping from the display system's input to these, in
// the display unit, serves every window.
#pragma once

#include <cstdint>

namespace od {

enum class TMouseButton { Left, Right, Middle, Other };

// Keys: the character for printable keys (Space is ' '), else one of these.
enum TKeyCode : int32_t {
  vkTab = 9,
  vkReturn = 13, // the main Enter key and the keypad's
  vkEscape = 27,
  vkSpace = 32,
  vkOther = 0x10000,
  vkLeft,
  vkUp,
  vkRight,
  vkDown,
  vkHome,
  vkEnd,
};

enum TShiftFlag : uint16_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64, // the second press of a double click
};
using TShiftState = uint16_t;

enum class TInputKind {
  None,
  MouseMove,
  MouseDown,
  MouseUp,
  KeyDown,
  KeyUp,
  Text,    // characters typed, as UTF-8 in Text
  Exposed, // part of the window must be shown again
  FocusGained,
  FocusLost,
  MouseLeave,
  CloseRequest, // the window's close box, or the window manager's close
  Resized,      // the window's client area has another size (or its display another rate)
};

struct TInputEvent {
  TInputKind Kind = TInputKind::None;
  uint32_t WindowId = 0; // the window the event belongs to (0: none of ours)
  int X = 0, Y = 0;      // pointer position in the window's client area
  TMouseButton Button = TMouseButton::Other;
  int Clicks = 0;        // presses in a row of this button
  int32_t Key = 0;       // a TKeyCode
  TShiftState Shift = 0; // modifier keys and the mouse buttons held
  char Text[32] = {};
};

} // namespace od
