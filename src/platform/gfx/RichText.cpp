#include "RichText.h"

#include "CodePages.h"
#include "Convert.h"
#include "LineBreaks.h"
#include "System.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

namespace od {

namespace {

// A property no control word has named yet.
constexpr int Unset = INT_MIN;

// The three sets of character properties of a run (see RichText.h).
enum TSet : uint8_t { Western = 0, Complex = 1, EastAsian = 2 };
// A character that takes the set of the text around it (digits, punctuation, spaces).
constexpr int Neutral = -1;

struct TSetFormat {
  int Font = Unset; // index into the font table
  int HalfPoints = Unset;
  int8_t Bold = -1, Italic = -1; // -1 where not named
  int Language = Unset;          // Windows language id
  bool operator==(const TSetFormat&) const = default;
};

struct TCharFormat {
  std::array<TSetFormat, 3> Sets{};
  int8_t Underline = -1, StrikeOut = -1; // of every script alike
  bool operator==(const TCharFormat&) const = default;
};

// Formats are kept once each (THashFormat) and numbered for the characters written in them.
struct THashFormat {
  std::size_t operator()(const TCharFormat& f) const {
    std::size_t h =
        static_cast<std::size_t>(f.Underline) * 31 + static_cast<std::size_t>(f.StrikeOut);
    for (const TSetFormat& set : f.Sets)
      for (const int v : {set.Font, set.HalfPoints, int{set.Bold}, int{set.Italic}, set.Language})
        h = h * 1000003 ^ static_cast<std::size_t>(static_cast<unsigned>(v));
    return h;
  }
};

template <class T> void TakeNamed(T& to, T from, T unset) {
  if (from != unset) to = from;
}

// base with what over names laid over it (a style applied to a run, a style on its base).
TCharFormat Overlaid(TCharFormat base, const TCharFormat& over) {
  for (std::size_t i = 0; i < base.Sets.size(); ++i) {
    TSetFormat& to = base.Sets[i];
    const TSetFormat& from = over.Sets[i];
    TakeNamed(to.Font, from.Font, Unset);
    TakeNamed(to.HalfPoints, from.HalfPoints, Unset);
    TakeNamed<int8_t>(to.Bold, from.Bold, -1);
    TakeNamed<int8_t>(to.Italic, from.Italic, -1);
    TakeNamed(to.Language, from.Language, Unset);
  }
  TakeNamed<int8_t>(base.Underline, over.Underline, -1);
  TakeNamed<int8_t>(base.StrikeOut, over.StrikeOut, -1);
  return base;
}

// The set a character's script takes, or Neutral: East Asian for ideographs, kana, Hangul,
// Bopomofo, Yi and the punctuation and forms of their blocks; complex for right-to-left
// letters, the Indic and South-East Asian scripts, Tibetan, Mongolian and Ethiopic; Western
// for the other letters.
int SetOf(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? Western : Neutral;
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3200 && c <= 0x33FF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF))
    return EastAsian;
  if (c > 0x10FFFF) return Neutral;
  const UChar32 u = static_cast<UChar32>(c);
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(u, &status);
  if (U_FAILURE(status)) return Neutral;
  switch (script) {
  case USCRIPT_COMMON:
  case USCRIPT_INHERITED:
  case USCRIPT_UNKNOWN:
    return Neutral;
  case USCRIPT_HAN:
  case USCRIPT_HIRAGANA:
  case USCRIPT_KATAKANA:
  case USCRIPT_HANGUL:
  case USCRIPT_BOPOMOFO:
  case USCRIPT_YI:
    return EastAsian;
  case USCRIPT_DEVANAGARI:
  case USCRIPT_BENGALI:
  case USCRIPT_GURMUKHI:
  case USCRIPT_GUJARATI:
  case USCRIPT_ORIYA:
  case USCRIPT_TAMIL:
  case USCRIPT_TELUGU:
  case USCRIPT_KANNADA:
  case USCRIPT_MALAYALAM:
  case USCRIPT_SINHALA:
  case USCRIPT_THAI:
  case USCRIPT_LAO:
  case USCRIPT_TIBETAN:
  case USCRIPT_MYANMAR:
  case USCRIPT_KHMER:
  case USCRIPT_MONGOLIAN:
  case USCRIPT_ETHIOPIC:
    return Complex;
  default:
    break;
  }
  const UCharDirection direction = u_charDirection(u);
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ? Complex : Western;
}

// Windows language ids and their BCP 47 tags.
struct TLanguage {
  int Id;
  const char* Tag;
};
const TLanguage Languages[] = {
    {1025, "ar"},    {1026, "bg"},      {1027, "ca"},    {1028, "zh-TW"}, {1029, "cs"},
    {1030, "da"},    {1031, "de"},      {1032, "el"},    {1033, "en-US"}, {1034, "es"},
    {1035, "fi"},    {1036, "fr"},      {1037, "he"},    {1038, "hu"},    {1039, "is"},
    {1040, "it"},    {1041, "ja"},      {1042, "ko"},    {1043, "nl"},    {1044, "nb"},
    {1045, "pl"},    {1046, "pt-BR"},   {1048, "ro"},    {1049, "ru"},    {1050, "hr"},
    {1051, "sk"},    {1052, "sq"},      {1053, "sv"},    {1054, "th"},    {1055, "tr"},
    {1056, "ur"},    {1057, "id"},      {1058, "uk"},    {1059, "be"},    {1060, "sl"},
    {1061, "et"},    {1062, "lv"},      {1063, "lt"},    {1065, "fa"},    {1066, "vi"},
    {1067, "hy"},    {1068, "az"},      {1069, "eu"},    {1071, "mk"},    {1079, "ka"},
    {1081, "hi"},    {1086, "ms"},      {1087, "kk"},    {1089, "sw"},    {1093, "bn-IN"},
    {1094, "pa"},    {1095, "gu"},      {1096, "or"},    {1097, "ta"},    {1098, "te"},
    {1099, "kn"},    {1100, "ml"},      {1102, "mr"},    {1103, "sa"},    {1104, "mn"},
    {1105, "bo"},    {1106, "cy"},      {1107, "km"},    {1108, "lo"},    {1109, "my"},
    {1110, "gl"},    {1114, "syr"},     {1115, "si"},    {1118, "am"},    {1121, "ne"},
    {1123, "ps"},    {1125, "dv"},      {1152, "ug"},    {2052, "zh-CN"}, {2057, "en-GB"},
    {2070, "pt-PT"}, {2074, "sr-Latn"}, {2080, "ur-IN"}, {2117, "bn"},    {3076, "zh-HK"},
    {3082, "es-ES"}, {3098, "sr-Cyrl"}, {4100, "zh-SG"}, {5124, "zh-MO"},
};

// A paragraph's alignment as written: Start where none is (or \qj), which is the left edge of a
// left-to-right paragraph and the right edge of a right-to-left one.
enum class TWrittenAlignment : uint8_t { Start, Left, Right, Center };
// A paragraph's direction as written (\ltrpar, \rtlpar), or FromText.
enum class TWrittenDirection : uint8_t { FromText, LeftToRight, RightToLeft };

struct TGroupState {
  TCharFormat Format;
  TSet Target = Western; // the set that character properties name (\loch, \rtlch, \dbch…)
  TWrittenAlignment Alignment = TWrittenAlignment::Start;
  TWrittenDirection Direction = TWrittenDirection::FromText;
  int Skip = 0;          // inside a destination whose text is not document text
  bool StarSkip = false; // this group's own \* made it skipped
  bool FontTable = false;
  bool StyleSheet = false;   // in the style sheet, whose text is the styles' names
  bool StyleEntry = false;   // in one of its styles
  bool OtherPicture = false; // in \nonshppict: another form of a picture already counted
  bool ShapePicture = false; // in \shppict: the picture of a skipped destination that shows
  int UnicodeSkip = 1;       // fallback bytes after \uN
  bool InUpr = false;        // inside \upr, whose own text is the 8-bit form of its \ud
  int UprSkip = 0;           // the Skip outside that \upr
};

// A style of the style sheet: the character format it names and, where it names them, the
// paragraph's alignment and direction.
struct TStyle {
  TCharFormat Format;
  int8_t Alignment = -1; // a TWrittenAlignment
  int8_t Direction = -1; // a TWrittenDirection
};

// Destinations whose content is not page text.
const std::set<std::string> SkippedDestinations = {"pict",
                                                   "object",
                                                   "info",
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
                                                   "docvar",
                                                   "nonesttables"};

// Word processors name a font of another character set after its family with a suffix: the
// family draws it, and the suffix says the set its bytes are in.
struct TLegacySuffix {
  const char* Suffix; // with its space, matched in any case
  int Charset;
};
const TLegacySuffix LegacySuffixes[] = {
    {" CE", 238},     {" CYR", 204},      {" Greek", 161},    {" TUR", 162},
    {" Baltic", 186}, {" (Hebrew)", 177}, {" (Arabic)", 178}, {" (Vietnamese)", 163},
};

void MapLegacyName(std::string& name, int& charset) {
  for (const TLegacySuffix& legacy : LegacySuffixes) {
    const std::string suffix = legacy.Suffix;
    if (name.size() <= suffix.size() + 1) continue;
    const std::string tail = name.substr(name.size() - suffix.size());
    if (UpperCase(tail) != UpperCase(suffix)) continue;
    name.resize(name.size() - suffix.size());
    if (charset < 0 || charset == 0 || charset == 1) charset = legacy.Charset;
    return;
  }
}

void AddOnce(std::vector<int>& list, int value) {
  if (std::find(list.begin(), list.end(), value) == list.end() && list.size() < 64)
    list.push_back(value);
}

// The table's own text of a tag FontOf gave (LanguageTag's), "" for none.
const char* KnownTag(const std::string& tag) {
  if (tag.empty()) return "";
  for (const TLanguage& language : Languages)
    if (tag == language.Tag) return language.Tag;
  return "";
}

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
        ReleaseComposed();
        if (FStack.size() > MaxGroupDepth) {
          ++FExcessDepth; // read as the innermost group: its close closes nothing
          FNotes.DeepGroups = true;
          FGroupStart = false;
          continue;
        }
        const TGroupState& outer = FStack.back();
        const bool entry = outer.StyleSheet && !outer.StyleEntry;
        FStack.push_back(outer);
        FStack.back().StarSkip = false;
        if (entry) StartStyle();
        FGroupStart = true;
        continue;
      }
      if (ch == '}') {
        ++FPos;
        ReleaseComposed();
        FUnicodeFallback = 0; // the fallback of a \uN ends with its group
        if (FExcessDepth > 0) {
          --FExcessDepth;
        } else if (FStack.size() > 1) {
          const TGroupState& outer = FStack[FStack.size() - 2];
          if (FStack.back().FontTable && !outer.FontTable) FinishFontEntry();
          if (FStack.back().StyleEntry && !outer.StyleEntry) FinishStyle();
          FStack.pop_back();
        }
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

  const TRichTextNotes& Notes() const { return FNotes; }

private:
  TGroupState& State() { return FStack.back(); }

  // The code page that the bytes of the text in hand are written in: the character set of the
  // font the properties now point at (in the font table, the entry's own), else the
  // document's code page.
  int CodePage() const {
    const TGroupState& s = FStack.back();
    int codePage = 0;
    if (s.FontTable) {
      codePage = FFontCodePage ? FFontCodePage : CodePageOfCharset(FFontCharset);
    } else {
      int font = s.Format.Sets[s.Target].Font;
      if (font == Unset) font = s.Format.Sets[Western].Font;
      const TFontEntry* entry = Entry(font == Unset ? -1 : font);
      if (entry) codePage = entry->CodePage ? entry->CodePage : CodePageOfCharset(entry->Charset);
    }
    return codePage ? codePage : FAnsiCodePage;
  }

  // A byte of text: part of a font's name in the font table, else of the page; either way a
  // byte of the code page in force, or one of the fallback bytes of a \uN.
  void Char(char ch) {
    TGroupState& s = State();
    if (s.Skip || s.StyleSheet) return;
    if (FUnicodeFallback > 0) {
      --FUnicodeFallback;
      return;
    }
    FlushSurrogate();
    if (s.FontTable && ch == ';') {
      FinishFontEntry();
      return;
    }
    char32_t out[3];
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
    char32_t out[2];
    for (int i = 0, n = FDecoder.Flush(out); i < n; ++i)
      Text(out[i]);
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
    char32_t out[2];
    for (int i = 0, n = FDecoder.Flush(out); i < n; ++i)
      Text(out[i]);
    FlushSurrogate();
  }

  // A group or a control word comes: a Vietnamese letter held for its tone mark is text of the
  // format it was written in, which may change now.
  void ReleaseComposed() {
    char32_t out[1];
    if (FDecoder.Release(out)) Text(out[0]);
  }

  // A character of the page, or of a font's name in the font table.
  void Text(char32_t ch) {
    TGroupState& s = State();
    if (s.Skip || s.StyleSheet) return;
    if (s.FontTable) {
      if (FFontName.size() < MaxFontNameChars) FFontName.push_back(ch);
      return;
    }
    FCellGap = false;
    if (FTextDirection == TWrittenDirection::FromText) FindDirection(ch);
    FParaText.push_back(ch);
    FParaFormat.push_back(FormatIndex(s.Format));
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
      MapLegacyName(entry.Name, entry.Charset);
    }
    FFontIndex = -1;
    FFontCharset = -1;
    FFontCodePage = 0;
    FFontName.clear();
  }

  // A style of the style sheet begins: its format names only what it names itself.
  void StartStyle() {
    TGroupState& s = State();
    s.StyleEntry = true;
    s.Format = TCharFormat{};
    s.Target = Western;
    FStyle = TStyle{};
    FStyleNumber = 0; // a style that names no number is the default one
    FStyleIsCharacter = false;
  }

  void FinishStyle() {
    if (FStyleNumber < 0) return; // a style of sections or tables: not used
    std::map<int, TStyle>& styles = FStyleIsCharacter ? FCharacterStyles : FStyles;
    if (styles.size() >= MaxStyles && !styles.count(FStyleNumber)) return;
    FStyle.Format = State().Format;
    styles[FStyleNumber] = FStyle;
  }

  void ControlWord() {
    ++FPos; // the backslash
    if (FPos >= FText.size()) return;
    char ch = FText[FPos];
    if (!std::isalpha(static_cast<unsigned char>(ch))) {
      ++FPos;
      bool groupStart = FGroupStart;
      FGroupStart = false;
      if (ch != '\'') ReleaseComposed();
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
        if (groupStart) {
          State().Skip++;
          State().StarSkip = true;
        }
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
    if (word != "u") ReleaseComposed();
    Word(word, hasParam, param, groupStart);
  }

  static int Number(long param) { return static_cast<int>(std::clamp<long>(param, -1, INT32_MAX)); }

  void Word(const std::string& w, bool hasParam, long param, bool groupStart) {
    TGroupState& s = State();
    if (w == "fonttbl") {
      s.FontTable = true;
      return;
    }
    if (w == "stylesheet" && groupStart && !s.Skip) {
      s.StyleSheet = true;
      return;
    }
    // Pictures are left out, and counted: each once, whichever of the forms a writer gives.
    if (w == "shppict" && s.StarSkip && s.Skip == 1) s.ShapePicture = true;
    if (w == "pict" && groupStart && !s.OtherPicture && (s.Skip == 0 || s.ShapePicture))
      ++FNotes.Pictures;
    if ((w == "object" || w == "shp") && groupStart && s.Skip == 0) ++FNotes.Pictures;
    if (w == "nonshppict") s.OtherPicture = true;
    // The properties of a nested table's row hold the \nestrow that ends it.
    if (w == "nesttableprops" && s.StarSkip) {
      s.Skip--;
      s.StarSkip = false;
      return;
    }
    // A character style is written as an optional destination.
    if (w == "cs" && s.StyleEntry && s.StarSkip && s.Skip == 1) {
      s.Skip--;
      s.StarSkip = false;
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
        if (!KnownCharset(FFontCharset)) AddOnce(FNotes.UnknownCharsets, FFontCharset);
      } else if (w == "cpg" && hasParam) {
        const int codePage = static_cast<int>(std::clamp(param, 0L, 65535L));
        if (KnownCodePage(codePage))
          FFontCodePage = codePage;
        else
          AddOnce(FNotes.UnknownCodePages, codePage);
      }
      return;
    }
    if (DocumentWord(w, hasParam, param)) return;
    if (s.Skip) return;
    if (s.StyleSheet) {
      StyleWord(w, hasParam, param);
      return;
    }

    if (w == "par")
      EndParagraph(true);
    else if (w == "line")
      EndLine();
    else if (w == "tab")
      Char('\t');
    else if (w == "cell" || w == "nestcell")
      Cell();
    else if (w == "row" || w == "nestrow")
      Row();
    else if (w == "pard") {
      s.Alignment = TWrittenAlignment::Start;
      s.Direction = TWrittenDirection::FromText;
    } else if (ParagraphWord(w, s.Alignment, s.Direction)) {
    } else if (w == "s" && hasParam)
      ApplyStyle(FStyles, Number(param), true);
    else if (w == "cs" && hasParam)
      ApplyStyle(FCharacterStyles, Number(param), false);
    else if (CharacterWord(w, hasParam, param)) {
    } else if (w == "emdash")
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

  // What the document's head names: default fonts, languages and the code page.
  bool DocumentWord(const std::string& w, bool hasParam, long param) {
    if (!hasParam) {
      // The document's 8-bit set names its code page where \ansicpg does not.
      if (w == "mac")
        FAnsiCodePage = 10000;
      else if (w == "pc")
        FAnsiCodePage = 437;
      else if (w == "pca")
        FAnsiCodePage = 850;
      else
        return false;
      return true;
    }
    if (w == "deff")
      FDefaultFont = static_cast<int>(param);
    else if (w == "adeff" || w == "stshfbi")
      FComplexFont = Number(param);
    else if (w == "stshfdbch")
      FEastAsianFont = Number(param);
    else if (w == "deflang")
      FDefaultLanguage[Western] = Number(param);
    else if (w == "adeflang")
      FDefaultLanguage[Complex] = Number(param);
    else if (w == "deflangfe")
      FDefaultLanguage[EastAsian] = Number(param);
    else if (w == "ansicpg") {
      const int codePage = static_cast<int>(std::clamp(param, 0L, 65535L));
      if (KnownCodePage(codePage))
        FAnsiCodePage = codePage;
      else
        AddOnce(FNotes.UnknownCodePages, codePage);
    } else
      return false;
    return true;
  }

  // Alignment and direction, of a paragraph or of a style.
  static bool ParagraphWord(const std::string& w, TWrittenAlignment& alignment,
                            TWrittenDirection& direction) {
    if (w == "ql")
      alignment = TWrittenAlignment::Left;
    else if (w == "qj")
      alignment = TWrittenAlignment::Start;
    else if (w == "qc")
      alignment = TWrittenAlignment::Center;
    else if (w == "qr")
      alignment = TWrittenAlignment::Right;
    else if (w == "rtlpar")
      direction = TWrittenDirection::RightToLeft;
    else if (w == "ltrpar")
      direction = TWrittenDirection::LeftToRight;
    else
      return false;
    return true;
  }

  // A character property, of a run or of a style: the font, size, weight and slant of the set
  // the last of \loch, \hich, \ltrch, \rtlch and \dbch points at (\af and \f alike), each set's
  // language, and the lines of every script.
  bool CharacterWord(const std::string& w, bool hasParam, long param) {
    TGroupState& s = State();
    TSetFormat& set = s.Format.Sets[s.Target];
    const int8_t on = !hasParam || param != 0;
    if (w == "plain") {
      s.Format = TCharFormat{};
      s.Target = Western;
    } else if (w == "loch" || w == "hich" || w == "ltrch")
      s.Target = Western;
    else if (w == "rtlch")
      s.Target = Complex;
    else if (w == "dbch")
      s.Target = EastAsian;
    else if ((w == "f" || w == "af") && hasParam)
      set.Font = Number(param);
    else if ((w == "fs" || w == "afs") && hasParam)
      set.HalfPoints = static_cast<int>(std::clamp<long>(param, 0, MaxHalfPoints));
    else if (w == "b" || w == "ab")
      set.Bold = on;
    else if (w == "i" || w == "ai")
      set.Italic = on;
    else if (w == "lang" && hasParam)
      s.Format.Sets[Western].Language = Number(param);
    else if (w == "alang" && hasParam)
      s.Format.Sets[Complex].Language = Number(param);
    else if (w == "langfe" && hasParam)
      s.Format.Sets[EastAsian].Language = Number(param);
    else if (w == "ul")
      s.Format.Underline = on;
    else if (w == "ulnone")
      s.Format.Underline = 0;
    else if (w == "strike")
      s.Format.StrikeOut = on;
    else
      return false;
    return true;
  }

  // A word inside the style sheet: the number and kind of the style being read, what it is
  // based on, and its properties.
  void StyleWord(const std::string& w, bool hasParam, long param) {
    TGroupState& s = State();
    if (!s.StyleEntry) return;
    if (w == "s" && hasParam) {
      FStyleNumber = Number(param);
      FStyleIsCharacter = false;
    } else if (w == "cs" && hasParam) {
      FStyleNumber = Number(param);
      FStyleIsCharacter = true;
    } else if (w == "ds" || w == "ts") {
      FStyleNumber = -1;
    } else if (w == "sbasedon" && hasParam) {
      const std::map<int, TStyle>& styles = FStyleIsCharacter ? FCharacterStyles : FStyles;
      auto base = styles.find(Number(param));
      if (base == styles.end() || Number(param) == FStyleNumber) return;
      s.Format = Overlaid(base->second.Format, s.Format);
      if (FStyle.Alignment < 0) FStyle.Alignment = base->second.Alignment;
      if (FStyle.Direction < 0) FStyle.Direction = base->second.Direction;
    } else {
      TWrittenAlignment alignment = TWrittenAlignment::Start;
      TWrittenDirection direction = TWrittenDirection::FromText;
      if (ParagraphWord(w, alignment, direction)) {
        if (w == "rtlpar" || w == "ltrpar")
          FStyle.Direction = static_cast<int8_t>(direction);
        else
          FStyle.Alignment = static_cast<int8_t>(alignment);
      } else {
        CharacterWord(w, hasParam, param);
      }
    }
  }

  // \sN or \csN in the text: what the style names replaces what the run had.
  void ApplyStyle(const std::map<int, TStyle>& styles, int number, bool paragraph) {
    auto it = styles.find(number);
    if (it == styles.end()) return;
    TGroupState& s = State();
    s.Format = Overlaid(s.Format, it->second.Format);
    if (!paragraph) return;
    if (it->second.Alignment >= 0)
      s.Alignment = static_cast<TWrittenAlignment>(it->second.Alignment);
    if (it->second.Direction >= 0)
      s.Direction = static_cast<TWrittenDirection>(it->second.Direction);
  }

  // A table's cell ends: its text stands apart from the next cell's on the row's line.
  void Cell() {
    FlushPending();
    FNotes.Table = true;
    for (const char32_t c : CellGap)
      Text(c);
    FCellGap = true;
  }

  // A table's row ends: its cells make one line, the paragraph after it another.
  void Row() {
    FlushPending();
    FNotes.Table = true;
    if (FCellGap && FParaText.size() >= CellGap.size()) {
      FParaText.resize(FParaText.size() - CellGap.size());
      FParaFormat.resize(FParaFormat.size() - CellGap.size());
    }
    FCellGap = false;
    EndParagraph(true);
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

  // The font of a format for one of its sets (a neutral character takes the first): what the
  // set names, else what the first set names, else the document's defaults.
  TFont FontOf(const TCharFormat& f, int set) const {
    if (set == Neutral) set = Western;
    const TSetFormat& own = f.Sets[static_cast<std::size_t>(set)];
    const TSetFormat& western = f.Sets[Western];
    int index = own.Font;
    if (index == Unset && set == Complex) index = FComplexFont;
    if (index == Unset && set == EastAsian) index = FEastAsianFont;
    if (index == Unset) index = western.Font;
    const int halfPoints = own.HalfPoints != Unset       ? own.HalfPoints
                           : western.HalfPoints != Unset ? western.HalfPoints
                                                         : 24;
    const bool bold = (own.Bold >= 0 ? own.Bold : western.Bold) > 0;
    const bool italic = (own.Italic >= 0 ? own.Italic : western.Italic) > 0;
    const int language =
        own.Language != Unset ? own.Language : FDefaultLanguage[static_cast<std::size_t>(set)];
    TFont font;
    font.Name = FontName(index == Unset ? -1 : index);
    font.Style = static_cast<uint8_t>((bold ? fsBold : 0) | (italic ? fsItalic : 0) |
                                      (f.Underline > 0 ? fsUnderline : 0) |
                                      (f.StrikeOut > 0 ? fsStrikeOut : 0));
    font.Height = PointsToPixels(halfPoints / 2.0);
    font.Language = LanguageTag(language);
    return font;
  }

  // The font of a line that starts at position start: the format there, for the set of the
  // first letter from there on.
  TFont LineFont(std::size_t start) const {
    int set = Neutral;
    const std::size_t end = std::min(FParaText.size(), start + 256);
    for (std::size_t i = start; i < end && set == Neutral; ++i)
      set = SetOf(FParaText[i]);
    return FontOf(FFormats[FParaFormat[start]], set);
  }

  // The number of a format in FFormats (a paragraph's characters share a few formats).
  uint32_t FormatIndex(const TCharFormat& format) {
    if (FLastFormat < FFormats.size() && FFormats[FLastFormat] == format) return FLastFormat;
    auto [it, added] = FFormatIndex.try_emplace(format, static_cast<uint32_t>(FFormats.size()));
    if (added) FFormats.push_back(format);
    return FLastFormat = it->second;
  }

  // Keeps only the formats of the characters still in hand (a long paragraph whose every
  // character has a format of its own).
  void CompactFormats() {
    std::vector<uint32_t> renumbered(FFormats.size(), UINT32_MAX);
    std::vector<TCharFormat> kept;
    FFormatIndex.clear();
    for (uint32_t& index : FParaFormat) {
      if (renumbered[index] == UINT32_MAX) {
        renumbered[index] = static_cast<uint32_t>(kept.size());
        FFormatIndex.emplace(FFormats[index], renumbered[index]);
        kept.push_back(FFormats[index]);
      }
      index = renumbered[index];
    }
    FFormats = std::move(kept);
    FLastFormat = 0;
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

  void Emit(std::size_t from, std::size_t to, const TFont& font) {
    TRichTextLine line;
    line.Text = FParaText.substr(from, to - from);
    line.FontName = font.Name;
    line.Style = font.Style;
    line.Height = font.Height;
    line.Language = KnownTag(font.Language);
    line.Alignment = Alignment();
    line.RightToLeft = RightToLeft();
    line.Paragraph = FParagraph;
    FLines.push_back(std::move(line));
  }

  // Lays a paragraph (or the part before a \line) out in lines no wider than the wrap width,
  // each measured in its own font (LineFont).
  void EndLine() {
    FlushPending();
    TakeParagraphFormat();
    if (FParaText.empty())
      Emit(0, 0, FontOf(State().Format, Western));
    else
      LayOut(true);
    FParaText.clear();
    FParaFormat.clear();
    FFormats.clear();
    FFormatIndex.clear();
    FCellGap = false;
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
      const TFont font = LineFont(start);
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
      Emit(start, shown, font);
      start = end;
    }
    if (!atEnd) {
      FParaText.erase(0, start);
      FParaFormat.erase(FParaFormat.begin(),
                        FParaFormat.begin() + static_cast<std::ptrdiff_t>(start));
      if (FFormats.size() > 2 * FParaFormat.size() + 256) CompactFormats();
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
    if (FLines.size() > FParagraphStart) ++FParagraph;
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
  std::size_t FExcessDepth = 0; // groups opened past MaxGroupDepth and not closed yet
  TCodePageDecoder FDecoder;
  int FAnsiCodePage = 1252;
  static constexpr std::size_t MaxFonts = 256, MaxStyles = 4096;
  // Face names are short (a system keeps 31 characters of them); a longer one is cut here, so
  // that no line copies a huge name.
  static constexpr std::size_t MaxFontNameChars = 256;
  std::map<int, TFontEntry> FFonts;
  int FDefaultFont = 0;
  int FComplexFont = Unset;   // \adeff, \stshfbi
  int FEastAsianFont = Unset; // \stshfdbch
  std::array<int, 3> FDefaultLanguage{Unset, Unset, Unset};
  int FFontIndex = -1;
  int FFontCharset = -1;
  int FFontCodePage = 0;
  std::u32string FFontName;
  std::map<int, TStyle> FStyles, FCharacterStyles;
  TStyle FStyle; // the style being read
  int FStyleNumber = 0;
  bool FStyleIsCharacter = false;
  static constexpr std::u32string_view CellGap = U"   ";
  bool FCellGap = false; // the paragraph ends with the gap after a cell
  int FUnicodeFallback = 0;
  char32_t FHighSurrogate = 0;
  std::u32string FParaText;          // the paragraph's characters not yet laid out
  std::vector<uint32_t> FParaFormat; // and the format each was written in (in FFormats)
  // The formats of the paragraph's characters, each once.
  std::vector<TCharFormat> FFormats;
  std::unordered_map<TCharFormat, uint32_t, THashFormat> FFormatIndex;
  uint32_t FLastFormat = 0;
  TLineBreaks FBreaks;
  TFont FWidthsFont;
  std::unordered_map<char32_t, int> FWidths; // of single characters in FWidthsFont
  std::size_t FParagraphStart = 0;           // the paragraph's first line
  uint32_t FParagraph = 0;                   // and its number
  TWrittenDirection FTextDirection = TWrittenDirection::FromText;
  std::size_t FIsolates = 0;
  TWrittenAlignment FWrittenAlignment = TWrittenAlignment::Start;
  TWrittenDirection FWrittenDirection = TWrittenDirection::FromText;
  std::vector<TRichTextLine> FLines;
  TRichTextNotes FNotes;
};

} // namespace

const char* LanguageTag(int languageId) {
  for (const TLanguage& language : Languages)
    if (language.Id == languageId) return language.Tag;
  return "";
}

int LanguageId(std::string_view tag) {
  const std::string wanted = UpperCase(std::string(tag));
  for (const TLanguage& language : Languages)
    if (UpperCase(language.Tag) == wanted) return language.Id;
  // The language alone: the first of its countries and scripts.
  const std::string primary = wanted.substr(0, wanted.find('-'));
  for (const TLanguage& language : Languages) {
    const std::string known = UpperCase(language.Tag);
    if (known.substr(0, known.find('-')) == primary) return language.Id;
  }
  return 0;
}

std::vector<TRichTextLine> ReadRichText(const std::string& rtf, int wrapWidth,
                                        const TMeasure& measure, std::size_t maxLines,
                                        TRichTextNotes* notes) {
  TReader reader(rtf, wrapWidth, measure, maxLines);
  std::vector<TRichTextLine> lines = reader.Read();
  if (notes) *notes = reader.Notes();
  return lines;
}

} // namespace od
