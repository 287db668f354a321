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

// The page layer of a further screen, beside the script's own: the script draws the page it
// shows for this one too (on the page's thread when pages are read ahead), so that the frames
// of that screen only show it.
class TPageView {
public:
  TPageView(int width, int height)
      : FLayer(width, height, PageKeyColor), FSpans(static_cast<std::size_t>(height)) {}
  const TSparsePicture& Layer() const { return FLayer; }
  // Of the layer's rows, kept with every change of it.
  const std::vector<TColumnSpan>& Spans() const { return FSpans; }
  // Counts the changes of the layer.
  uint64_t Version() const { return FVersion; }

private:
  friend class TPageScript;
  TSparsePicture FLayer;
  std::vector<TColumnSpan> FSpans;
  uint64_t FVersion = 0;
};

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
  // or draws a page: the page the script shows next is read and drawn, at the size of the
  // page layer and of each view, into second layers while the one before it shows; its step
  // swaps each pair of layers' pixels. A step to a page whose read has not ended waits for it
  // (the frames go on meanwhile) and the steps after it start from when it is there. A layer
  // whose size changed meanwhile, or a view added since the read began, shows no page until
  // the page's thread has drawn it again (PageLayerResized). Off, as made: the step reads and
  // draws the page, and a layer of a new size is drawn at once. Set before Start.
  void ReadAhead(bool on) { FReadAhead = on; }
  // The further screens' layers (not owned: each is removed before it goes). A view added
  // shows the page once it is drawn for it.
  void AddView(TPageView& view);
  void RemoveView(TPageView& view);
  // Gives a view a new size: it shows no page until the page is drawn again at that size.
  void ResizeView(TPageView& view, int width, int height);
  // The page layer has been given a new size: likewise.
  void PageLayerResized();
  // Renders the loaded page document into the page layer in one text colour (0x00BBGGRR),
  // laid out for the layer's size, and into each view at its own (in the calling thread).
  void RenderPage(TColor textColor);
  // Fills the page layer and the views with the key colour: no page shows.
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
  const std::vector<TRichTextLine>& Document() const { return *FDocument; }
  // Its lines as laid out for a screen of width × height (LayOutPage).
  std::vector<TRichTextLine> PageLines(int width, int height) const;
  // Of the page layer, kept with every drawing of it.
  const std::vector<TColumnSpan>& Spans() const { return FSpans; }
  // Counts the drawings of the page layer.
  uint64_t PageVersion() const { return FPageVersion; }
  // The layers show Document (else only the key colour), in TextColor: as soon as it is drawn
  // for each where a new size or a new view waits for it.
  bool PageDrawn() const { return FPageDrawn; }
  // Some layer waits for the page to be drawn for it on the page's thread.
  bool Redrawing() const { return FRedrawing.Running() || FPageRedrawDue || !FRedrawDue.empty(); }
  TColor TextColor() const { return FTextColor; }

private:
  // A drawing of the page for one layer on the page's thread, into a layer of its own that is
  // then swapped with the one shown. Only View and Gone are the main thread's while it runs.
  struct TDrawing {
    TPageView* View = nullptr; // the layer it is for (nullptr: the page layer)
    bool Gone = false;         // the view was removed meanwhile
    int Width = 0, Height = 0;
    TSparsePicture Layer;
    std::vector<TColumnSpan> Spans;
    bool Drawn = false;
  };
  // What shows the page on a screen: the page layer, or a view's.
  struct TShown {
    TSparsePicture& Layer;
    std::vector<TColumnSpan>& Spans;
    uint64_t& Version;
  };
  TShown Shown(TPageView* view);
  // The drawings due, one for the page layer and each view; reuses those of drawings before.
  std::vector<TDrawing> DrawingsFor(std::vector<TDrawing> before, bool page,
                                    const std::vector<TPageView*>& views);
  // On the page's thread: draws lines (laid out again from source where they do not fit).
  static void Draw(TDrawing& drawing, const std::vector<TRichTextLine>& lines,
                   const std::string* source, TColor textColor);
  // The drawing's layer swapped into the one it is for.
  void Show(TDrawing& drawing);
  // Shows no page on a layer (key colour everywhere).
  void Blank(TPageView* view);
  // Asks for the page to be drawn again for a layer of a new size (or a new view): on the
  // page's thread when read ahead, else at once.
  void Redraw(TPageView* view);
  void StartRedraws();
  // Takes the redraws that have ended and starts those due since.
  void TakeRedraws();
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
  // The page shown from now on, in textColor.
  void PageChanged(TColor textColor);

  TPageTimeline FTimeline;
  // Shared with a redraw on the page's thread, and never changed: replaced by a new page.
  std::shared_ptr<const std::vector<TRichTextLine>> FDocument =
      std::make_shared<const std::vector<TRichTextLine>>();
  std::shared_ptr<const std::string> FSource; // the rich text FDocument comes from
  std::vector<TColumnSpan> FSpans;
  uint64_t FPageVersion = 0;
  bool FPageDrawn = false;
  TColor FTextColor = RGB(0, 0, 0);

  TGreetingPages& FGreeting;
  TSparsePicture& FPageLayer;
  std::vector<TPageView*> FViews;
  uint64_t FPageGeneration = 0; // counts the pages shown (and clears): a redraw is of one

  bool FReadAhead = false;
  int32_t FReadPage = 0; // the page read ahead (or being read), 0 for none
  std::exception_ptr FReadError;
  std::vector<TRichTextLine> FReadDocument;       // written by the read's thread until it ends
  std::shared_ptr<const std::string> FReadSource; // likewise
  // The page read ahead, drawn (on the read's thread) at the sizes the page layer and the
  // views had when its read started; swapped with theirs when it shows, so that these hold
  // the page shown before (their bands reused by the next drawing).
  std::vector<TDrawing> FAhead;
  // The page shown, drawn again for layers of a new size or new views (on a thread of its
  // own, beside the read ahead), and those that wait for the next such drawing.
  std::vector<TDrawing> FRedraws;
  uint64_t FRedrawGeneration = 0; // the page FRedraws draw
  bool FPageRedrawDue = false;
  std::vector<TPageView*> FRedrawDue;
  // Declared last, destroyed first: their threads end before the rest.
  TBackgroundWork FRedrawing{ApplicationEvents()};
  TBackgroundWork FReading{ApplicationEvents()};
};

} // namespace od
