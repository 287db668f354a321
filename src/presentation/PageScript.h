// The greeting page script: the pages fade in, stay and fade out over the scene against
// the millisecond clock, and the sequence loops, pulses or holds at its end.
#pragma once

#include "ApplicationEvents.h"
#include "Bitmap.h"
#include "Canvas.h"
#include "GreetingPages.h"
#include "RichText.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace od {

// Pixel word of the page layer that lets the scene through.
inline constexpr uint32_t PageKeyColor = 0x00FF00FF;

// For each row of layer, into spans (one per row): the columns that hold every pixel of the
// row that is not the key colour. Outside them the frame shows alone.
void FindPageSpans(const TSparsePicture& layer, std::vector<TColumnSpan>& spans);

enum class TStepOperation : uint8_t {
  FadeOut = 0,  // value: seconds
  FadeIn = 1,   // value: seconds
  NextPage = 2, // value: 0
  Hold = 3,     // value: seconds, -1 for ever
  Pulse = 4,    // value: -1
  Restart = 5,  // value: 0; reaching it starts the script again
};

struct TStep {
  int32_t Value = 0;
  TStepOperation Operation = TStepOperation::Hold;
};

// The lines of a page file as the run reads them (those that can reach a picture).
std::vector<TRichTextLine> ReadPage(const std::string& fileName);

// Draws a page document on layer: key colour everywhere, then each line in the text colour
// with a black shadow one pixel right and below, sized to the layer's height. On a sparse
// layer (whose background becomes the key colour) only the bands of rows with ink take memory;
// both give the same pixels.
void RenderPage(TBitmap& layer, const std::vector<TRichTextLine>& document, TColor textColor);
void RenderPage(TSparsePicture& layer, const std::vector<TRichTextLine>& document,
                TColor textColor);

class TPageScript {
public:
  static constexpr int MaxSteps = 100;

  // Draws into pageLayer (the screen's size, not owned) the pages of greeting (not owned).
  TPageScript(TGreetingPages& greeting, TSparsePicture& pageLayer);

  // Loads the greeting pages file into the greeting project and builds the script.
  void BuildPageScript(const std::string& fileName);
  // Adds an entry at the end; none past MaxSteps.
  void Append(TStepOperation operation, int32_t value);
  // Starts at entry step (from 1) now.
  void Start(int32_t step = 1);
  // One frame's step against the tick counter: may render the next page; sets Level. A page
  // that cannot be read throws; the next step goes on with the page after it.
  void StepPageScript();
  // Pages read ahead of their time on a thread of their own, so that no frame reads or lays
  // out a page file: the page the script shows next is read while the one before it shows.
  // A step to a page whose read has not ended waits for it (the frames go on meanwhile) and
  // the steps after it start from when it is there. Off, as made: the step reads the page.
  // Set before Start.
  void ReadAhead(bool on) { FReadAhead = on; }
  // Renders the loaded page document into the page layer in one text colour (0x00BBGGRR).
  void RenderPage(TColor textColor);
  // Fills the page layer with the key colour: no page shows.
  void ClearPage();
  // Loads the document of page 1..20 from its page file.
  void LoadPage(int page);

  int32_t StepCount() const { return FStepCount; }
  int32_t StepIndex() const { return FStepIndex; }
  // The entry the script is at.
  const TStep& CurrentStep() const { return FSteps[static_cast<std::size_t>(FStepIndex)]; }
  // The page last loaded, 0 before the first.
  int32_t PageNumber() const { return FPageNumber; }
  // Page opacity 0..100.
  int32_t Level() const { return FLevel; }
  // The milliseconds into the running fade or swing.
  int32_t Phase() const { return FPhase; }
  // The page last loaded, line by line.
  const std::vector<TRichTextLine>& Document() const { return FDocument; }
  // Of the page layer, kept with every drawing of it.
  const std::vector<TColumnSpan>& Spans() const { return FSpans; }
  // Counts the drawings of the page layer.
  uint64_t PageVersion() const { return FPageVersion; }
  // The layer shows Document (else only the key colour), in TextColor.
  bool PageDrawn() const { return FPageDrawn; }
  TColor TextColor() const { return FTextColor; }

private:
  // The page the script loads next from entry step on (1 after a restart), 0 for none.
  int32_t NextPage(int32_t step) const;
  // Whether page has been read ahead; starts its read when it is not being read.
  bool PageRead(int32_t page);
  void StartReading(int32_t page);
  // The document read ahead into Document, or the read's error raised.
  void TakeReadPage();

  std::array<TStep, MaxSteps + 1> FSteps{}; // numbered from 1
  int32_t FStepCount = 0;
  int32_t FStepIndex = 1;
  int32_t FPageNumber = 0;
  int32_t FLevel = 0;
  std::vector<TRichTextLine> FDocument;
  std::vector<TColumnSpan> FSpans;
  uint64_t FPageVersion = 0;
  bool FPageDrawn = false;
  TColor FTextColor = RGB(0, 0, 0);

  uint32_t FStepStart = 0;
  uint32_t FLastTick = 0;
  int32_t FPhase = 0;
  int32_t FDirection = 0;

  TGreetingPages& FGreeting;
  TSparsePicture& FPageLayer;

  bool FReadAhead = false;
  int32_t FReadPage = 0; // the page read ahead (or being read), 0 for none
  std::exception_ptr FReadError;
  std::vector<TRichTextLine> FReadDocument; // written by the read's thread until it ends
  // Declared last, destroyed first: its thread ends before the rest.
  TBackgroundWork FReading{ApplicationEvents()};
};

} // namespace od
