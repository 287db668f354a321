/*
 * Tells what a file given to odpack really is, refuses what the saver cannot use and warns of what
 * it would show or play differently. KindOfContent recognises a file by its first bytes, and the
 * checks for scenes, projects, greetings, page documents, tunes and engines use its answer to say
 * what was given instead. Faults are thrown as failures that name the file, while Warn only
 * reports and lets the work go on. Projects and greetings are read from the disk by name, whereas
 * scenes, page documents and tunes come in as bytes already read, with the name for the messages.
 * CheckTune and TuneSeconds share one walk over the MIDI data, ReadTune, which is also where
 * damaged tracks are found.
 */
#include "InputChecks.h"

#include "AppendedPackage.h"
#include "CommandLine.h"
#include "Convert.h"
#include "EngineMark.h"
#include "Errors.h"
#include "Files.h"
#include "Fonts.h"
#include "MaskCode.h"
#include "PageScript.h"
#include "ProjectFile.h"
#include "RichText.h"
#include "TuneSequencer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>

namespace odpack {

namespace {

// The head has room for the most pages whatever their number, so the package that follows always
// starts at the same place: with 20 pages at 8 + 16 * 20 = 328.
constexpr std::size_t GreetingsHeadSize = 8 + 16 * od::MaxPages;

// compare stops at the end of bytes, so content shorter than the prefix is simply unequal and
// needs no check of its own.
bool StartsWith(const std::string& bytes, const std::string& prefix) {
  return bytes.compare(0, prefix.size(), prefix) == 0;
}

// A greetings file has no signature at its start, so it is known by two things together: a
// possible page count in the first four bytes and the package marker right after the head. The
// size is tested first, so that the four bytes and the marker are there to be read.
bool IsGreetingsContent(const std::string& bytes) {
  if (bytes.size() < GreetingsHeadSize + od::PackageMarkerLength + 4) return false;
  const int32_t pages = od::LittleEndian32(reinterpret_cast<const unsigned char*>(bytes.data()));
  return pages >= 0 && pages <= od::MaxPages &&
         bytes.compare(GreetingsHeadSize, od::PackageMarkerLength, od::ShiftedPackageMarker()) == 0;
}

} // namespace

// The answers are more than words for messages: RefuseOtherKind, CheckScene and ReadTune compare
// them as text, so a changed wording must change there too. An empty answer means unknown, which
// callers treat as no evidence either way.
std::string KindOfContent(const std::string& bytes) {
  if (StartsWith(bytes, od::ProjectSignature)) return "a project file";
  if (IsGreetingsContent(bytes)) return "a greetings file";
  if (StartsWith(bytes, "MThd")) return "a Standard MIDI File";
  // Other RIFF files, such as sound and video, start with the same four letters; the form type at
  // byte 8 tells them apart. The size test keeps compare from being given a start past the end,
  // which would throw.
  if (StartsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.compare(8, 4, "RMID") == 0)
    return "a RIFF MIDI file";
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return "a JPEG picture";
  if (StartsWith(bytes, "\x89PNG")) return "a PNG picture";
  if (StartsWith(bytes, "GIF8")) return "a GIF picture";
  if (StartsWith(bytes, "{\\rtf")) return "an RTF document";
  // The literal is in two pieces because E is a hexadecimal digit: in one piece the escape would
  // read on as \x7FE.
  if (StartsWith(bytes, "\x7F"
                        "ELF"))
    return "a program";
  return "";
}

// Meant for wording a failure that has already happened, so a file that cannot be opened or read
// gives an empty answer rather than a second failure in place of the first.
std::string KindOfFile(const std::string& fileName) {
  try {
    od::TFile file(fileName, od::TFile::TMode::Read);
    // The first 512 bytes are enough for every signature, and for a greetings head of 328 bytes
    // with the marker after it. A head that grows needs more here. The string is then cut to what
    // was really read, so that a short file is not judged by the zeros behind it.
    std::string head(512, '\0');
    head.resize(file.Read(head.data(), head.size()));
    return KindOfContent(head);
  } catch (const od::Exception&) {
    return "";
  }
}

namespace {

// "FILE is KIND, not EXPECTED" when the content is known to be something else.
void RefuseOtherKind(const std::string& fileName, const std::string& kind,
                     const std::string& expected) {
  // An unknown kind passes without a word, as does the expected one. The caller then goes on to
  // its own message, so nothing may rely on this call to stop a bad file.
  if (!kind.empty() && kind != expected)
    throw EFailure(fileName + " is " + kind + ", not " + expected);
}

} // namespace

// Returns the failure for the caller to throw. A JPEG error is put in plain words with the
// library's text in brackets after them; an error without such words, or of another type, is told
// by its system text alone.
EFailure PictureFailure(const std::string& what, const std::exception& e) {
  if (const auto* jpeg = dynamic_cast<const od::EJPEGError*>(&e)) {
    const std::string words =
        jpeg->Words.empty() ? od::JPEGErrorInWords(jpeg->MessageCode) : jpeg->Words;
    if (!words.empty()) return EFailure(what + " " + words + " (" + SystemText(e) + ")");
  }
  return FileFailure(what, SystemText(e));
}

// The colour space is settled before any drawing, so that a picture the saver cannot show is
// refused with advice on how to save it. Warnings from the decoder are passed on and the picture
// is still returned; only an exception refuses it.
od::TBitmap DecodeJPEG(const od::TJPEGImage& jpeg, const std::string& what) {
  switch (jpeg.ColorSpace()) {
  case od::TJPEGColorSpace::Grayscale:
  case od::TJPEGColorSpace::RGB:
  case od::TJPEGColorSpace::YCbCr:
    break;
  case od::TJPEGColorSpace::CMYK:
  case od::TJPEGColorSpace::YCCK: // CMYK coded as luma and chroma, as image editors write it
    throw EFailure(what + " uses CMYK colours (as print files do); save it as RGB");
  case od::TJPEGColorSpace::Unknown:
    throw EFailure(what + " is a JPEG in a colour space the saver cannot show; save it as RGB");
  }
  od::TBitmap picture(jpeg.Width(), jpeg.Height());
  try {
    for (const std::string& warning : jpeg.DrawComplete(picture))
      Warn(what + ": " + warning);
  } catch (const od::Exception& e) {
    throw PictureFailure(what, e);
  }
  return picture;
}

// Loading and decoding are separate steps that can each fail: LoadFromBytes on the file's
// structure, DecodeJPEG on its colours or picture data. Both failures name the file.
od::TBitmap CheckScene(const std::string& fileName, const std::string& bytes) {
  if (bytes.empty())
    throw FileFailure(fileName, "the file is empty; the scene must be a JPEG picture");
  // A picture of another kind is named as such, rather than by the JPEG library's complaint.
  if (const std::string kind = KindOfContent(bytes); !kind.empty() && kind != "a JPEG picture")
    throw EFailure(fileName + " is " + kind + "; the scene must be a JPEG");
  od::TJPEGImage jpeg;
  try {
    jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (const od::Exception& e) {
    throw PictureFailure(fileName, e);
  }
  return DecodeJPEG(jpeg, fileName);
}

// Runs any load of a project and turns its exceptions into failures that name the file. Only when
// the loader says the file is no project is the content looked at, so that a JPEG given by mistake
// is called one; in other cases, or when the kind is unknown, the loader's own text is told.
void OnProjectFile(const std::string& fileName, const std::function<void()>& load) {
  try {
    load();
  } catch (const od::Exception& e) {
    if (std::string(e.what()) == od::IncorrectProjectFile)
      RefuseOtherKind(fileName, KindOfFile(fileName), "a project file");
    throw FileFailure(fileName, SystemText(e));
  }
}

// Level 0 is no source and is dropped, so entry 0 of the result stands for level 1. A mask with
// pixels of levels 0, 1 and 3 gives true, false, true, false, and WaterSources counts 2. The array
// has five places, so MaskLevel must stay within 0 to 4.
std::array<bool, 4> UsedSources(const od::TBitmap& mask) {
  std::array<bool, 5> levels{};
  for (int y = 0; y < mask.Height(); ++y) {
    const uint32_t* row = mask.ScanLine(y);
    for (int x = 0; x < mask.Width(); ++x)
      levels[static_cast<std::size_t>(od::MaskLevel(row[x]))] = true;
  }
  return {levels[1], levels[2], levels[3], levels[4]};
}

int WaterSources(const od::TBitmap& mask) {
  const std::array<bool, 4> used = UsedSources(mask);
  return static_cast<int>(std::count(used.begin(), used.end(), true));
}

// Decodes everything a project holds as a picture, since a file may load and still have a damaged
// JPEG inside. The thumbnail is decoded only to find its faults and is then dropped. The mask must
// match the decoded scene in size, as each of its pixels marks one of the scene's.
TProjectSummary CheckProjectFile(const std::string& fileName) {
  od::TProjectFileReader loader;
  OnProjectFile(fileName, [&] { loader.LoadFromFile(fileName); });
  od::TBitmap scene = DecodeJPEG(loader.ScenePicture, fileName + ": its scene");
  DecodeJPEG(loader.Thumbnail, fileName + ": its thumbnail");
  od::TBitmap mask;
  loader.CopyMask(mask);
  if (mask.Width() != scene.Width() || mask.Height() != scene.Height())
    throw FileFailure(fileName, "its mask is " + std::to_string(mask.Width()) + "x" +
                                    std::to_string(mask.Height()) + " but its scene is " +
                                    std::to_string(scene.Width()) + "x" +
                                    std::to_string(scene.Height()));
  return {scene.Width(), scene.Height(), WaterSources(mask), loader.Weather.Kind};
}

std::string ProjectDetails(const TProjectSummary& s) {
  static const char* const Weathers[] = {"no weather", "snow", "rain"};
  // A kind outside the table is shown as no weather rather than read past its end. A full line
  // reads "scene 1024x768, 2 waves, snow".
  const std::string weather = s.Weather >= 0 && s.Weather <= 2 ? Weathers[s.Weather] : "no weather";
  return "scene " + std::to_string(s.SceneWidth) + "x" + std::to_string(s.SceneHeight) + ", " +
         std::to_string(s.Waves) + (s.Waves == 1 ? " wave, " : " waves, ") + weather;
}

// The tests go from the general to the particular so that each can rely on those before it. After
// RefuseOtherKind the kind is either unknown or a greetings file; after the size test the page
// count can be read; and once the count is in range, a kind still unknown can only mean that the
// marker is not where it belongs.
od::TGreetingsHead CheckGreetingsFile(const std::string& fileName) {
  const std::string bytes = ReadInput(fileName);
  const std::string kind = KindOfContent(bytes);
  RefuseOtherKind(fileName, kind, "a greetings file");
  if (bytes.size() < GreetingsHeadSize) throw FileFailure(fileName, od::InOutErrorMessage(100));
  const int32_t pages = od::LittleEndian32(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (pages < 0 || pages > od::MaxPages)
    throw EFailure(fileName + " is not a greetings file: it gives " + std::to_string(pages) +
                   " pages, where a greetings file has 0 to 20");
  if (kind.empty())
    throw EFailure(fileName +
                   " is not a greetings file: its page documents do not follow its head");
  try {
    const od::TPackageMarker marker = od::FindPackageMarker(fileName);
    // The package always has an entry for each of the 20 possible pages, also for those the head
    // does not use, so this number is compared with MaxPages and not with the page count.
    if (marker.Count != od::MaxPages)
      throw EFailure(fileName + " is not a greetings file: it holds " +
                     std::to_string(marker.Count) +
                     " page documents, where a greetings file holds 20");
    // Called only for the exception it throws when the entries cannot be read; the sizes
    // themselves are not needed here.
    od::PackageEntrySizes(fileName);
    return od::ReadGreetingsHead(fileName);
  } catch (const od::Exception& e) {
    throw FileFailure(fileName, e.what());
  }
}

// If both are set, loop is the one named; RunGreetings refuses the two together.
std::string GreetingsDetails(int32_t pages, bool loop, bool pulse) {
  return std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") +
         (loop    ? "loop"
          : pulse ? "pulse"
                  : "hold");
}

namespace {

// Where the braces of a document do not pair up: the first closing brace without an
// opening one, or how many stay open at the end. Escaped braces and binary data do not count.
std::string BraceFault(const std::string& doc) {
  long depth = 0;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    // A backslash takes the next character with it, so an escaped brace is never counted. For \bin
    // the number after it says how many raw bytes follow: in "\bin3 a}b" they are "a}b", and the
    // brace among them is data.
    if (c == '\\') {
      if (doc.compare(i + 1, 3, "bin") == 0) {
        std::size_t p = i + 4;
        // The number stops growing once it reaches 100000000, which keeps it from overflowing on a
        // long run of digits. A length past the end of the document just ends the loop.
        std::size_t n = 0;
        while (p < doc.size() && std::isdigit(static_cast<unsigned char>(doc[p])) && n < 100000000)
          n = n * 10 + static_cast<std::size_t>(doc[p++] - '0');
        if (p < doc.size() && doc[p] == ' ') ++p;
        // One less than the first byte after the data, because the loop adds one itself. With a
        // length of 0 it goes on right after the control word.
        i = p + n - 1;
        continue;
      }
      ++i; // \{ \} \\ and the first letter of a control word
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth < 0) {
      // Bytes are counted from 1 for the reader: in "{a}}" the depth goes 1, 0, -1 and the message
      // names byte 4.
      return "a closing brace at byte " + std::to_string(i + 1) + " has no opening brace";
    }
  }
  if (depth > 0)
    return std::to_string(depth) + (depth == 1 ? " brace is" : " braces are") + " never closed";
  return "";
}

} // namespace

// A line of a page in UTF-8, control characters as '?'.
static std::string PageText(std::u32string text) {
  // The text is printed to a terminal, where a control character would act instead of showing.
  // Covered are those below U+0020, U+007F and the second range from U+0080 to U+009F.
  for (char32_t& c : text)
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = '?';
  return od::Utf8FromUnicode(text);
}

// The first line of a page that holds text, shortened to a line of the terminal.
std::string PageFirstLine(const std::string& document) {
  // Measured in a fixed width: only the text of the lines matters here.
  const auto lines = od::ReadRichText(
      document, od::PageWrapWidth,
      [](const od::TFont&, std::u32string_view t) { return static_cast<int>(t.size()); }, 64);
  for (const od::TRichTextLine& line : lines) {
    // Lines of nothing but blanks are passed over, and blanks at both ends are cut off: in "  Hi "
    // the first letter is at 2 and the last at 3, so two characters are kept.
    const std::size_t start = line.Text.find_first_not_of(U" \t");
    if (start == std::u32string::npos) continue;
    std::u32string text = line.Text.substr(start, line.Text.find_last_not_of(U" \t") + 1 - start);
    // 57 characters and three dots make 60 again, so a shortened line is never longer than one
    // left whole.
    if (text.size() > 60) text = text.substr(0, 57) + U"...";
    return PageText(text);
  }
  return "(no text)";
}

// Refuses only what is no RTF at all: an empty document or one with another start. Everything else
// about the page is a matter of warnings, and the document still goes into the file.
void CheckPageDocument(const std::string& fileName, const std::string& document, int page) {
  if (document.empty())
    throw FileFailure(fileName, "the document is empty; a page needs an RTF document with text");
  if (!StartsWith(document, "{\\rtf")) {
    RefuseOtherKind(fileName, KindOfContent(document), "an RTF document");
    throw EFailure(fileName +
                   " is not an RTF document (it does not start with {\\rtf); save it as RTF");
  }
  WarnOfPage(fileName, document, page);
}

namespace {

// "a 16:9 screen", "a 16:9 and a 4:3 screen", "a 16:9, a 4:3 and a portrait screen"
std::string Screens(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string("a ") + names[i];
  return text + " screen";
}

// The singular is a whole phrase with its own article, as no number is put before it: 1 gives "a
// picture is", 3 gives "3 pictures are".
std::string Count(std::size_t n, const std::string& one, const std::string& many) {
  return n == 1 ? one : std::to_string(n) + " " + many;
}

} // namespace

// Throws no refusal of its own: each finding is a warning and the page is made or listed as it is.
// A page of 0 leaves the number out of the messages. The checks run from the raw text over what
// the reader noted to the page as laid out on a screen.
void WarnOfPage(const std::string& fileName, const std::string& document, int page) {
  const std::string where =
      fileName + (page > 0 ? " (page " + std::to_string(page) + ")" : std::string());
  const std::string fault = BraceFault(document);
  if (!fault.empty()) Warn(fileName + ": " + fault + "; the page is made all the same");
  // Measured in a fixed width: only the text and formats of the lines matter here.
  od::TRichTextNotes notes;
  const auto lines = od::ReadRichText(
      document, od::PageWrapWidth,
      [](const od::TFont&, std::u32string_view t) { return static_cast<int>(t.size()); }, SIZE_MAX,
      &notes);
  // Blanks alone do not count as text. A page without any ends here, because the checks of fonts
  // and layout below would only say the same thing again in other ways.
  const bool text = std::any_of(lines.begin(), lines.end(), [](const od::TRichTextLine& line) {
    return line.Text.find_first_not_of(U" \t") != std::u32string::npos;
  });
  if (!text) {
    Warn(fileName + " has no text; its page shows nothing");
    return;
  }
  // What the page does not show as written.
  if (notes.Table)
    Warn(where + " holds a table: it shows as text, each row a line with its cells apart");
  if (notes.DeepGroups)
    Warn(where + " nests groups deeper than " + std::to_string(od::MaxGroupDepth) +
         " levels; the deeper ones read as part of the group they are in");
  if (notes.Pictures > 0)
    Warn(where + ": " +
         Count(static_cast<std::size_t>(notes.Pictures), "a picture is", "pictures are") +
         " not shown; a page shows its text only");
  for (const int charset : notes.UnknownCharsets)
    Warn(where + ": a font of character set " + std::to_string(charset) + " (\\fcharset" +
         std::to_string(charset) +
         ") has no code page here, so its bytes may show as other letters");
  for (const int codePage : notes.UnknownCodePages)
    Warn(where + ": code page " + std::to_string(codePage) +
         " is not known here, so its bytes may show as other letters");
  std::set<std::string> named;
  for (const od::TRichTextLine& line : lines) {
    // insert tells whether the name is new to the set, so a font used on many lines is looked up
    // and warned of once.
    if (line.FontName.empty() || !named.insert(line.FontName).second) continue;
    if (!od::FamilyInstalled(line.FontName))
      Warn(where + ": the font " + line.FontName + " is not installed; " +
           od::ResolvedFamily(line.FontName, 0) + " draws it instead");
  }
  // Laid out as the saver lays it out on screens of each shape.
  struct TScreen {
    const char* Name;
    int Width, Height;
  };
  const TScreen screens[] = {{"16:9", 1920, 1080}, {"4:3", 1024, 768}, {"portrait", 1080, 1920}};
  std::vector<std::string> cut;
  // Each shape needs a layout of its own, since lines break differently at another width and
  // height. The warning gathers all the shapes that cut the page into one sentence.
  for (const TScreen& screen : screens)
    if (od::PageIsCut(od::LayOutPage(document, screen.Width, screen.Height), screen.Width,
                      screen.Height))
      cut.push_back(screen.Name);
  if (!cut.empty())
    Warn(where + " is taller than " + Screens(cut) + ": its last lines are cut there");
  // Text that draws nothing where it would show (of no size, or all below or beside it).
  const std::vector<od::TPlacedLine> placed =
      od::PlaceLines(od::LayOutPage(document, 1920, 1080), 1920, 1080);
  // The ink is measured from the line's own position, so both are added up before they are
  // compared with the screen. One line that overlaps it is enough. A line at Y 1100 whose ink
  // starts at -20 begins at 1080, the first row below the screen, and does not count.
  const bool visible = std::any_of(placed.begin(), placed.end(), [](const od::TPlacedLine& p) {
    return p.Shown && !p.Ink.Empty && p.Y + p.Ink.Bottom > 0 && p.Y + p.Ink.Top < 1080 &&
           p.X + p.Ink.Right > 0 && p.X + p.Ink.Left < 1920;
  });
  if (!visible) Warn(where + " draws nothing visible on a 1920 x 1080 screen");
  // Characters no installed font has draw as boxes: say which, in each line's own font.
  std::set<char32_t> uncovered;
  for (const od::TRichTextLine& line : lines) {
    for (const char32_t c : od::UncoveredCharacters(
             od::TFont{line.FontName, line.Style, 12, line.Language}, line.Text)) {
      uncovered.insert(c);
    }
  }
  if (!uncovered.empty()) {
    // The set has each character once, in the order of its code, and only the first 12 are named:
    // with 15 of them the list ends in "and 3 more".
    constexpr std::size_t MostNamed = 12;
    std::string list;
    std::size_t named = 0;
    for (const char32_t c : uncovered) {
      if (named == MostNamed) break;
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      list += (named++ ? ", " : "") + std::string(code);
    }
    if (uncovered.size() > MostNamed)
      list += " and " + std::to_string(uncovered.size() - MostNamed) + " more";
    Warn(
        where + " holds " +
        (uncovered.size() == 1 ? "a character" : std::to_string(uncovered.size()) + " characters") +
        " that no installed font has: " + list + "; " +
        (uncovered.size() == 1 ? "it shows" : "they show") + " as " +
        (uncovered.size() == 1 ? "a box" : "boxes"));
  }
}

namespace {

// Reads numbers as MIDI stores them, highest byte first: 07 A1 20 gives 500000. Four bytes are the
// most that fit, and the caller must have made sure that they lie within b.
uint32_t BigEndian(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | static_cast<uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// A change of tempo: from this tick on, a beat lasts this many microseconds.
struct TTempo {
  // Counted from the start of the track and not from the event before, so that the changes of
  // several tracks can be sorted together.
  int64_t Tick;
  uint32_t Microseconds;
};

// Walks the events of one track in b[p, end), collecting its tempo changes; returns its
// length in ticks, or throws the fault (which names the track).
int64_t TrackTicks(const std::string& b, std::size_t p, std::size_t end, const std::string& track,
                   std::vector<TTempo>& tempos) {
  auto damaged = [&](const std::string& why) { return EFailure(track + " is damaged: " + why); };
  // MIDI's numbers of variable length: seven bits a byte, with the high bit set on every byte but
  // the last. 81 48 is 1 * 128 + 72 = 200. Four bytes give 28 bits at most, so the result always
  // fits; a fourth byte that still asks for another is a fault.
  auto number = [&]() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p >= end) throw damaged("an event runs past the end of the track");
      const auto c = static_cast<uint8_t>(b[p++]);
      v = v << 7 | (c & 0x7F);
      if (!(c & 0x80)) return v;
    }
    throw damaged("a number longer than four bytes at byte " + std::to_string(p));
  };
  auto skip = [&](std::size_t n) {
    // Compares with what is left instead of adding first, so that a huge length cannot wrap round.
    // This rests on p never being past end, which every step here keeps.
    if (n > end - p) throw damaged("an event runs past the end of the track");
    p += n;
  };
  int64_t ticks = 0;
  uint8_t status = 0;
  bool ended = false;
  while (p < end && !ended) {
    ticks += number();
    if (p >= end) throw damaged("an event runs past the end of the track");
    const auto c = static_cast<uint8_t>(b[p]);
    // Running status: an event may leave out its status byte when it is the same as the one
    // before. A byte without the high bit is then already data, so p stays where it is and the old
    // status is used again.
    if (c & 0x80) {
      status = c;
      ++p;
    } else if (status == 0) {
      throw damaged("data without a status byte at byte " + std::to_string(p + 1));
    }
    if (status == 0xFF) {
      if (p >= end) throw damaged("an event runs past the end of the track");
      const auto type = static_cast<uint8_t>(b[p++]);
      // 0x2F is the end of the track. The loop stops after it even if the chunk has bytes left,
      // and ReadTune finds the next chunk by the length in the header, not by where this walk
      // ended.
      ended = type == 0x2F;
      const uint32_t length = number();
      // The tempo is read without moving p, as the skip below passes over the data of every such
      // event alike. A tempo event of another length is passed over without being used.
      if (type == 0x51 && length == 3 && end - p >= 3)
        tempos.push_back({ticks, BigEndian(b, p, 3)});
      skip(length);
      // Events of this kind and the system exclusive ones end the running status, so the next
      // event must bring a status byte or is reported as damaged.
      status = 0;
    } else if (status == 0xF0 || status == 0xF7) {
      skip(number());
      status = 0;
    } else if (status >= 0xF0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", status);
      throw damaged(std::string("status byte ") + hex + " has no place in a MIDI file");
    } else {
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
      // messages two. The lower four bits are the channel and are masked off.
      const std::size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      if (data > end - p) throw damaged("an event runs past the end of the track");
      // Data bytes never have the high bit set. One that has it is the status of the next event,
      // which means that this one ended too early.
      for (std::size_t i = 0; i < data; ++i)
        if (static_cast<uint8_t>(b[p + i]) & 0x80)
          throw damaged("an event is cut short at byte " + std::to_string(p + i + 1));
      p += data;
    }
  }
  return ticks;
}

// Reads a tune's tracks as far as the saver needs them; a fault is EFailure. Returns the
// longest track's ticks, the ticks per beat and the tempo changes of every track.
int64_t ReadTune(const std::string& fileName, const std::string& b, uint32_t& ticksPerBeat,
                 std::vector<TTempo>& tempos) {
  if (b.empty())
    throw FileFailure(fileName, "the file is empty; the tune must be a Standard MIDI File");
  if (!StartsWith(b, "MThd")) {
    const std::string kind = KindOfContent(b);
    if (kind == "a RIFF MIDI file")
      throw EFailure(fileName + " is a RIFF MIDI file; save it as a Standard MIDI File");
    RefuseOtherKind(fileName, kind, "a Standard MIDI File");
    throw EFailure(fileName + " is not a Standard MIDI File (it does not start with MThd)");
  }
  // The order matters: only after the first test are there 14 bytes to read, and only then is size
  // - 8 sure not to go below zero.
  if (b.size() < 14 || BigEndian(b, 4, 4) < 6 || BigEndian(b, 4, 4) > b.size() - 8)
    throw FileFailure(fileName, "its MThd header is cut short");
  const uint32_t format = BigEndian(b, 8, 2), tracks = BigEndian(b, 10, 2),
                 division = BigEndian(b, 12, 2);
  if (format > 2)
    throw FileFailure(fileName, "MIDI format " + std::to_string(format) + " is none of 0, 1 and 2");
  if (tracks == 0) throw FileFailure(fileName, "its header gives no tracks");
  // The high bit of this field chooses between ticks per beat and SMPTE time. It is tested before
  // the value is used as a number, since TuneSeconds divides by it; the test for 0 that follows is
  // there for the same reason.
  if (division & 0x8000)
    throw FileFailure(
        fileName,
        "it counts time in SMPTE frames, which the saver cannot play; save it with ticks per beat");
  if (division == 0) throw FileFailure(fileName, "its header gives 0 ticks per beat");
  // Goes by the length the header gives, which may be more than the 6 bytes read here.
  std::size_t pos = 8 + BigEndian(b, 4, 4);
  uint32_t found = 0;
  int64_t longest = 0;
  // Only MTrk chunks count as tracks; others are stepped over by their length. What follows the
  // last track the header promises is not looked at. The tracks are taken to start together, so
  // the longest one gives the length of the tune.
  while (found < tracks) {
    if (pos + 8 > b.size())
      throw FileFailure(fileName, "its header gives " + std::to_string(tracks) +
                                      " tracks but the file holds " + std::to_string(found));
    const bool track = b.compare(pos, 4, "MTrk") == 0;
    const uint32_t length = BigEndian(b, pos + 4, 4);
    const std::string name = fileName + ": track " + std::to_string(found + 1);
    // The test above has made sure that pos + 8 is within the file, so the subtraction cannot
    // wrap, and TrackTicks gets an end inside b.
    if (length > b.size() - pos - 8)
      throw EFailure(track ? name + " runs past the end of the file"
                           : fileName + ": a chunk runs past the end of the file");
    if (track) {
      longest = std::max(longest, TrackTicks(b, pos + 8, pos + 8 + length, name, tempos));
      ++found;
    }
    pos += 8 + length;
  }
  ticksPerBeat = division;
  return longest;
}

} // namespace

// ReadTune comes first, so damage and an empty tune are refused with a message that names the
// track or the reason before the search for bursts begins. A burst too dense to play is only a
// warning, as the tune still plays without the dropped events.
void CheckTune(const std::string& fileName, const std::string& b) {
  uint32_t division = 0;
  std::vector<TTempo> tempos;
  if (ReadTune(fileName, b, division, tempos) <= 0)
    throw FileFailure(fileName, "the tune lasts no time at all; the saver would play nothing");
  // Bursts that the saver's player cannot play in time: it drops what is left of them.
  od::TTuneBursts bursts;
  try {
    bursts = od::FindTuneBursts(b);
  } catch (const od::Exception& e) {
    throw FileFailure(fileName, e.what());
  }
  if (bursts.Dropped > 0) {
    char at[32];
    std::snprintf(at, sizeof at, "%.2f", bursts.FirstDropSeconds);
    Warn(fileName + ": more events at once than the saver can play in time (from " + at +
         " s on); it plays what it can and drops the other " + std::to_string(bursts.Dropped) +
         (bursts.Dropped == 1 ? " event" : " events") + " of each pass");
  }
}

// Adds up the stretches between tempo changes, each as ticks times the length of a beat divided by
// the ticks per beat. With 480 ticks per beat, 1920 ticks and a change to 1000000 at tick 960, the
// first half lasts 1 second and the second half 2, so the result is 3. The stable sort keeps
// changes at the same tick in the order found, and the last of them holds.
double TuneSeconds(const std::string& fileName, const std::string& b) {
  uint32_t division = 0;
  std::vector<TTempo> tempos;
  const int64_t ticks = ReadTune(fileName, b, division, tempos);
  // The tempo changes of all tracks make one map, as a player of the file keeps one tempo;
  // until the first change a beat lasts half a second.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TTempo& x, const TTempo& y) { return x.Tick < y.Tick; });
  double seconds = 0;
  int64_t tick = 0;
  uint32_t tempo = 500000;
  for (const TTempo& t : tempos) {
    // A change at or after the last tick has nothing left to act on. Leaving here also keeps the
    // final stretch, ticks - tick, from going below zero.
    if (t.Tick >= ticks) break;
    seconds += static_cast<double>(t.Tick - tick) * tempo / 1e6 / division;
    tick = t.Tick;
    tempo = t.Microseconds;
  }
  return seconds + static_cast<double>(ticks - tick) * tempo / 1e6 / division;
}

// Two tests, as a finished saver is an engine with a package behind it and so passes the first
// one. The mark is sought in bytes but the package in the file on disk, so bytes must be the
// content of fileName.
void CheckEngine(const std::string& fileName, const std::string& bytes) {
  if (!od::HasEngineMark(bytes)) {
    RefuseOtherKind(fileName, KindOfContent(bytes), "an Ondaris engine");
    throw EFailure(
        fileName +
        " is not an Ondaris engine; give the ondaris program (built in src/shell, or installed)");
  }
  if (od::FindPackageMarker(fileName).Found)
    throw EFailure(fileName + " already carries a package (it is a saver); give the bare engine");
}

} // namespace odpack
