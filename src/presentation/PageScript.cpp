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
  if (FRedrawing.Running()) TakeRedraws();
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
  // A line of no height is never measured nor drawn, on any screen: its text need not be
  // kept (a page of thousands of them would hold every letter twice while the next is read).
  for (TRichTextLine& line : lines)
    if (line.Height == 0) std::u32string().swap(line.Text);
  FReadSource = std::move(source);
  return lines;
}

void TPageScript::LoadPage(int page) {
  FDocument = std::make_shared<const std::vector<TRichTextLine>>(
      ReadPage(TGreetingPages::PageFileName(page)));
  FSource = std::exchange(FReadSource, nullptr);
}

std::vector<TRichTextLine> TPageScript::PageLines(int width, int height) const {
  if (!FSource) return *FDocument;
  return FitPage(*FDocument, *FSource, width, height);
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

TPageScript::TShown TPageScript::Shown(TPageView* view) {
  if (!view) return {FPageLayer, FSpans, FPageVersion};
  return {view->FLayer, view->FSpans, view->FVersion};
}

std::vector<TPageScript::TDrawing> TPageScript::DrawingsFor(std::vector<TDrawing> before, bool page,
                                                            const std::vector<TPageView*>& views) {
  std::vector<TDrawing> drawings;
  auto add = [&](TPageView* view) {
    TDrawing& drawing = drawings.emplace_back();
    drawing.View = view;
    const TShown shown = Shown(view);
    drawing.Width = shown.Layer.Width();
    drawing.Height = shown.Layer.Height();
    // The layer of an earlier drawing for the same one keeps its bands for this drawing.
    for (TDrawing& old : before)
      if (!old.Gone && old.View == view) {
        drawing.Layer = std::move(old.Layer);
        drawing.Spans = std::move(old.Spans);
        old.Gone = true;
        break;
      }
  };
  if (page) add(nullptr);
  for (TPageView* view : views)
    add(view);
  return drawings;
}

void TPageScript::Draw(TDrawing& drawing, const std::vector<TRichTextLine>& lines,
                       const std::string* source, TColor textColor) {
  const int w = drawing.Width, h = drawing.Height;
  if (drawing.Layer.Width() != w || drawing.Layer.Height() != h)
    drawing.Layer.SetSize(w, h, PageKeyColor);
  od::RenderPage(drawing.Layer, source ? FitPage(lines, *source, w, h) : lines, textColor);
  FindPageSpans(drawing.Layer, drawing.Spans);
  drawing.Drawn = true;
}

void TPageScript::Show(TDrawing& drawing) {
  // Swapping moves no pixel and allocates nothing: the frames only show what was drawn.
  const TShown shown = Shown(drawing.View);
  std::swap(shown.Layer, drawing.Layer);
  std::swap(shown.Spans, drawing.Spans);
  ++shown.Version;
  drawing.Drawn = false;
}

void TPageScript::Blank(TPageView* view) {
  const TShown shown = Shown(view);
  shown.Layer.Clear(PageKeyColor);
  shown.Spans.assign(static_cast<std::size_t>(shown.Layer.Height()), TColumnSpan{});
  ++shown.Version;
}

void TPageScript::StartReading(int32_t page) {
  FReading.Finish(); // an ended read not taken (another page's) goes
  FReadPage = page;
  FReadError = nullptr;
  FReadDocument.clear();
  FAhead = DrawingsFor(std::move(FAhead), true, FViews);
  if (page < 1) {
    FAhead.clear(); // no page comes: the ones shown before hold no memory
    return;
  }
  // What the read needs of the script is taken here, before it starts (TempFolder may be
  // asked on any thread: its folders are behind a lock); the read touches only its own.
  FReading.Start([this, fileName = TGreetingPages::PageFileName(page), color = PageColor(page)] {
    FReadDocument = ReadPage(fileName);
    for (TDrawing& drawing : FAhead)
      Draw(drawing, FReadDocument, FReadSource.get(), color);
  });
}

void TPageScript::TakeReadPage() {
  FReadPage = 0;
  if (FReadError) std::rethrow_exception(std::exchange(FReadError, nullptr));
  FDocument = std::make_shared<const std::vector<TRichTextLine>>(std::move(FReadDocument));
  FReadDocument.clear();
  FSource = std::exchange(FReadSource, nullptr);
  ++FPageGeneration; // a redraw of the page before is of no use now
  FPageRedrawDue = false;
  FRedrawDue.clear();
  PageChanged(PageColor(FTimeline.PageNumber()));
  // Each layer shows what the read drew for it; one that has another size since, or a view
  // added since, shows no page until the page's thread has drawn it again.
  auto drawnFor = [&](TPageView* view) -> TDrawing* {
    const TShown shown = Shown(view);
    for (TDrawing& drawing : FAhead)
      if (!drawing.Gone && drawing.View == view && drawing.Drawn &&
          drawing.Width == shown.Layer.Width() && drawing.Height == shown.Layer.Height())
        return &drawing;
    return nullptr;
  };
  auto take = [&](TPageView* view) {
    if (TDrawing* drawing = drawnFor(view)) {
      Show(*drawing);
    } else {
      Blank(view);
      Redraw(view);
    }
  };
  take(nullptr);
  for (TPageView* view : FViews)
    take(view);
}

void TPageScript::Redraw(TPageView* view) {
  if (!FPageDrawn) return;
  if (!FReadAhead) {
    const TShown shown = Shown(view);
    od::RenderPage(shown.Layer, PageLines(shown.Layer.Width(), shown.Layer.Height()), FTextColor);
    FindPageSpans(shown.Layer, shown.Spans);
    ++shown.Version;
    return;
  }
  if (view) {
    if (std::find(FRedrawDue.begin(), FRedrawDue.end(), view) == FRedrawDue.end())
      FRedrawDue.push_back(view);
  } else {
    FPageRedrawDue = true;
  }
  StartRedraws();
}

void TPageScript::StartRedraws() {
  // One drawing at a time: those due meanwhile start when it is taken.
  if (FRedrawing.Running() || (!FPageRedrawDue && FRedrawDue.empty())) return;
  FRedraws = DrawingsFor(std::move(FRedraws), FPageRedrawDue, FRedrawDue);
  FPageRedrawDue = false;
  FRedrawDue.clear();
  FRedrawGeneration = FPageGeneration;
  FRedrawing.Start([this, lines = FDocument, source = FSource, color = FTextColor] {
    for (TDrawing& drawing : FRedraws)
      Draw(drawing, *lines, source.get(), color);
  });
}

void TPageScript::TakeRedraws() {
  if (!FRedrawing.Ended()) return;
  const std::exception_ptr error = FRedrawing.Finish();
  if (!error && FRedrawGeneration == FPageGeneration) {
    for (TDrawing& drawing : FRedraws) {
      if (drawing.Gone || !drawing.Drawn) continue;
      const TShown shown = Shown(drawing.View);
      // A layer resized again meanwhile waits for its next drawing.
      if (drawing.Width == shown.Layer.Width() && drawing.Height == shown.Layer.Height())
        Show(drawing);
    }
  }
  StartRedraws();
  // Cancelled only when the program ends; another failure is the frame's, as a page's read.
  if (error && !IsCancelled(error)) std::rethrow_exception(error);
}

void TPageScript::AddView(TPageView& view) {
  FViews.push_back(&view);
  Blank(&view);
  Redraw(&view);
}

void TPageScript::RemoveView(TPageView& view) {
  FViews.erase(std::remove(FViews.begin(), FViews.end(), &view), FViews.end());
  FRedrawDue.erase(std::remove(FRedrawDue.begin(), FRedrawDue.end(), &view), FRedrawDue.end());
  // A drawing for it on the page's thread goes on; what it draws is not shown.
  for (std::vector<TDrawing>* drawings : {&FAhead, &FRedraws})
    for (TDrawing& drawing : *drawings)
      if (drawing.View == &view) drawing.Gone = true;
}

void TPageScript::ResizeView(TPageView& view, int width, int height) {
  view.FLayer.SetSize(width, height, PageKeyColor);
  Blank(&view);
  Redraw(&view);
}

void TPageScript::PageLayerResized() {
  Blank(nullptr);
  Redraw(nullptr);
}

void TPageScript::RenderPage(TColor textColor) {
  ++FPageGeneration;
  FPageRedrawDue = false;
  FRedrawDue.clear();
  od::RenderPage(FPageLayer, PageLines(FPageLayer.Width(), FPageLayer.Height()), textColor);
  FindPageSpans(FPageLayer, FSpans);
  ++FPageVersion;
  PageChanged(textColor);
  for (TPageView* view : FViews) {
    od::RenderPage(view->FLayer, PageLines(view->FLayer.Width(), view->FLayer.Height()), textColor);
    FindPageSpans(view->FLayer, view->FSpans);
    ++view->FVersion;
  }
}

void TPageScript::PageChanged(TColor textColor) {
  FPageDrawn = true;
  FTextColor = textColor;
}

void TPageScript::ClearPage() {
  ++FPageGeneration;
  FPageRedrawDue = false;
  FRedrawDue.clear();
  FPageDrawn = false;
  Blank(nullptr);
  for (TPageView* view : FViews)
    Blank(view);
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
