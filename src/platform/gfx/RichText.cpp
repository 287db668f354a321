#include "RichText.h"

#include "CodePages.h"
#include "Convert.h"
#include "LineBreaks.h"
#include "System.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

namespace od {

namespace {

struct TCharFormat {
  int Font = -1; // index into the font table, -1 for the default font
  int HalfPoints = 24;
  uint8_t Style = 0;
  bool operator==(const TCharFormat&) const = default;
};

// A paragraph's alignment as written: Start where none is (or \qj), which is the left edge of a
// left-to-right paragraph and the right edge of a right-to-left one.
enum class TWrittenAlignment : uint8_t { Start, Left, Right, Center };
// A paragraph's direction as written (\ltrpar, \rtlpar), or FromText.
enum class TWrittenDirection : uint8_t { FromText, LeftToRight, RightToLeft };

struct TGroupState {
  TCharFormat Format;
  TWrittenAlignment Alignment = TWrittenAlignment::Start;
  TWrittenDirection Direction = TWrittenDirection::FromText;
  int Skip = 0; // inside a destination whose text is not document text
  bool FontTable = false;
  int UnicodeSkip = 1; // fallback bytes after \uN
  bool InUpr = false;  // inside \upr, whose own text is the 8-bit form of its \ud
  int UprSkip = 0;     // the Skip outside that \upr
};

// Destinations whose content is not page text.
const std::set<std::string> SkippedDestinations = {"pict",
                                                   "object",
                                                   "info",
                                                   "stylesheet",
                                                   "colortbl",
                                                   "header",
                                                   "headerl",
                                                   "headerr",
                                                   "headerf",
                                                   "footer",
                                                   "footerl",
                                                   "footerr",
                                                   "footerf",
                                                   "footnote",
                                                   "fldinst",
                                                   "themedata",
                                                   "colorschememapping",
                                                   "latentstyles",
                                                   "datastore",
                                                   "xmlnstbl",
                                                   "listtable",
                                                   "listoverridetable",
                                                   "rsidtbl",
                                                   "generator",
                                                   "mmathPr",
                                                   "pgdsctbl",
                                                   "filetbl",
                                                   "revtbl",
                                                   "objdata",
                                                   "bkmkstart",
                                                   "bkmkend",
                                                   "xe",
                                                   "tc",
                                                   "txe",
                                                   "nonshppict",
                                                   "shppict",
                                                   "shp",
                                                   "pntext",
                                                   "pntxta",
                                                   "pntxtb",
                                                   "listtext",
                                                   "annotation",
                                                   "atnid",
                                                   "atnauthor",
                                                   "comment",
                                                   "template",
                                                   "userprops",
                                                   "docvar"};

class TReader {
public:
  TReader(const std::string& rtf, int wrapWidth, const TMeasure& measure, std::size_t maxLines)
      : FText(rtf), FWrap(wrapWidth), FMeasure(measure), FMaxLines(maxLines) {}

  std::vector<TRichTextLine> Read() {
    FStack.push_back(TGroupState{});
    for (std::size_t step = 0; FPos < FText.size() && FLines.size() < FMaxLines; ++step) {
      if (step % 4096 == 0) ThrowIfCancelled(); // a few thousand characters take microseconds
      char ch = FText[FPos];
      if (ch == '{') {
        ++FPos;
        FStack.push_back(FStack.back());
        FGroupStart = true;
        continue;
      }
      if (ch == '}') {
        ++FPos;
        FUnicodeFallback = 0; // the fallback of a \uN ends with its group
        if (FStack.back().FontTable && FStack.size() > 1 && !FStack[FStack.size() - 2].FontTable)
          FinishFontEntry();
        if (FStack.size() > 1) FStack.pop_back();
        FGroupStart = false;
        continue;
      }
      if (ch == '\\') {
        ControlWord();
        continue;
      }
      FGroupStart = false;
      ++FPos;
      if (ch == '\r' || ch == '\n') continue;
      Char(ch);
    }
    // Cut short: what was read of the last paragraph still counts.
    FlushPending();
    if (FLines.size() < FMaxLines) EndParagraph(false);
    FinishParagraph();
    if (FLines.size() > FMaxLines) FLines.resize(FMaxLines);
    return std::move(FLines);
  }

private:
  TGroupState& State() { return FStack.back(); }

  // The code page that the bytes of the text in hand are written in: the font's character
  // set (in the font table, the entry's own), else the document's code page.
  int CodePage() const {
    const TGroupState& s = FStack.back();
    int codePage = 0;
    if (s.FontTable) {
      codePage = FFontCodePage ? FFontCodePage : CodePageOfCharset(FFontCharset);
    } else {
      const TFontEntry* entry = Entry(s.Format.Font);
      if (entry) codePage = entry->CodePage ? entry->CodePage : CodePageOfCharset(entry->Charset);
    }
    return codePage ? codePage : FAnsiCodePage;
  }

  // A byte of text: part of a font's name in the font table, else of the page; either way a
  // byte of the code page in force, or one of the fallback bytes of a \uN.
  void Char(char ch) {
    TGroupState& s = State();
    if (s.Skip) return;
    if (FUnicodeFallback > 0) {
      --FUnicodeFallback;
      return;
    }
    FlushSurrogate();
    if (s.FontTable && ch == ';') {
      FinishFontEntry();
      return;
    }
    char32_t out[2];
    const int count = FDecoder.Feed(CodePage(), static_cast<uint8_t>(ch), out);
    for (int i = 0; i < count; ++i)
      Text(out[i]);
  }

  // A character written as a control word (\~, \emdash…): it counts as one fallback character.
  void Symbol(char32_t ch) {
    if (State().Skip) return;
    if (FUnicodeFallback > 0) {
      --FUnicodeFallback;
      return;
    }
    FlushPending();
    Text(ch);
  }

  // \uN: a negative N is 65536 + N; a high and a low surrogate are joined into one code point,
  // and a surrogate alone is no character.
  void Unicode(long param) {
    const long code = param < 0 ? param + 65536 : param;
    FUnicodeFallback = State().UnicodeSkip;
    char32_t out[1];
    if (FDecoder.Flush(out)) Text(out[0]);
    if (code < 0 || code > 0x10FFFF) {
      FlushSurrogate();
      Text(0xFFFD);
    } else if (code >= 0xD800 && code <= 0xDBFF) {
      FlushSurrogate();
      FHighSurrogate = static_cast<char32_t>(code);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      const char32_t high = FHighSurrogate;
      FHighSurrogate = 0;
      Text(high ? 0x10000 + ((high - 0xD800) << 10) + (static_cast<char32_t>(code) - 0xDC00)
                : 0xFFFD);
    } else {
      FlushSurrogate();
      Text(static_cast<char32_t>(code));
    }
  }

  void FlushSurrogate() {
    if (!FHighSurrogate) return;
    FHighSurrogate = 0;
    Text(0xFFFD);
  }

  // Something other than a byte comes (or the line ends): a lead byte waiting for its trail,
  // or a high surrogate waiting for its low one, is no character. Control words between them
  // (a writer may put \ucN between the two halves of a pair) change nothing.
  void FlushPending() {
    char32_t out[1];
    if (FDecoder.Flush(out)) Text(out[0]);
    FlushSurrogate();
  }

  // A character of the page, or of a font's name in the font table.
  void Text(char32_t ch) {
    TGroupState& s = State();
    if (s.Skip) return;
    if (s.FontTable) {
      if (FFontName.size() < MaxFontNameChars) FFontName.push_back(ch);
      return;
    }
    if (FTextDirection == TWrittenDirection::FromText) FindDirection(ch);
    FParaText.push_back(ch);
    FParaFormat.push_back(s.Format);
    // A long paragraph is laid out as it comes, so that only its last, unfinished line is
    // kept; what can never be shown of one endless line is not kept at all.
    if (FParaText.size() >= FNextLayOut) {
      LayOut(false);
      if (FParaText.size() >= MostLineChars) {
        FParaText.resize(MostLineChars - FlushAt);
        FParaFormat.resize(MostLineChars - FlushAt);
      }
      // A line that keeps growing is looked at again only when it has doubled: linear time.
      FNextLayOut = std::max(FlushAt, 2 * FParaText.size());
    }
  }

  // The paragraph's direction from its text: that of its first strong character, leaving out
  // what stands between an isolate's start and its end.
  void FindDirection(char32_t ch) {
    switch (u_charDirection(static_cast<UChar32>(ch))) {
    case U_LEFT_TO_RIGHT:
      if (!FIsolates) FTextDirection = TWrittenDirection::LeftToRight;
      break;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
      if (!FIsolates) FTextDirection = TWrittenDirection::RightToLeft;
      break;
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
      ++FIsolates;
      break;
    case U_POP_DIRECTIONAL_ISOLATE:
      if (FIsolates) --FIsolates;
      break;
    default:
      break;
    }
  }

  void FinishFontEntry() {
    FlushPending();
    // A document names a handful of fonts; beyond MaxFonts entries the rest draw in the
    // default font, so that a hostile table cannot make every line ask for a new family.
    if (FFontIndex >= 0 && (FFonts.size() < MaxFonts || FFonts.count(FFontIndex))) {
      std::size_t b = FFontName.find_first_not_of(U' ');
      TFontEntry& entry = FFonts[FFontIndex];
      entry.Name = b == std::u32string::npos
                       ? ""
                       : Utf8FromUnicode(std::u32string_view(FFontName).substr(b));
      entry.Charset = FFontCharset;
      entry.CodePage = FFontCodePage;
    }
    FFontIndex = -1;
    FFontCharset = -1;
    FFontCodePage = 0;
    FFontName.clear();
  }

  void ControlWord() {
    ++FPos; // the backslash
    if (FPos >= FText.size()) return;
    char ch = FText[FPos];
    if (!std::isalpha(static_cast<unsigned char>(ch))) {
      ++FPos;
      bool groupStart = FGroupStart;
      FGroupStart = false;
      switch (ch) {
      case '\\':
      case '{':
      case '}':
        Char(ch);
        break;
      case '~':
        Symbol(0xA0);
        break;
      case '_':
        Char('-');
        break;
      case '*':
        if (groupStart) State().Skip++;
        break;
      case '\'': {
        if (FPos + 2 <= FText.size()) {
          int value = std::strtol(FText.substr(FPos, 2).c_str(), nullptr, 16);
          FPos += 2;
          Char(static_cast<char>(value));
        } else {
          FPos = FText.size();
        }
        break;
      }
      case '\r':
      case '\n':
        EndParagraph(true);
        break; // "\" before a line end means \par
      default:
        break;
      }
      return;
    }
    std::size_t start = FPos;
    while (FPos < FText.size() && std::isalpha(static_cast<unsigned char>(FText[FPos])))
      ++FPos;
    std::string word = FText.substr(start, FPos - start);
    bool hasParam = false;
    long param = 0;
    std::size_t numStart = FPos;
    if (FPos < FText.size() &&
        (FText[FPos] == '-' || std::isdigit(static_cast<unsigned char>(FText[FPos])))) {
      ++FPos;
      while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos])))
        ++FPos;
      param = std::strtol(FText.substr(numStart, FPos - numStart).c_str(), nullptr, 10);
      hasParam = FPos - numStart > (FText[numStart] == '-' ? 1u : 0u);
    }
    if (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
    bool groupStart = FGroupStart;
    FGroupStart = false;
    Word(word, hasParam, param, groupStart);
  }

  void Word(const std::string& w, bool hasParam, long param, bool groupStart) {
    TGroupState& s = State();
    auto on = [&] { return !hasParam || param != 0; };
    if (w == "fonttbl") {
      s.FontTable = true;
      return;
    }
    if (SkippedDestinations.count(w) && groupStart) {
      s.Skip++;
      return;
    }
    // \upr{8-bit form}{\*\ud{Unicode form}}: the Unicode form is read, the other skipped.
    if (w == "upr") {
      s.UprSkip = s.Skip;
      s.Skip++;
      s.InUpr = true;
      return;
    }
    if (w == "ud" && s.InUpr) {
      s.Skip = s.UprSkip;
      s.InUpr = false;
      return;
    }
    if (w == "uc" && hasParam)
      s.UnicodeSkip = static_cast<int>(std::clamp(param, 0L, long{INT32_MAX}));
    if (w == "u" && hasParam) {
      if (!s.Skip) Unicode(param);
      return;
    }
    if (s.FontTable) {
      if (w == "f" && hasParam) {
        FinishFontEntry();
        FFontIndex = static_cast<int>(param);
      } else if (w == "fcharset" && hasParam) {
        FFontCharset = static_cast<int>(std::clamp(param, -1L, 255L));
      } else if (w == "cpg" && hasParam &&
                 KnownCodePage(static_cast<int>(std::clamp(param, 0L, 65535L)))) {
        FFontCodePage = static_cast<int>(param);
      }
      return;
    }
    if (w == "deff" && hasParam)
      FDefaultFont = static_cast<int>(param);
    else if (w == "ansicpg" && hasParam &&
             KnownCodePage(static_cast<int>(std::clamp(param, 0L, 65535L))))
      FAnsiCodePage = static_cast<int>(param);
    if (s.Skip) return;

    if (w == "par")
      EndParagraph(true);
    else if (w == "line")
      EndLine();
    else if (w == "tab")
      Char('\t');
    else if (w == "pard") {
      s.Alignment = TWrittenAlignment::Start;
      s.Direction = TWrittenDirection::FromText;
    } else if (w == "plain")
      s.Format = TCharFormat{};
    else if (w == "ql")
      s.Alignment = TWrittenAlignment::Left;
    else if (w == "qj")
      s.Alignment = TWrittenAlignment::Start;
    else if (w == "qc")
      s.Alignment = TWrittenAlignment::Center;
    else if (w == "qr")
      s.Alignment = TWrittenAlignment::Right;
    else if (w == "rtlpar")
      s.Direction = TWrittenDirection::RightToLeft;
    else if (w == "ltrpar")
      s.Direction = TWrittenDirection::LeftToRight;
    else if (w == "b")
      SetStyle(fsBold, on());
    else if (w == "i")
      SetStyle(fsItalic, on());
    else if (w == "ul")
      SetStyle(fsUnderline, on());
    else if (w == "ulnone")
      SetStyle(fsUnderline, false);
    else if (w == "strike")
      SetStyle(fsStrikeOut, on());
    else if (w == "f" && hasParam)
      s.Format.Font = static_cast<int>(param);
    else if (w == "fs" && hasParam)
      s.Format.HalfPoints = static_cast<int>(std::clamp<long>(param, 0, MaxHalfPoints));
    else if (w == "emdash")
      Symbol(0x2014);
    else if (w == "endash")
      Symbol(0x2013);
    else if (w == "bullet")
      Symbol(0x2022);
    else if (w == "lquote")
      Symbol(0x2018);
    else if (w == "rquote")
      Symbol(0x2019);
    else if (w == "ldblquote")
      Symbol(0x201C);
    else if (w == "rdblquote")
      Symbol(0x201D);
  }

  void SetStyle(uint8_t flag, bool on) {
    uint8_t& style = State().Format.Style;
    style = on ? (style | flag) : (style & ~flag);
  }

  struct TFontEntry {
    std::string Name; // UTF-8
    int Charset = -1;
    int CodePage = 0; // \cpgN, 0 for none
  };

  const TFontEntry* Entry(int index) const {
    auto it = FFonts.find(index < 0 ? FDefaultFont : index);
    if (it == FFonts.end()) it = FFonts.find(FDefaultFont);
    return it == FFonts.end() ? nullptr : &it->second;
  }

  std::string FontName(int index) const {
    const TFontEntry* entry = Entry(index);
    return entry ? entry->Name : "MS Sans Serif";
  }

  TFont FontOf(const TCharFormat& f) const {
    TFont font;
    font.Name = FontName(f.Font);
    font.Style = f.Style;
    font.Height = PointsToPixels(f.HalfPoints / 2.0);
    return font;
  }

  int64_t Measure(const TFont& font, std::size_t from, std::size_t to) {
    const std::u32string_view piece = std::u32string_view(FParaText).substr(from, to - from);
    if (piece.size() != 1) return FMeasure ? FMeasure(font, piece) : TextWidth(font, piece);
    // Text without spaces is measured a character at a time: the widths of the characters
    // of the line's font are kept (a few thousand at most), and asked for once each.
    if (!(font == FWidthsFont) || FWidths.size() > 4096) {
      FWidths.clear();
      FWidthsFont = font;
    }
    auto [it, added] = FWidths.try_emplace(piece[0], 0);
    if (added) it->second = FMeasure ? FMeasure(font, piece) : TextWidth(font, piece);
    return it->second;
  }

  // The paragraph's direction and alignment as the lines show them.
  bool RightToLeft() const {
    return FWrittenDirection == TWrittenDirection::RightToLeft ||
           (FWrittenDirection == TWrittenDirection::FromText &&
            FTextDirection == TWrittenDirection::RightToLeft);
  }
  TAlignment Alignment() const {
    switch (FWrittenAlignment) {
    case TWrittenAlignment::Center:
      return TAlignment::Center;
    case TWrittenAlignment::Right:
      return TAlignment::Right;
    case TWrittenAlignment::Left:
      // Writers that know nothing of direction put \ql on every paragraph: with no direction
      // written, \ql is the paragraph's start edge.
      if (FWrittenDirection != TWrittenDirection::FromText) return TAlignment::Left;
      [[fallthrough]];
    default:
      return RightToLeft() ? TAlignment::Right : TAlignment::Left;
    }
  }
  void TakeParagraphFormat() {
    FWrittenAlignment = State().Alignment;
    FWrittenDirection = State().Direction;
  }

  void Emit(std::size_t from, std::size_t to, const TCharFormat& atStart) {
    TRichTextLine line;
    line.Text = FParaText.substr(from, to - from);
    TFont font = FontOf(atStart);
    line.FontName = font.Name;
    line.Style = font.Style;
    line.Height = font.Height;
    line.Alignment = Alignment();
    line.RightToLeft = RightToLeft();
    FLines.push_back(std::move(line));
  }

  // Lays a paragraph (or the part before a \line) out in lines no wider than the wrap width,
  // each measured in its own first character's font.
  void EndLine() {
    FlushPending();
    TakeParagraphFormat();
    if (FParaText.empty())
      Emit(0, 0, State().Format);
    else
      LayOut(true);
    FParaText.clear();
    FParaFormat.clear();
    FNextLayOut = FlushAt;
  }

  // A long piece (longer than any word) is measured a character at a time, and only until it
  // is wider than the room left: a line of text without spaces costs what the line holds, not
  // what follows it. The result is above `room` if the piece does not fit.
  int64_t MeasureUpTo(const TFont& font, std::size_t from, std::size_t to, int64_t room) {
    int64_t width = 0;
    for (std::size_t i = from; i < to && width <= room;) {
      const std::size_t next = std::min(FBreaks.NextCharacter(i), to);
      width += Measure(font, i, next);
      i = next;
    }
    return width;
  }

  // The widest run of whole characters from `from` (at least one) that fits the width.
  std::size_t Cut(const TFont& font, std::size_t from, std::size_t to) {
    std::size_t end = std::min(FBreaks.NextCharacter(from), to);
    int64_t width = Measure(font, from, end);
    while (end < to) {
      const std::size_t next = std::min(FBreaks.NextCharacter(end), to);
      width += Measure(font, end, next);
      if (width > FWrap) break;
      end = next;
    }
    return end;
  }

  // Emits the lines of the paragraph so far: all of them at its end, else only those that are
  // complete (a line that has not yet reached the wrap width may still grow), keeping the rest.
  // A line is as long as fits the width, broken at the last opportunity that does (see
  // LineBreaks.h); the spaces after a piece never push a line over the width, and a piece too
  // wide for a line of its own is cut between characters.
  void LayOut(bool atEnd) {
    if (!atEnd) TakeParagraphFormat();
    const std::u32string& p = FParaText;
    const std::size_t n = p.size();
    // Before the paragraph's end, what comes next may still change the opportunities near the
    // end of what has come: only lines that end well before it are decided.
    const std::size_t known = atEnd ? n : (n > Lookahead ? n - Lookahead : 0);
    std::size_t start = 0;
    if (known > 0) FBreaks.Analyse(p);
    while (start < known && FLines.size() < FMaxLines) {
      ThrowIfCancelled(); // a line of a long paragraph is measured piece by piece
      const TFont font = FontOf(FParaFormat[start]);
      int64_t width = 0; // of p[start .. pos)
      std::size_t pos = start, end = n;
      while (pos < known) {
        const std::size_t next = std::min(FBreaks.NextBreak(pos), known);
        std::size_t core = next; // the piece without its spaces
        while (core > pos && p[core - 1] == ' ')
          --core;
        const int64_t coreWidth = core == pos ? 0
                                  : core - pos <= LongPiece
                                      ? Measure(font, pos, core)
                                      : MeasureUpTo(font, pos, core, FWrap - width);
        if (core > pos && width + coreWidth > FWrap) {
          const std::size_t cut = pos > start ? pos : Cut(font, start, core);
          // One character too wide for any line stands alone, with the spaces after it.
          if (cut < core || pos > start) {
            end = cut;
            break;
          }
        }
        width += coreWidth + (next > core ? Measure(font, core, next) : 0);
        pos = next;
      }
      if (!atEnd && end >= known) break; // the line may go on
      // A wrapped line does not show the spaces it was broken at.
      std::size_t shown = end;
      if (end < n)
        while (shown > start && p[shown - 1] == ' ')
          --shown;
      Emit(start, shown, FParaFormat[start]);
      start = end;
    }
    if (!atEnd) {
      FParaText.erase(0, start);
      FParaFormat.erase(FParaFormat.begin(),
                        FParaFormat.begin() + static_cast<std::ptrdiff_t>(start));
    }
  }

  void EndParagraph(bool explicitBreak) {
    if (explicitBreak || !FParaText.empty()) EndLine(); // a last empty line is not counted
    FinishParagraph();
  }

  // The paragraph's lines take the direction and alignment it ends with, the direction of its
  // text being known only now when its first strong character came late.
  void FinishParagraph() {
    for (std::size_t i = FParagraphStart; i < FLines.size(); ++i) {
      FLines[i].Alignment = Alignment();
      FLines[i].RightToLeft = RightToLeft();
    }
    FParagraphStart = FLines.size();
    FTextDirection = TWrittenDirection::FromText;
    FIsolates = 0;
  }

  const std::string& FText;
  std::size_t FPos = 0;
  int FWrap;
  const TMeasure& FMeasure;
  std::size_t FMaxLines;
  static constexpr std::size_t FlushAt = 4096, MostLineChars = 65536, Lookahead = 512,
                               LongPiece = 64;
  std::size_t FNextLayOut = FlushAt;
  std::vector<TGroupState> FStack;
  bool FGroupStart = false;
  TCodePageDecoder FDecoder;
  int FAnsiCodePage = 1252;
  static constexpr std::size_t MaxFonts = 256;
  // Face names are short (a system keeps 31 characters of them); a longer one is cut here, so
  // that no line copies a huge name.
  static constexpr std::size_t MaxFontNameChars = 256;
  std::map<int, TFontEntry> FFonts;
  int FDefaultFont = 0;
  int FFontIndex = -1;
  int FFontCharset = -1;
  int FFontCodePage = 0;
  std::u32string FFontName;
  int FUnicodeFallback = 0;
  char32_t FHighSurrogate = 0;
  std::u32string FParaText;             // the paragraph's characters not yet laid out
  std::vector<TCharFormat> FParaFormat; // and the format each was written in
  TLineBreaks FBreaks;
  TFont FWidthsFont;
  std::unordered_map<char32_t, int> FWidths; // of single characters in FWidthsFont
  std::size_t FParagraphStart = 0;           // the paragraph's first line
  TWrittenDirection FTextDirection = TWrittenDirection::FromText;
  std::size_t FIsolates = 0;
  TWrittenAlignment FWrittenAlignment = TWrittenAlignment::Start;
  TWrittenDirection FWrittenDirection = TWrittenDirection::FromText;
  std::vector<TRichTextLine> FLines;
};

} // namespace

std::vector<TRichTextLine> ReadRichText(const std::string& rtf, int wrapWidth,
                                        const TMeasure& measure, std::size_t maxLines) {
  TReader reader(rtf, wrapWidth, measure, maxLines);
  return reader.Read();
}

} // namespace od
