#include "PageScript.h"

#include "Files.h"
#include "Fonts.h"
#include "Maths.h"
#include "System.h"

#include <algorithm>
#include <utility>

namespace od {

TPageScript::TPageScript(TGreetingPages& greeting, TSparsePicture& pageLayer)
    : FSpans(static_cast<std::size_t>(pageLayer.Height())), FGreeting(greeting),
      FPageLayer(pageLayer) {}

void FindPageSpans(const TSparsePicture& layer, std::vector<TColumnSpan>& spans) {
  spans.resize(static_cast<std::size_t>(layer.Height()));
  const int w = layer.Width();
  for (int y = 0; y < layer.Height(); ++y) {
    if (!layer.RowHeld(y) && layer.Background() == PageKeyColor) {
      spans[static_cast<std::size_t>(y)] = {};
      continue;
    }
    const uint32_t* row = layer.ScanLine(y);
    int start = 0, end = w;
    while (start < w && row[start] == PageKeyColor)
      ++start;
    while (end > start && row[end - 1] == PageKeyColor)
      --end;
    spans[static_cast<std::size_t>(y)] = {start, end};
  }
}

void TPageScript::Append(TStepOperation operation, int32_t value) {
  FTimeline.Append(operation, value);
}

void TPageScript::BuildPageScript(const std::string& fileName) {
  FGreeting.LoadFromFile(fileName);
  std::vector<int32_t> seconds;
  for (int p = 0; p < FGreeting.PageCount; ++p)
    seconds.push_back(FGreeting.Pages[static_cast<std::size_t>(p)].DisplaySeconds);
  FTimeline.Build(seconds, FGreeting.LoopPages, FGreeting.PulseAtEnd);
}

void TPageScript::Start(int32_t step) {
  FTimeline.Start(step, MillisecondTicks());
  if (FReadAhead && !FReading.Running()) StartReading(FTimeline.NextPage(FTimeline.StepIndex()));
}

void TPageScript::StepPageScript() {
  FTimeline.Step([] { return MillisecondTicks(); },
                 [this](int32_t page) { return !FReadAhead || PageRead(page); },
                 [this] {
                   if (FReadAhead) {
                     TakeReadPage();
                   } else {
                     LoadPage(FTimeline.PageNumber());
                     RenderPage(PageColor(FTimeline.PageNumber()));
                   }
                   if (FReadAhead) StartReading(FTimeline.NextPage(FTimeline.StepIndex() + 1));
                 });
}

// Only the lines that can reach a picture are kept: a page far longer than any screen costs
// no more than one that fills it.
std::vector<TRichTextLine> TPageScript::ReadPage(const std::string& fileName) {
  auto source = std::make_shared<const std::string>(ReadWholeFile(fileName));
  std::vector<TRichTextLine> lines = ReadRichText(*source, PageWrapWidth, {}, MaxPageLines);
  FReadSource = std::move(source);
  return lines;
}

void TPageScript::LoadPage(int page) {
  FDocument = ReadPage(TGreetingPages::PageFileName(page));
  FSource = std::exchange(FReadSource, nullptr);
}

std::vector<TRichTextLine> TPageScript::PageLines(int width, int height) const {
  if (!FSource) return FDocument;
  return FitPage(FDocument, *FSource, width, height);
}

bool TPageScript::PageRead(int32_t page) {
  if (FReading.Running()) {
    if (!FReading.Ended()) return false; // whichever page it is, its read ends first
    // A read ends cancelled only when the program ends: its error says so then.
    FReadError = FReading.Finish();
  }
  if (FReadPage == page) return true;
  StartReading(page);
  return false;
}

TColor TPageScript::PageColor(int32_t page) const {
  return TColor(
      FGreeting.Pages[static_cast<std::size_t>(std::clamp(page, 1, MaxPages) - 1)].TextColor);
}

void TPageScript::StartReading(int32_t page) {
  FReading.Finish(); // an ended read not taken (another page's) goes
  FReadPage = page;
  FReadError = nullptr;
  FReadDocument.clear();
  FAheadDrawn = false;
  if (page < 1) {
    FAheadLayer.Clear(PageKeyColor); // no page comes: the one shown before holds no memory
    return;
  }
  // What the read needs of the script is taken here, before it starts (TempFolder may be
  // asked on any thread: its folders are behind a lock); the read touches only its own.
  const int w = FPageLayer.Width(), h = FPageLayer.Height();
  FReading.Start(
      [this, fileName = TGreetingPages::PageFileName(page), w, h, color = PageColor(page)] {
        FReadDocument = ReadPage(fileName);
        if (FAheadLayer.Width() != w || FAheadLayer.Height() != h)
          FAheadLayer.SetSize(w, h, PageKeyColor);
        od::RenderPage(FAheadLayer, FitPage(FReadDocument, *FReadSource, w, h), color);
        FindPageSpans(FAheadLayer, FAheadSpans);
        FAheadDrawn = true;
      });
}

void TPageScript::TakeReadPage() {
  FReadPage = 0;
  if (FReadError) std::rethrow_exception(std::exchange(FReadError, nullptr));
  FDocument = std::move(FReadDocument);
  FReadDocument.clear();
  FSource = std::exchange(FReadSource, nullptr);
  const TColor color = PageColor(FTimeline.PageNumber());
  if (FAheadDrawn && FAheadLayer.Width() == FPageLayer.Width() &&
      FAheadLayer.Height() == FPageLayer.Height()) {
    // Drawn by the read: the frame only shows it. Swapping moves no pixel and allocates
    // nothing.
    std::swap(FPageLayer, FAheadLayer);
    std::swap(FSpans, FAheadSpans);
    FAheadDrawn = false;
    PageChanged(color);
  } else {
    RenderPage(color); // the page layer has a new size since the read started
  }
}

void TPageScript::RenderPage(TColor textColor) {
  od::RenderPage(FPageLayer, PageLines(FPageLayer.Width(), FPageLayer.Height()), textColor);
  FindPageSpans(FPageLayer, FSpans);
  PageChanged(textColor);
}

void TPageScript::PageChanged(TColor textColor) {
  FPageDrawn = true;
  FTextColor = textColor;
  ++FPageVersion;
}

void TPageScript::ClearPage() {
  FPageLayer.Clear(PageKeyColor);
  FSpans.assign(static_cast<std::size_t>(FPageLayer.Height()), TColumnSpan{});
  FPageDrawn = false;
  ++FPageVersion;
}

namespace {

// The em height of a line on a screen: in proportion to a page 300 pixels high.
int ScreenEm(int height, int screenHeight) {
  return static_cast<int>(Round(static_cast<double>(height) * screenHeight / 300));
}

// The lines of a page on a layer that already shows only the key colour.
template <class TLayer>
void DrawPage(TLayer& layer, const std::vector<TRichTextLine>& document, TColor textColor) {
  const uint32_t shadow = 0x00000000, text = ColorToPixel(textColor);
  for (const TPlacedLine& placed : PlaceLines(document, layer.Width(), layer.Height())) {
    ThrowIfCancelled(); // a page drawn ahead stops within a line when its read is cancelled
    if (!placed.Shown) continue;
    const TRichTextLine& line = document[placed.Line];
    TextOut(layer, placed.X + 1, placed.Y + 1, placed.Font, line.Text, shadow,
            TLineStyle{line.RightToLeft, false});
    TextOut(layer, placed.X, placed.Y, placed.Font, line.Text, text,
            TLineStyle{line.RightToLeft, true});
  }
}

} // namespace

std::vector<TPlacedLine> PlaceLines(const std::vector<TRichTextLine>& document, int width,
                                    int height) {
  const int W = width, H = height;
  std::vector<TPlacedLine> placed;
  // 64-bit positions: many lines of large fonts go far past the picture, and are skipped.
  int64_t y = 10;
  int64_t clear = 1; // the first row below the ink and shadows above: row 0 stays empty
  for (std::size_t i = 0; i < document.size(); ++i) {
    if (y >= H) break; // lines only go down: none after this one reaches the picture
    if (i % 64 == 63) ThrowIfCancelled();
    const TRichTextLine& line = document[i];
    TPlacedLine p;
    p.Line = i;
    p.Font.Name = line.FontName;
    p.Font.Style = line.Style;
    p.Font.Height = ScreenEm(line.Height, H);
    p.Font.Language = line.Language;
    p.Y = y;
    const bool onPicture = y + 2 * static_cast<int64_t>(std::abs(p.Font.Height)) + 2 > 0;
    if (p.Font.Height == 0) {
      // A line of no height (size 0) is neither measured nor drawn: it shows nothing, and a
      // page of thousands of them, all in one place, would cost every glyph of each.
      p.Shown = false;
    } else if (onPicture) {
      const int64_t w = TextWidth(p.Font, line.Text);
      switch (line.Alignment) {
      case TAlignment::Left:
        p.X = PageMargin;
        break;
      case TAlignment::Right:
        p.X = W - PageMargin - w;
        break;
      case TAlignment::Center:
        p.X = (W - w) / 2;
        break;
      default:
        p.Shown = false; // any other alignment draws nothing, but the line keeps its place
        break;
      }
      if (p.Shown) p.Ink = LineInk(p.Font, line.Text, TLineStyle{line.RightToLeft, true});
      if (!p.Ink.Empty) {
        p.Y = std::max(y, clear - p.Ink.Top);
        clear = std::max(clear, p.Y + p.Ink.Bottom + 1); // the shadow is a row lower
      }
    }
    y = p.Y + Round(p.Font.Height * 1.25);
    placed.push_back(std::move(p));
  }
  return placed;
}

bool PageIsCut(const std::vector<TRichTextLine>& document, int width, int height) {
  const std::vector<TPlacedLine> placed = PlaceLines(document, width, height);
  for (const TPlacedLine& p : placed)
    if (!p.Ink.Empty && p.Y + p.Ink.Bottom + 1 > height) return true;
  for (std::size_t i = placed.size(); i < document.size(); ++i)
    if (document[i].Text.find_first_not_of(U" \t") != std::u32string::npos) return true;
  return false;
}

std::vector<TRichTextLine> FitPage(std::vector<TRichTextLine> lines, const std::string& document,
                                   int width, int height) {
  // The paragraphs with a line whose ink (or shadow) would reach the screen's left or right
  // edge.
  std::vector<uint32_t> misfits;
  for (const TPlacedLine& p : PlaceLines(lines, width, height)) {
    if (!p.Shown || p.Ink.Empty) continue;
    if (p.X + p.Ink.Left >= 1 && p.X + p.Ink.Right + 1 <= width - 1) continue;
    const uint32_t paragraph = lines[p.Line].Paragraph;
    if (misfits.empty() || misfits.back() != paragraph) misfits.push_back(paragraph);
  }
  if (misfits.empty()) return lines;
  // Those paragraphs again, measured as drawn on this screen, within its margins.
  const TMeasure onScreen = [height](const TFont& font, std::u32string_view text) {
    TFont drawn = font;
    drawn.Height = ScreenEm(font.Height, height);
    return TextWidth(drawn, text);
  };
  const std::vector<TRichTextLine> narrow =
      ReadRichText(document, std::max(1, width - 2 * PageMargin), onScreen, MaxPageLines);
  std::vector<TRichTextLine> fitted;
  std::size_t a = 0, b = 0;
  while (a < lines.size() || b < narrow.size()) {
    // Both readings hold the same paragraphs in the same order.
    const uint32_t paragraph = a < lines.size() ? lines[a].Paragraph : narrow[b].Paragraph;
    const bool again = std::binary_search(misfits.begin(), misfits.end(), paragraph);
    for (; a < lines.size() && lines[a].Paragraph == paragraph; ++a)
      if (!again) fitted.push_back(std::move(lines[a]));
    for (; b < narrow.size() && narrow[b].Paragraph <= paragraph; ++b)
      if (again && narrow[b].Paragraph == paragraph) fitted.push_back(narrow[b]);
    if (fitted.size() >= MaxPageLines) break;
  }
  if (fitted.size() > MaxPageLines) fitted.resize(MaxPageLines);
  return fitted;
}

std::vector<TRichTextLine> LayOutPage(const std::string& document, int width, int height,
                                      TRichTextNotes* notes) {
  return FitPage(ReadRichText(document, PageWrapWidth, {}, MaxPageLines, notes), document, width,
                 height);
}

void RenderPage(TBitmap& layer, const std::vector<TRichTextLine>& document, TColor textColor) {
  layer.Fill(PageKeyColor);
  DrawPage(layer, document, textColor);
}

void RenderPage(TSparsePicture& layer, const std::vector<TRichTextLine>& document,
                TColor textColor) {
  if (layer.Background() == PageKeyColor)
    layer.Reset();
  else
    layer.Clear(PageKeyColor);
  DrawPage(layer, document, textColor);
  layer.ReleaseUnwritten();
}

} // namespace od
