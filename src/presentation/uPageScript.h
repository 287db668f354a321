// The greeting page script: the pages fade in, stay and fade out over the scene against
// the millisecond clock, and the sequence loops, pulses or holds at its end.
#pragma once

#include "uBitmap.h"
#include "uCanvas.h"
#include "uGProject.h"
#include "uRichText.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace od {

// Pixel word of the page layer that lets the scene through.
inline constexpr uint32_t PageKeyColor = 0x00FF00FF;

// For each row of layer, into spans (one per row): the columns that hold every pixel of the
// row that is not the key colour. Outside them the frame shows alone.
void FindPageSpans(const TBitmap& layer, std::vector<TColumnSpan>& spans);

enum TStepOperation : uint8_t {
  soFadeOut = 0,  // value: seconds
  soFadeIn = 1,   // value: seconds
  soNextPage = 2, // value: 0
  soHold = 3,     // value: seconds, -1 for ever
  soPulse = 4,    // value: -1
  soRestart = 5,  // value: 0; reaching it starts the script again
};

struct TStep {
  int32_t Value = 0;
  uint8_t Operation = soHold;
};

// Draws a page document on layer: key colour everywhere, then each line in the text colour
// with a black shadow one pixel right and below, sized to the layer's height.
void RenderPage(TBitmap& layer, const std::vector<TRichTextLine>& document, TColor textColor);

class TPageScript {
public:
  // Draws into pageLayer (the screen's size, not owned) the pages of greeting (not owned).
  TPageScript(TGProject& greeting, TBitmap& pageLayer);

  // Loads the greeting pages file into the greeting project and builds the script.
  void BuildPageScript(const std::string& fileName);
  // Starts at the first entry now.
  void Start();
  // One frame's step against the tick counter: may render the next page; sets Level.
  void StepPageScript();
  // Renders the loaded page document into the page layer in one text colour (0x00BBGGRR).
  void RenderPage(TColor textColor);
  // Fills the page layer with the key colour: no page shows.
  void ClearPage();
  // Loads the document of page 1..20 from its page file.
  void LoadPage(int page);

  static constexpr int MaxSteps = 100;
  std::array<TStep, MaxSteps + 1> Steps{}; // numbered from 1
  int32_t StepCount = 0;
  int32_t StepIndex = 1;
  int32_t PageNumber = 0;
  int32_t Level = 0; // page opacity 0..100
  std::vector<TRichTextLine> Document; // the page last loaded, line by line
  std::vector<TColumnSpan> Spans;      // of the page layer, kept with every drawing of it
  uint64_t PageVersion = 0;            // counts the drawings of the page layer
  bool PageDrawn = false;              // the layer shows Document (else only the key colour)
  TColor TextColor = 0;                // in this colour

  uint32_t StepStart = 0;
  uint32_t LastTick = 0;
  int32_t Phase = 0;
  int32_t Direction = 0;

private:
  void Append(TStepOperation operation, int32_t value);

  TGProject& FGreeting;
  TBitmap& FPageLayer;
};

} // namespace od
