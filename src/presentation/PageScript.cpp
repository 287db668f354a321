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
  if (FStepCount >= MaxSteps) return;
  ++FStepCount;
  FSteps[static_cast<std::size_t>(FStepCount)] = TStep{value, operation};
}

void TPageScript::BuildPageScript(const std::string& fileName) {
  FGreeting.LoadFromFile(fileName);
  Append(TStepOperation::Hold, 5);
  for (int p = 1; p <= FGreeting.PageCount; ++p) {
    Append(TStepOperation::NextPage, 0);
    Append(TStepOperation::FadeIn, 3);
    Append(TStepOperation::Hold, FGreeting.Pages[static_cast<std::size_t>(p - 1)].DisplaySeconds);
    if (p != FGreeting.PageCount) Append(TStepOperation::FadeOut, 2);
  }
  if (FGreeting.LoopPages) {
    Append(TStepOperation::FadeOut, 2);
    Append(TStepOperation::Restart, 0);
  } else if (FGreeting.PulseAtEnd) {
    Append(TStepOperation::Pulse, -1);
  } else {
    Append(TStepOperation::Hold, -1);
  }
}

void TPageScript::Start(int32_t step) {
  FStepIndex = std::clamp(step, 1, MaxSteps);
  FStepStart = FLastTick = MillisecondTicks();
  if (FReadAhead && !FReading.Running()) StartReading(NextPage(FStepIndex));
}

namespace {

// Round(a * 100 / (b)) with the products in 32 bits and the quotient in floating point.
int32_t Percent(int32_t phase, int32_t duration) {
  const int32_t numerator = static_cast<int32_t>(static_cast<uint32_t>(phase) * 100u);
  if (duration == 0) return 100;
  return static_cast<int32_t>(Round(static_cast<double>(numerator) / duration));
}

int32_t Seconds(int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) * 1000u);
}

} // namespace

void TPageScript::StepPageScript() {
  const TStep step = FSteps[static_cast<std::size_t>(FStepIndex)];
  const int32_t v = step.Value;
  auto elapsed = [this] { return static_cast<int32_t>(MillisecondTicks() - FLastTick); };
  switch (step.Operation) {
  case TStepOperation::FadeOut:
    FPhase += elapsed();
    FLevel = std::max(100 - Percent(FPhase, Seconds(v)), 0);
    break;
  case TStepOperation::FadeIn:
    FPhase += elapsed();
    FLevel = std::min(Percent(FPhase, Seconds(v)), 100);
    break;
  case TStepOperation::NextPage:
    if (FReadAhead && !PageRead(FPageNumber + 1)) return; // this step waits for its page
    ++FPageNumber;
    if (FReadAhead)
      TakeReadPage();
    else
      LoadPage(FPageNumber);
    RenderPage(
        TColor(FGreeting.Pages[static_cast<std::size_t>(std::clamp(FPageNumber, 1, MaxPages) - 1)]
                   .TextColor));
    if (FReadAhead) StartReading(NextPage(FStepIndex + 1));
    break;
  case TStepOperation::Pulse:
    FPhase += elapsed();
    if (FDirection > 0) FLevel = Percent(FPhase, 1500);
    if (FDirection < 0) FLevel = 100 - Percent(FPhase, 1500);
    FLevel = std::clamp(FLevel, 0, 100);
    if (FDirection > 0 && FLevel >= 100) {
      FDirection = -1;
      FPhase = 0;
    } else if (FDirection < 0 && FLevel <= 0) {
      FDirection = 1;
      FPhase = 0;
    }
    break;
  default:
    break; // hold
  }
  if (v != -1 && static_cast<int32_t>(MillisecondTicks() - FStepStart) >= Seconds(v)) {
    ++FStepIndex;
    if (FSteps[static_cast<std::size_t>(FStepIndex)].Operation == TStepOperation::Restart) {
      FStepIndex = 1;
      FPageNumber = 0;
      FLevel = 0;
    }
    FStepStart = MillisecondTicks();
    FPhase = 0;
    FDirection = -1;
  }
  FLastTick = MillisecondTicks();
}

// Only the lines that can reach a picture are kept: a page far longer than any screen costs
// no more than one that fills it.
std::vector<TRichTextLine> ReadPage(const std::string& fileName) {
  return ReadRichText(ReadWholeFile(fileName), PageWrapWidth, {}, MaxPageLines);
}

void TPageScript::LoadPage(int page) {
  FDocument = ReadPage(TGreetingPages::PageFileName(page));
}

int32_t TPageScript::NextPage(int32_t step) const {
  for (int32_t i = std::max(step, 1); i <= MaxSteps; ++i) {
    const TStep& s = FSteps[static_cast<std::size_t>(i)];
    if (s.Operation == TStepOperation::NextPage) return FPageNumber + 1;
    if (s.Operation == TStepOperation::Restart) return 1;
    if (s.Value == -1) return 0; // held for ever (or pulsing): no page comes
  }
  return 0;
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

void TPageScript::StartReading(int32_t page) {
  FReading.Finish(); // an ended read not taken (another page's) goes
  FReadPage = page;
  FReadError = nullptr;
  FReadDocument.clear();
  if (page < 1) return;
  // The file's name is made here, before the read starts (TempFolder may be asked on any
  // thread: its folders are behind a lock).
  FReading.Start([this, fileName = TGreetingPages::PageFileName(page)] {
    FReadDocument = ReadPage(fileName);
  });
}

void TPageScript::TakeReadPage() {
  FReadPage = 0;
  if (FReadError) std::rethrow_exception(std::exchange(FReadError, nullptr));
  FDocument = std::move(FReadDocument);
  FReadDocument.clear();
}

void TPageScript::RenderPage(TColor textColor) {
  od::RenderPage(FPageLayer, FDocument, textColor);
  FindPageSpans(FPageLayer, FSpans);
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

// The lines of a page on a layer that already shows only the key colour.
template <class TLayer>
void DrawPage(TLayer& layer, const std::vector<TRichTextLine>& document, TColor textColor) {
  const int W = layer.Width(), H = layer.Height();
  const uint32_t shadow = 0x00000000, text = ColorToPixel(textColor);
  // 64-bit positions: many lines of large fonts go far past the picture, and are skipped.
  int64_t y = 10;
  for (const TRichTextLine& line : document) {
    if (y >= H) break; // lines only go down: none after this one reaches the picture
    TFont font;
    font.Name = line.FontName;
    font.Style = line.Style;
    font.Height = static_cast<int>(Round(static_cast<double>(line.Height) * H / 300));
    const bool onPicture = y < H && y + 2 * static_cast<int64_t>(std::abs(font.Height)) + 2 > 0;
    if (onPicture) {
      const int64_t w = TextWidth(font, line.Text);
      int64_t x = 0;
      bool drawn = true; // any other alignment draws nothing, but the line keeps its place
      switch (line.Alignment) {
      case TAlignment::Left:
        x = 50;
        break;
      case TAlignment::Right:
        x = W - 50 - w;
        break;
      case TAlignment::Center:
        x = (W - w) / 2;
        break;
      default:
        drawn = false;
        break;
      }
      if (drawn) {
        TextOut(layer, x + 1, y + 1, font, line.Text, shadow, TLineStyle{line.RightToLeft, false});
        TextOut(layer, x, y, font, line.Text, text, TLineStyle{line.RightToLeft, true});
      }
    }
    y += Round(font.Height * 1.25);
  }
}

} // namespace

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
