// The system colours of the dialogs, as the platform the dialog comes from has them. A system
// colour is named by a value of its own (top byte 0xFF, the colour's index below) and
// resolved to its current RGB value by ColorToRGB.
#pragma once

#include "Canvas.h"

#include <cstdint>

namespace od {

inline constexpr uint32_t SystemColorFlag = 0xFF000000;
inline constexpr TColor clWindow = TColor(SystemColorFlag | 5);
inline constexpr TColor clWindowFrame = TColor(SystemColorFlag | 6);
inline constexpr TColor clWindowText = TColor(SystemColorFlag | 8);
inline constexpr TColor clBtnFace = TColor(SystemColorFlag | 15);
inline constexpr TColor clBtnShadow = TColor(SystemColorFlag | 16);
inline constexpr TColor clGrayText = TColor(SystemColorFlag | 17);
inline constexpr TColor clBtnHighlight = TColor(SystemColorFlag | 20);
inline constexpr TColor cl3DDkShadow = TColor(SystemColorFlag | 21);
inline constexpr TColor clInfoText = TColor(SystemColorFlag | 23);
inline constexpr TColor clInfoBk = TColor(SystemColorFlag | 24);

inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clWhite = RGB(255, 255, 255);
inline constexpr TColor clFuchsia = RGB(255, 0, 255);

// The RGB value (0x00BBGGRR) of a colour; a system colour is looked up, any other keeps its
// three colour bytes.
constexpr TColor ColorToRGB(TColor color) {
  if ((color.Value & 0xFF000000u) != SystemColorFlag) return TColor(color.Value & 0x00FFFFFFu);
  switch (color.Value & 0xFFu) {
  case 5:
    return RGB(255, 255, 255); // window
  case 6:
    return RGB(0, 0, 0); // window frame
  case 8:
    return RGB(0, 0, 0); // window text
  case 15:
    return RGB(236, 233, 216); // button face
  case 16:
    return RGB(172, 168, 153); // button shadow
  case 17:
    return RGB(128, 128, 128); // grey text
  case 20:
    return RGB(255, 255, 255); // button highlight
  case 21:
    return RGB(113, 111, 100); // dark 3-D shadow
  case 23:
    return RGB(0, 0, 0); // hint text
  case 24:
    return RGB(255, 255, 225); // hint background
  default:
    return RGB(0, 0, 0);
  }
}

// The pixel word of any colour, system colours resolved.
constexpr uint32_t ColorPixel(TColor color) {
  return ColorToPixel(ColorToRGB(color));
}
// The colour value of a pixel word.
constexpr TColor PixelToColor(uint32_t pixel) {
  return TColor(((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF));
}

} // namespace od
