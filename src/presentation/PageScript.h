// The greeting page script: the pages fade in, stay and fade out over the scene against
// the millisecond clock, and the sequence loops, pulses or holds at its end.
#pragma once

#include "ApplicationEvents.h"
#include "Bitmap.h"
#include "Canvas.h"
#include "GreetingPages.h"
#include "PageTimeline.h"
#include "RichText.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace od {

// Pixel word of the page layer that lets the scene through.
inline constexpr uint32_t PageKeyColor = 0x00FF00FF;

// For each row of layer, into spans (one per row): the columns that hold every pixel of the
// row that is not the key colour. Outside them the frame shows alone.
void FindPageSpans(const TSparsePicture& layer, std::vector<TColumnSpan>& spans);

// A page's margins: a line starts this far from the left edge, or ends this far from the
// right one.
inline constexpr int PageMargin = 50;

// The lines of a page document as they are drawn on a screen of width × height (those that can
// reach a picture): laid out at the page's own width (PageWrapWidth, scaled with the screen's
// height) where they fit the screen; a paragraph with a line that would run off it (on a 5:4,
// portrait or rotated screen) is laid out again in the screen's pixels, no wider than the
// screen less both margins. Pages that fit are laid out as they always were.
std::vector<TRichTextLine> LayOutPage(const std::string& document, int width, int height,
                                      TRichTextNotes* notes = nullptr);
// The same from lines laid out at the page's own width and the document they come from.
std::vector<TRichTextLine> FitPage(std::vector<TRichTextLine> lines, const std::string& document,
                                   int width, int height);

// A line of a page as it is drawn on a screen: its font sized to the screen (the em height in
// proportion to a page 300 pixels high), its cell's top-left corner, whether its alignment
// draws it, and its ink from there.
struct TPlacedLine {
  std::size_t Line = 0; // in the document
  TFont Font;
  int64_t X = 0, Y = 0;
  bool Shown = true;
  TLineInk Ink;
};
// Where the lines of a document go on a screen, down to the last one that starts on it. Lines
// follow each other 1.25 em apart, the first 10 rows down; a line whose glyphs (from fallback
// faces, stacked marks, tall scripts) would reach into the ink or shadow of the lines above it,
// or into row 0, goes down until they do not, and the lines after it with it. A line of no
// height (size 0 on the screen) is not shown.
std::vector<TPlacedLine> PlaceLines(const std::vector<TRichTextLine>& document, int width,
                                    int height);
// Whether some of a document's text falls below a screen of width × height (laid out for it).
bool PageIsCut(const std::vector<TRichTextLine>& document, int width, int height);

// Draws a page document on layer: key colour everywhere, then each line (PlaceLines) in the
// text colour with a black shadow one pixel right and below. On a sparse layer (whose
// background becomes the key colour) only the bands of rows with ink take memory; both give
// the same pixels.
void RenderPage(TBitmap& layer, const std::vector<TRichTextLine>& document, TColor textColor);
void RenderPage(TSparsePicture& layer, const std::vector<TRichTextLine>& document,
                TColor textColor);

class TPageScript {
public:
  static constexpr int MaxSteps = TPageTimeline::MaxSteps;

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
  // Pages read ahead of their time on a thread of their own, so that no frame reads, lays out
  // or draws a page: the page the script shows next is read and drawn, at the page layer's
  // size, into a second layer while the one before it shows; its step swaps the two layers'
  // pixels (a page layer whose size changed meanwhile is drawn by the step). A step to a page
  // whose read has not ended waits for it (the frames go on meanwhile) and the steps after it
  // start from when it is there. Off, as made: the step reads and draws the page. Set before
  // Start.
  void ReadAhead(bool on) { FReadAhead = on; }
  // Renders the loaded page document into the page layer in one text colour (0x00BBGGRR),
  // laid out for the layer's size.
  void RenderPage(TColor textColor);
  // Fills the page layer with the key colour: no page shows.
  void ClearPage();
  // Loads the document of page 1..20 from its page file.
  void LoadPage(int page);

  int32_t StepCount() const { return FTimeline.StepCount(); }
  int32_t StepIndex() const { return FTimeline.StepIndex(); }
  // The entry the script is at.
  const TStep& CurrentStep() const { return FTimeline.CurrentStep(); }
  // The page last loaded, 0 before the first.
  int32_t PageNumber() const { return FTimeline.PageNumber(); }
  // Page opacity 0..100.
  int32_t Level() const { return FTimeline.Level(); }
  // The milliseconds into the running fade or swing.
  int32_t Phase() const { return FTimeline.Phase(); }
  // The page last loaded, line by line as laid out at the page's own width.
  const std::vector<TRichTextLine>& Document() const { return FDocument; }
  // Its lines as laid out for a screen of width × height (LayOutPage).
  std::vector<TRichTextLine> PageLines(int width, int height) const;
  // Of the page layer, kept with every drawing of it.
  const std::vector<TColumnSpan>& Spans() const { return FSpans; }
  // Counts the drawings of the page layer.
  uint64_t PageVersion() const { return FPageVersion; }
  // The layer shows Document (else only the key colour), in TextColor.
  bool PageDrawn() const { return FPageDrawn; }
  TColor TextColor() const { return FTextColor; }

private:
  // Whether page has been read ahead; starts its read when it is not being read.
  bool PageRead(int32_t page);
  void StartReading(int32_t page);
  // The document read ahead into Document, or the read's error raised.
  void TakeReadPage();
  // Reads a page file (on the read's thread when read ahead): its lines at the page's own
  // width, and its document into FReadSource for the screens those lines do not fit.
  std::vector<TRichTextLine> ReadPage(const std::string& fileName);
  // The text colour of page 1..20.
  TColor PageColor(int32_t page) const;
  // The page layer's spans, version and page after a drawing of it.
  void PageChanged(TColor textColor);

  TPageTimeline FTimeline;
  std::vector<TRichTextLine> FDocument;
  std::shared_ptr<const std::string> FSource; // the rich text FDocument comes from
  std::vector<TColumnSpan> FSpans;
  uint64_t FPageVersion = 0;
  bool FPageDrawn = false;
  TColor FTextColor = RGB(0, 0, 0);

  TGreetingPages& FGreeting;
  TSparsePicture& FPageLayer;

  bool FReadAhead = false;
  int32_t FReadPage = 0; // the page read ahead (or being read), 0 for none
  std::exception_ptr FReadError;
  std::vector<TRichTextLine> FReadDocument;       // written by the read's thread until it ends
  std::shared_ptr<const std::string> FReadSource; // likewise
  // The page read ahead, drawn (on the read's thread) at the size the page layer had when
  // its read started, and the spans of its rows; swapped with the page layer's when it
  // shows, so that this holds the page shown before (its bands reused by the next drawing).
  TSparsePicture FAheadLayer;
  std::vector<TColumnSpan> FAheadSpans;
  bool FAheadDrawn = false; // likewise: the read ended with FAheadLayer drawn
  // Declared last, destroyed first: its thread ends before the rest.
  TBackgroundWork FReading{ApplicationEvents()};
};

} // namespace od
