#include "uRichText.h"

#include "uSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

namespace od {

namespace {

struct TCharFormat {
  int Font = -1;     // index into the font table, -1 for the default font
  int HalfPoints = 24;
  uint8_t Style = 0;
  bool operator==(const TCharFormat&) const = default;
};

struct TGroupState {
  TCharFormat Format;
  TAlignment Alignment = TAlignment::Left;
  int Skip = 0;        // inside a destination whose text is not document text
  bool FontTable = false;
  int UnicodeSkip = 1; // fallback characters after \uN
};

// One character of a paragraph with the format it was written in.
struct TChar {
  char32_t Ch;
  TCharFormat Format;
};

// Destinations whose content is not page text.
const std::set<std::string> SkippedDestinations = {
    "pict", "object", "info", "stylesheet", "colortbl", "header", "headerl", "headerr", "headerf",
    "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata",
    "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable",
    "rsidtbl", "generator", "mmathPr", "pgdsctbl", "filetbl", "revtbl", "objdata", "bkmkstart",
    "bkmkend", "xe", "tc", "txe", "nonshppict", "shppict", "shp", "pntext", "pntxta", "pntxtb",
    "listtext", "annotation", "atnid", "atnauthor", "comment", "template", "userprops", "docvar"};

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
    if (FLines.size() < FMaxLines) EndParagraph(false);
    if (FLines.size() > FMaxLines) FLines.resize(FMaxLines);
    return std::move(FLines);
  }

private:
  TGroupState& State() { return FStack.back(); }

  // A byte of text: part of a font's name in the font table, else a character of the page.
  void Char(char ch) {
    TGroupState& s = State();
    if (s.FontTable) {
      if (s.Skip) return;
      if (ch == ';')
        FinishFontEntry();
      else
        FFontName.push_back(ch);
      return;
    }
    CodePoint(Cp1252ToUnicode(static_cast<uint8_t>(ch)));
  }

  void CodePoint(char32_t ch) {
    TGroupState& s = State();
    if (s.FontTable || s.Skip) return;
    if (FUnicodeFallback > 0) {
      --FUnicodeFallback;
      return;
    }
    FParagraph.push_back({ch, s.Format});
    // A long paragraph is laid out as it comes, so that only its last, unfinished line is
    // kept; what can never be shown of one endless line is not kept at all.
    if (FParagraph.size() >= FNextLayOut) {
      LayOut(false);
      if (FParagraph.size() >= MostLineChars) FParagraph.resize(MostLineChars - FlushAt);
      // A line that keeps growing is looked at again only when it has doubled: linear time.
      FNextLayOut = std::max(FlushAt, 2 * FParagraph.size());
    }
  }

  void FinishFontEntry() {
    // A document names a handful of fonts; beyond MaxFonts entries the rest draw in the
    // default font, so that a hostile table cannot make every line ask for a new family.
    if (FFontIndex >= 0 && (FFonts.size() < MaxFonts || FFonts.count(FFontIndex))) {
      std::size_t b = FFontName.find_first_not_of(' ');
      FFonts[FFontIndex] = b == std::string::npos ? "" : FFontName.substr(b);
    }
    FFontIndex = -1;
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
      case '}': Char(ch); break;
      case '~': CodePoint(0xA0); break;
      case '_': Char('-'); break;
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
      case '\n': EndParagraph(true); break; // "\" before a line end means \par
      default: break;
      }
      return;
    }
    std::size_t start = FPos;
    while (FPos < FText.size() && std::isalpha(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    std::string word = FText.substr(start, FPos - start);
    bool hasParam = false;
    long param = 0;
    std::size_t numStart = FPos;
    if (FPos < FText.size() && (FText[FPos] == '-' || std::isdigit(static_cast<unsigned char>(FText[FPos])))) {
      ++FPos;
      while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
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
    if (s.FontTable) {
      if (w == "f" && hasParam) {
        FinishFontEntry();
        FFontIndex = static_cast<int>(param);
      }
      return;
    }
    if (w == "deff" && hasParam) FDefaultFont = static_cast<int>(param);
    else if (w == "uc" && hasParam) s.UnicodeSkip = static_cast<int>(std::max(0L, param));
    if (s.Skip) return;

    if (w == "par") EndParagraph(true);
    else if (w == "line") EndLine();
    else if (w == "tab") Char('\t');
    else if (w == "pard") s.Alignment = TAlignment::Left;
    else if (w == "plain") s.Format = TCharFormat{};
    else if (w == "ql" || w == "qj") s.Alignment = TAlignment::Left;
    else if (w == "qc") s.Alignment = TAlignment::Center;
    else if (w == "qr") s.Alignment = TAlignment::Right;
    else if (w == "b") SetStyle(fsBold, on());
    else if (w == "i") SetStyle(fsItalic, on());
    else if (w == "ul") SetStyle(fsUnderline, on());
    else if (w == "ulnone") SetStyle(fsUnderline, false);
    else if (w == "strike") SetStyle(fsStrikeOut, on());
    else if (w == "f" && hasParam) s.Format.Font = static_cast<int>(param);
    else if (w == "fs" && hasParam) s.Format.HalfPoints = static_cast<int>(std::clamp<long>(param, 0, MaxHalfPoints));
    else if (w == "u" && hasParam) {
      const long code = param < 0 ? param + 65536 : param;
      CodePoint(static_cast<char32_t>(code));
      FUnicodeFallback = s.UnicodeSkip;
    } else if (w == "emdash") CodePoint(0x2014);
    else if (w == "endash") CodePoint(0x2013);
    else if (w == "bullet") CodePoint(0x2022);
    else if (w == "lquote") CodePoint(0x2018);
    else if (w == "rquote") CodePoint(0x2019);
    else if (w == "ldblquote") CodePoint(0x201C);
    else if (w == "rdblquote") CodePoint(0x201D);
  }

  void SetStyle(uint8_t flag, bool on) {
    uint8_t& style = State().Format.Style;
    style = on ? (style | flag) : (style & ~flag);
  }

  std::string FontName(int index) const {
    auto it = FFonts.find(index < 0 ? FDefaultFont : index);
    if (it == FFonts.end()) it = FFonts.find(FDefaultFont);
    return it == FFonts.end() ? "MS Sans Serif" : it->second;
  }

  TFont FontOf(const TCharFormat& f) const {
    TFont font;
    font.Name = FontName(f.Font);
    font.Style = f.Style;
    font.Height = PointsToPixels(f.HalfPoints / 2.0);
    return font;
  }

  int Advance(const TFont& font, char32_t ch) const {
    return FMeasure ? FMeasure(font, std::u32string_view(&ch, 1)) : CharWidth(font, ch);
  }

  void Emit(const std::vector<TChar>& chars, std::size_t from, std::size_t to, const TCharFormat& atStart) {
    TRichTextLine line;
    for (std::size_t i = from; i < to; ++i) line.Text.push_back(chars[i].Ch);
    TFont font = FontOf(atStart);
    line.FontName = font.Name;
    line.Style = font.Style;
    line.Height = font.Height;
    line.Alignment = FLineAlignment;
    FLines.push_back(std::move(line));
  }

  // Lays a paragraph (or the part before a \line) out in lines no wider than the wrap width,
  // each measured in its own first character's font.
  void EndLine() {
    FLineAlignment = State().Alignment;
    if (FParagraph.empty()) Emit(FParagraph, 0, 0, State().Format);
    else LayOut(true);
    FParagraph.clear();
    FNextLayOut = FlushAt;
  }

  // Emits the lines of the paragraph so far: all of them at its end, else only those that are
  // complete (a line that has not yet reached the wrap width may still grow), keeping the rest.
  void LayOut(bool atEnd) {
    if (!atEnd) FLineAlignment = State().Alignment;
    const std::vector<TChar>& p = FParagraph;
    std::size_t start = 0;
    while (start < p.size() && FLines.size() < FMaxLines) {
      ThrowIfCancelled(); // a line of a long paragraph is measured character by character
      TFont font = FontOf(p[start].Format);
      std::size_t end = start, lastBreak = std::string::npos;
      int64_t width = 0; // of p[start .. end), one pass along the line
      while (end < p.size()) {
        width += Advance(font, p[end].Ch);
        // Spaces never push a line over the width: a line may break after them.
        if (p[end].Ch == ' ') {
          lastBreak = end + 1;
          ++end;
          continue;
        }
        if (end > start && width > FWrap) break;
        ++end;
      }
      if (!atEnd && end == p.size()) break; // the line may go on
      if (end < p.size() && lastBreak != std::string::npos && lastBreak > start) end = lastBreak;
      if (end == start) end = start + 1;
      // A wrapped line does not show the spaces it was broken at.
      std::size_t shown = end;
      if (end < p.size())
        while (shown > start && p[shown - 1].Ch == ' ') --shown;
      Emit(p, start, shown, p[start].Format);
      start = end;
    }
    if (!atEnd) FParagraph.erase(FParagraph.begin(), FParagraph.begin() + static_cast<std::ptrdiff_t>(start));
  }

  void EndParagraph(bool explicitBreak) {
    if (!explicitBreak && FParagraph.empty()) return; // a last empty line is not counted
    EndLine();
  }

  const std::string& FText;
  std::size_t FPos = 0;
  int FWrap;
  const TMeasure& FMeasure;
  std::size_t FMaxLines;
  static constexpr std::size_t FlushAt = 4096, MostLineChars = 65536;
  std::size_t FNextLayOut = FlushAt;
  std::vector<TGroupState> FStack;
  bool FGroupStart = false;
  static constexpr std::size_t MaxFonts = 256;
  std::map<int, std::string> FFonts;
  int FDefaultFont = 0;
  int FFontIndex = -1;
  std::string FFontName;
  int FUnicodeFallback = 0;
  std::vector<TChar> FParagraph;
  TAlignment FLineAlignment = TAlignment::Left;
  std::vector<TRichTextLine> FLines;
};

} // namespace

std::vector<TRichTextLine> ReadRichText(const std::string& rtf, int wrapWidth, const TMeasure& measure,
                                        std::size_t maxLines) {
  TReader reader(rtf, wrapWidth, measure, maxLines);
  return reader.Read();
}

} // namespace od
