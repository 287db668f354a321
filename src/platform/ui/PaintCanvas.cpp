/*
 * Paints into a bitmap through an origin and a clip: callers use their own coordinates, each
 * operation adds the origin, and pixels are written only inside the clip, which is held in the
 * bitmap's coordinates. Simple shapes and pictures are cut to the clip before their rows are
 * written. Slanted lines and partly clipped text are drawn whole on a scratch picture filled with
 * a key colour, then copied by DrawKeyed, which skips the key. The text functions at the end break
 * text into lines and handle "&" prefixes, and DrawText builds on them.
 */
#include "PaintCanvas.h"

#include "Resizer.h"
#include "SystemColors.h"

#include <algorithm>
#include <vector>

namespace od {

TPaintCanvas::TPaintCanvas(TBitmap& target)
    : FTarget(target), FClip{0, 0, target.Width(), target.Height()} {}

// The clip is given in target coordinates and is not moved by the origin. Cutting it to the bitmap
// here is what allows the methods below to write through ScanLine without further checks, so FClip
// must not grow beyond the bitmap.
TPaintCanvas::TPaintCanvas(TBitmap& target, int originX, int originY, const TRect& clip)
    : FTarget(target), FOriginX(originX), FOriginY(originY),
      FClip(Intersect(clip, {0, 0, target.Width(), target.Height()})) {}

void TPaintCanvas::SetPixel(int x, int y, TColor color) {
  x += FOriginX;
  y += FOriginY;
  if (FClip.Contains(x, y)) FTarget.SetPixel(x, y, ColorPixel(color));
}

uint32_t TPaintCanvas::PixelWord(int x, int y) const {
  x += FOriginX;
  y += FOriginY;
  // Reading is bounded by the bitmap, not the clip, so a pixel outside the clip can be read though
  // not painted; outside the bitmap the answer is 0.
  if (x < 0 || y < 0 || x >= FTarget.Width() || y >= FTarget.Height()) return 0;
  return FTarget.Pixel(x, y);
}

void TPaintCanvas::LineTo(int x, int y) {
  // Summed in 64 bits, so that far-off coordinates plus the origin cannot overflow.
  const int64_t x0 = static_cast<int64_t>(FPenX) + FOriginX,
                y0 = static_cast<int64_t>(FPenY) + FOriginY;
  const int64_t x1 = static_cast<int64_t>(x) + FOriginX, y1 = static_cast<int64_t>(y) + FOriginY;
  // The pen moves before any early return, so a line that is clipped away still sets the start of
  // the next one.
  FPenX = x;
  FPenY = y;
  if (FClip.Empty() || (x0 == x1 && y0 == y1)) return;
  const uint32_t pixel = ColorPixel(PenColor);
  if (x0 == x1 || y0 == y1) {
    // Level or upright: one span, the end pixel left out.
    const bool level = y0 == y1;
    const int64_t a0 = level ? x0 : y0, a1 = level ? x1 : y1, across = level ? y0 : x0;
    // Turns either direction into a half-open span without the end pixel. From 5 to 2 the pixels
    // are 5, 4 and 3: lo is 2 + 1 and hi is 5 + 1. The same step cuts the span to the clip.
    const int64_t lo = std::max<int64_t>(a0 < a1 ? a0 : a1 + 1, level ? FClip.Left : FClip.Top);
    const int64_t hi = std::min<int64_t>(a0 < a1 ? a1 : a0 + 1, level ? FClip.Right : FClip.Bottom);
    // The loop below checks only the position along the line, so the row or column it lies on is
    // checked here.
    if (across < (level ? FClip.Top : FClip.Left) || across >= (level ? FClip.Bottom : FClip.Right))
      return;
    for (int64_t a = lo; a < hi; ++a)
      if (level)
        FTarget.ScanLine(static_cast<int>(across))[a] = pixel;
      else
        FTarget.ScanLine(static_cast<int>(a))[across] = pixel;
    return;
  }
  // A slanted line: the canvas's own walk on a picture the size of the clip, which clips it
  // exactly there, then the pixels it set copied over.
  static TBitmap scratch;
  // Flipping the colour bits gives a key that cannot equal the line's own pixel, so no part of the
  // line is lost in the copy.
  const uint32_t key = pixel ^ 0x00FFFFFF;
  scratch.SetSize(FClip.Width(), FClip.Height());
  // The scratch picture is kept between calls and may hold an earlier line, so it is filled afresh
  // each time.
  scratch.Fill(key);
  TCanvas canvas(scratch);
  canvas.PenColor = ColorToRGB(PenColor);
  canvas.MoveTo(x0 - FClip.Left, y0 - FClip.Top);
  canvas.LineTo(x1 - FClip.Left, y1 - FClip.Top);
  // DrawKeyed adds the origin again, so it is taken off here to land the scratch picture exactly
  // on the clip.
  DrawKeyed(FClip.Left - FOriginX, FClip.Top - FOriginY, scratch,
            {0, 0, FClip.Width(), FClip.Height()}, key);
}

void TPaintCanvas::FillRect(const TRect& r) {
  // Right and Bottom are exclusive: a rectangle from 2 to 5 fills columns 2, 3 and 4.
  const TRect c = Intersect(r.Offset(FOriginX, FOriginY), FClip);
  if (c.Empty()) return;
  const uint32_t brush = ColorPixel(BrushColor);
  for (int y = c.Top; y < c.Bottom; ++y)
    std::fill(FTarget.ScanLine(y) + c.Left, FTarget.ScanLine(y) + c.Right, brush);
}

void TPaintCanvas::Rectangle(const TRect& r) {
  if (r.Empty()) return;
  const TColor brush = BrushColor;
  // FillRect takes its colour from BrushColor, so the pen colour is lent to it for the whole
  // rectangle; the caller's brush is then put back and fills the inside. A 10 by 6 rectangle keeps
  // an 8 by 4 inside, a 2 by 2 one is all pen.
  BrushColor = PenColor;
  FillRect(r);
  BrushColor = brush;
  FillRect(r.Inflate(-1, -1));
}

void TPaintCanvas::Frame3D(const TRect& r, TColor topLeft, TColor bottomRight) {
  if (r.Empty()) return;
  const TColor brush = BrushColor;
  BrushColor = topLeft;
  // The first two strokes stop a pixel short, leaving the top-right and bottom-left corners to the
  // second colour. In a 4 by 4 frame they cover positions 0 to 2, and the other two the whole of
  // column 3 and row 3.
  FillRect({r.Left, r.Top, r.Right - 1, r.Top + 1});
  FillRect({r.Left, r.Top, r.Left + 1, r.Bottom - 1});
  BrushColor = bottomRight;
  FillRect({r.Right - 1, r.Top, r.Right, r.Bottom});
  FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom});
  BrushColor = brush;
}

void TPaintCanvas::DrawFocusRect(const TRect& r) {
  if (r.Empty()) return;
  // Every other pixel of the outline, walked round from the top-left corner, is inverted.
  int n = 0;
  auto dot = [&](int x, int y) {
    x += FOriginX;
    y += FOriginY;
    // The count goes on for clipped pixels too, so the dots keep their places when only part of
    // the outline is painted. As the pixels are inverted, drawing the same rectangle again with
    // the same clip restores them.
    if ((n++ & 1) == 0 && FClip.Contains(x, y)) FTarget.ScanLine(y)[x] ^= 0x00FFFFFF;
  };
  for (int x = r.Left; x < r.Right; ++x)
    dot(x, r.Top);
  for (int y = r.Top + 1; y < r.Bottom; ++y)
    dot(r.Right - 1, y);
  // With a single row, the way back would run over the top edge again and disturb its dots; the
  // width check below does the same for a single column. A 4 by 3 outline visits 4, 2, 3 and 1
  // pixels, each corner once.
  if (r.Height() > 1)
    for (int x = r.Right - 2; x >= r.Left; --x)
      dot(x, r.Bottom - 1);
  if (r.Width() > 1)
    for (int y = r.Bottom - 2; y > r.Top; --y)
      dot(r.Left, y);
}

void TPaintCanvas::Draw(int x, int y, const TBitmap& picture) {
  const TRect c =
      Intersect(Bounds(x + FOriginX, y + FOriginY, picture.Width(), picture.Height()), FClip);
  // The offsets turn a target position back into a picture position. Drawn at x = -3 with the
  // origin and the clip's left edge at 10, the copy starts at picture column 10 + 3 - 10 = 3.
  for (int row = c.Top; row < c.Bottom; ++row)
    std::copy_n(picture.ScanLine(row - y - FOriginY) + (c.Left - x - FOriginX), c.Width(),
                FTarget.ScanLine(row) + c.Left);
}

void TPaintCanvas::DrawKeyed(int x, int y, const TBitmap& picture, const TRect& part,
                             uint32_t key) {
  const TRect src = Intersect(part, {0, 0, picture.Width(), picture.Height()});
  // The top-left of the part, once cut to the picture, lands on (x, y). A part starting at column
  // 20, drawn at x = 5 with origin 100, gives dx = 85, so picture column 22 goes to target column
  // 107.
  const int dx = x + FOriginX - src.Left, dy = y + FOriginY - src.Top; // picture to target
  const TRect c = Intersect(src.Offset(dx, dy), FClip);
  for (int row = c.Top; row < c.Bottom; ++row) {
    const uint32_t* in = picture.ScanLine(row - dy);
    uint32_t* out = FTarget.ScanLine(row);
    for (int col = c.Left; col < c.Right; ++col)
      if (in[col - dx] != key) out[col] = in[col - dx];
  }
}

void TPaintCanvas::DrawTransparent(int x, int y, const TBitmap& picture) {
  DrawTransparent(x, y, picture, {0, 0, picture.Width(), picture.Height()});
}

void TPaintCanvas::DrawTransparent(int x, int y, const TBitmap& picture, const TRect& part) {
  // The key is read from the picture below, so an empty one has to leave first.
  if (picture.Empty()) return;
  // The bottom-left pixel of the whole picture is the transparent colour, even when the part drawn
  // lies elsewhere; pixels equal to it are skipped wherever they occur.
  DrawKeyed(x, y, picture, part, picture.Pixel(0, picture.Height() - 1));
}

void TPaintCanvas::StretchDraw(const TRect& dest, const TBitmap& picture) {
  // The full destination goes along with the clip instead of being cut first, as cutting it would
  // change the scale. Only the destination needs the origin.
  StretchNearestInto(picture, FTarget, dest.Offset(FOriginX, FOriginY), FClip);
}

void TPaintCanvas::AndDraw(int x, int y, const TBitmap& picture) {
  const TRect c =
      Intersect(Bounds(x + FOriginX, y + FOriginY, picture.Width(), picture.Height()), FClip);
  for (int row = c.Top; row < c.Bottom; ++row) {
    const uint32_t* in = picture.ScanLine(row - y - FOriginY) + (c.Left - x - FOriginX);
    uint32_t* out = FTarget.ScanLine(row) + c.Left;
    // Works as a mask: white in the picture keeps the target's colour, black clears it, and other
    // colours keep only the bits both have.
    for (int n = 0; n < c.Width(); ++n)
      out[n] &= in[n];
  }
}

void TPaintCanvas::FloodFill(int x, int y, TColor border) {
  x += FOriginX;
  y += FOriginY;
  const uint32_t stop = ColorPixel(border), fill = ColorPixel(BrushColor);
  // A start outside the clip or on the border colour fills nothing. The clip's edge also ends the
  // fill, as no pixel beyond it is taken up.
  if (!FClip.Contains(x, y) || FTarget.Pixel(x, y) == stop) return;
  // Filled pixels are marked apart from their colour, so a fill colour equal to a pixel inside
  // the area does not end the fill early.
  std::vector<uint8_t> done(static_cast<std::size_t>(FClip.Width()) * FClip.Height(), 0);
  auto index = [&](int px, int py) {
    return static_cast<std::size_t>(py - FClip.Top) * FClip.Width() + (px - FClip.Left);
  };
  // A list of pixels to visit instead of recursion, so a large area does not deepen the call
  // stack.
  std::vector<std::pair<int, int>> todo{{x, y}};
  done[index(x, y)] = 1;
  while (!todo.empty()) {
    auto [px, py] = todo.back();
    todo.pop_back();
    FTarget.SetPixel(px, py, fill);
    // Only the four direct neighbours are followed, so a border whose pixels touch just at their
    // corners still holds the fill.
    const int next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
    for (const auto& n : next) {
      // The clip test must come first: index is valid only inside the clip.
      if (!FClip.Contains(n[0], n[1]) || done[index(n[0], n[1])]) continue;
      if (FTarget.Pixel(n[0], n[1]) == stop) continue;
      // Marked when listed, not when painted, so a pixel reached from several sides is listed
      // once.
      done[index(n[0], n[1])] = 1;
      todo.push_back({n[0], n[1]});
    }
  }
}

int TPaintCanvas::TextWidth(const std::string& text) const {
  // The od:: picks the free function; the plain name would find this member.
  return od::TextWidth(Font, text);
}

int TPaintCanvas::TextHeight() const {
  return od::TextHeight(Font);
}

void TPaintCanvas::TextOut(int x, int y, const std::string& text) {
  TextSegment(x, y, text, 0);
}

void TPaintCanvas::TextSegment(int x, int y, const std::string& text, uint8_t extraStyle) {
  if (text.empty() || FClip.Empty()) return;
  // A copy takes the extra style, leaving the canvas's own Font as it was.
  TFont font = Font;
  font.Style |= extraStyle;
  const uint32_t pixel = ColorPixel(FontColor);
  const int w = od::TextWidth(font, text), h = od::TextHeight(font);
  // Glyphs may reach a little beyond their cell; a margin of half a line catches them.
  const int margin = h / 2 + 1;
  const TRect cell =
      Bounds(x + FOriginX - margin, y + FOriginY - margin, w + 2 * margin, h + 2 * margin);
  if (Intersect(cell, FClip) == cell) {
    // This routine is given no clip, so it may draw straight to the target only when the whole
    // cell, margin included, lies inside the clip.
    od::TextOut(FTarget, x + FOriginX, y + FOriginY, font, text, pixel);
    return;
  }
  // Partly clipped: drawn on a scratch picture first, then copied inside the clip.
  static TBitmap scratch;
  const uint32_t key = pixel ^ 0x00FFFFFF;
  scratch.SetSize(cell.Width(), cell.Height());
  scratch.Fill(key);
  od::TextOut(scratch, margin, margin, font, text, pixel);
  // The scratch text starts at (margin, margin), so moving the picture back by the margin puts it
  // at (x, y).
  DrawKeyed(x - margin, y - margin, scratch, {0, 0, cell.Width(), cell.Height()}, key);
}

std::string StripPrefixes(const std::string& text) {
  // "&File" becomes "File", "a&&b" becomes "a&b", and a lone "&" at the end is dropped.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size())
      ++i;
    else if (text[i] == '&')
      continue;
    out += text[i];
  }
  return out;
}

char AcceleratorOf(const std::string& caption) {
  // Gives the first marked character in the caption's own case, or 0 without one: "Save && &Exit"
  // gives 'E'. Stopping before the last character makes a trailing "&" count as no mark.
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return caption[i + 1];
    ++i; // "&&" is a plain "&"
  }
  return 0;
}

std::vector<std::string> TextLines(const TFont& font, const std::string& text, int width,
                                   bool wordBreak, bool prefixes) {
  auto shown = [&](const std::string& s) {
    return TextWidth(font, prefixes ? StripPrefixes(s) : s);
  };
  // There is at least one line, even for empty text, and a final line break adds an empty line.
  // Without wordBreak the width is not used.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string paragraph =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    if (!wordBreak) {
      lines.push_back(paragraph);
    } else {
      std::string line;
      std::size_t pos = 0;
      do {
        // The next word with the blanks before it.
        std::size_t wordStart = paragraph.find_first_not_of(' ', pos);
        std::size_t wordEnd =
            wordStart == std::string::npos ? paragraph.size() : paragraph.find(' ', wordStart);
        if (wordEnd == std::string::npos) wordEnd = paragraph.size();
        std::string candidate = line + paragraph.substr(pos, wordEnd - pos);
        // A word moves to a new line only if the current one has something on it, so a word wider
        // than the width stays whole. Where "one two" fits but "one two three" does not, "one two"
        // is stored and "three" begins the next line without its blank.
        if (!line.empty() && wordStart != std::string::npos && shown(candidate) > width) {
          lines.push_back(line);
          line = paragraph.substr(wordStart, wordEnd - wordStart);
        } else {
          line = candidate;
        }
        pos = wordEnd;
      } while (pos < paragraph.size());
      // Blanks at the end of a paragraph were added without a width check; they go here, so they
      // do not shift centred or right-aligned text.
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      lines.push_back(line);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

int TPaintCanvas::DrawText(const TRect& r, const std::string& text, uint32_t flags) {
  const bool prefixes = !(flags & dtNoPrefix);
  const std::vector<std::string> lines =
      TextLines(Font, text, r.Width(), flags & dtWordBreak, prefixes);
  const int lineHeight = TextHeight();
  const int total = lineHeight * static_cast<int>(lines.size());
  // The text stays inside its rectangle.
  TPaintCanvas inner(FTarget, FOriginX, FOriginY, Intersect(r.Offset(FOriginX, FOriginY), FClip));
  inner.Font = Font;
  inner.FontColor = FontColor;
  // Text taller than the rectangle gets a negative offset: 26 in a height of 20 starts 3 above the
  // top, and the inner clip cuts it evenly at both ends.
  int y = r.Top + ((flags & dtVCenter) ? (r.Height() - total) / 2 : 0);
  for (const std::string& line : lines) {
    // Measured without the prefix marks, as these are not drawn and would put centred or
    // right-aligned text out of place.
    const int w = TextWidth(prefixes ? StripPrefixes(line) : line);
    int x = (flags & dtCenter)  ? r.Left + (r.Width() - w) / 2
            : (flags & dtRight) ? r.Right - w
                                : r.Left;
    if (!prefixes) {
      inner.TextOut(x, y, line);
    } else {
      // Plain runs as they are; the character after a single "&" underlined.
      std::string run;
      // Draws the run collected so far and moves x past it. It must run before an underlined
      // character, which starts at x, and once more after the loop for the rest of the line.
      auto flush = [&] {
        inner.TextOut(x, y, run);
        x += TextWidth(run);
        run.clear();
      };
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '&') {
          run += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '&') {
          run += '&';
          ++i;
        } else if (i + 1 < line.size()) {
          flush();
          const std::string one(1, line[++i]);
          inner.TextSegment(x, y, one, fsUnderline);
          x += TextWidth(one);
        }
      }
      flush();
    }
    y += lineHeight;
  }
  // The full height of the lines, even when the rectangle cut some of them off.
  return total;
}

} // namespace od
