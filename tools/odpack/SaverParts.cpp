/*
 * Takes a finished saver apart into its engine, project, greetings and tune, describes them in
 * words, or writes them out with a script that builds the saver again. ReadSaver splits the file
 * at the package marker, and ParseProject and ParseGreetings decode two of the parts; these three
 * read through TReader, which turns a length beyond the end into a file error. RunUnpack composes
 * its files in memory, writes them, then rebuilds the project and greetings and compares the
 * bytes, to tell whether the script gives the same saver. TSaverFiles keeps temporary copies while
 * the object lives.
 */
#include "SaverParts.h"

#include "AppendedPackage.h"
#include "BundleCommand.h"
#include "Convert.h"
#include "Errors.h"
#include "Files.h"
#include "GreetingsCommand.h"
#include "ImageFiles.h"
#include "InputChecks.h"
#include "JPEGImage.h"
#include "MaskCode.h"
#include "OutputFile.h"
#include "ParamsFile.h"
#include "ProjectCommand.h"
#include "RichText.h"
#include "System.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace odpack {

namespace {

// The head is 4 bytes of page count, 1 for loop, 1 for pulse, 2 of options, then MaxPages records
// of 16 bytes. It has this size however few pages are in use.
constexpr std::size_t GreetingsHeadSize = 8 + 16 * od::MaxPages;

// Reads the parts of a file held in memory, from `at` to its end; a read past the end is
// "WHAT: Read beyond end of file", as the saver's own reads say it.
class TReader {
public:
  // The bytes are held by reference, so the string must outlive the reader. The start must not lie
  // beyond the end of the string, or Left would wrap round to a huge number.
  TReader(const std::string& bytes, std::size_t at, std::string what)
      : FBytes(bytes), FAt(at), FWhat(std::move(what)) {}
  std::size_t Left() const { return FBytes.size() - FAt; }
  // The length is tested before the position moves, which keeps FAt within the string and Left
  // from wrapping. A failed read leaves the position where it was.
  std::string Take(std::size_t n) {
    if (n > Left()) throw FileFailure(FWhat, od::InOutErrorMessage(100));
    const std::size_t at = FAt;
    FAt += n;
    return FBytes.substr(at, n);
  }
  // The bytes are taken as little-endian, whatever the order of the machine.
  int32_t Int() {
    const std::string b = Take(4);
    return od::LittleEndian32(reinterpret_cast<const unsigned char*>(b.data()));
  }
  // A count of elements of a size that must follow: a negative one is refused with
  // `negative`, one larger than the rest is a read beyond the end.
  std::size_t Count(std::size_t elementSize, const std::string& negative) {
    // Dividing what is left, instead of multiplying the count, cannot overflow. With 10 bytes left
    // and elements of 4, 10 / 4 gives 2, so a count of 3 is refused. Callers can size a vector by
    // the result, as it is bounded by the file's own length.
    const int32_t n = Int();
    if (n < 0) throw FileFailure(FWhat, negative);
    if (static_cast<std::size_t>(n) > Left() / elementSize)
      throw FileFailure(FWhat, od::InOutErrorMessage(100));
    return static_cast<std::size_t>(n);
  }
  // At the end of the data this gives an empty string and no failure.
  std::string Rest() { return Take(Left()); }

private:
  const std::string& FBytes;
  std::size_t FAt;
  std::string FWhat;
};

// The bytes are copied because a string's data need not be aligned for T. The text must hold at
// least sizeof(T) bytes; the callers here take exactly that many.
template <class T> T Record(const std::string& bytes) {
  T record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

} // namespace

// The marker's offset is the place just after the marker: the engine ends a marker length before
// it, and the package's entry count begins at it.
TSaverParts ReadSaver(const std::string& fileName) {
  const od::TPackageMarker marker = od::FindPackageMarker(fileName);
  if (!marker.Found) RefuseWithoutPackage(fileName);
  const std::string bytes = ReadInput(fileName);
  // The marker was found in one reading of the file and the bytes come from another. The lower
  // bound keeps the length of the engine from going negative, the upper one keeps the reader's
  // start inside the bytes.
  if (marker.Offset < od::PackageMarkerLength ||
      static_cast<std::size_t>(marker.Offset) > bytes.size())
    throw FileFailure(fileName, od::InOutErrorMessage(100)); // the file changed while it was read
  TSaverParts parts;
  parts.Engine = bytes.substr(0, static_cast<std::size_t>(marker.Offset - od::PackageMarkerLength));
  TReader reader(bytes, static_cast<std::size_t>(marker.Offset), fileName);
  const int32_t count = reader.Int();
  if (count != 3)
    throw FileFailure(
        fileName,
        "its package holds " + std::to_string(count) +
            " entries, where a saver's holds 3 (the project, the greetings and the tune)");
  // The entries carry no names, so their order in the package decides which is which.
  std::string* const entries[] = {&parts.Project, &parts.Greetings, &parts.Tune};
  for (std::string* entry : entries)
    *entry = reader.Take(reader.Count(1, od::InOutErrorMessage(100)));
  // Bytes after the third entry are kept and not refused, so that unpack can report them.
  parts.Trailing = reader.Rest();
  return parts;
}

// The fields have no tags, so the calls must stay in the order of the file: signature, title,
// credit, thumbnail, waves, mask code, scene, extra text, weather. What follows is kept as the
// tail, which lets a project with more at its end still be read.
od::TProjectFileContent ParseProject(const std::string& bytes, const std::string& what) {
  TReader r(bytes, 0, what);
  if (r.Take(8) != od::ProjectSignature) throw FileFailure(what, od::IncorrectProjectFile);
  // A text is a count of bytes followed by the bytes. The count is read first, as the argument of
  // Take, and a negative one makes the project incorrect.
  const auto text = [&] { return r.Take(r.Count(1, od::IncorrectProjectFile)); };
  od::TProjectFileContent c;
  c.Title = text();
  c.Credit = text();
  c.ThumbnailJPEG = text();
  // The number of wave records is taken as stored and need not be 4; FourWaves evens it out and
  // ProjectDifferences reports it.
  c.Waves.resize(r.Count(sizeof(od::TWaveParam), od::IncorrectProjectFile));
  for (od::TWaveParam& w : c.Waves)
    w = Record<od::TWaveParam>(r.Take(sizeof w));
  c.MaskCode.resize(r.Count(4, od::IncorrectProjectFile));
  for (int32_t& v : c.MaskCode)
    v = r.Int();
  c.SceneJPEG = text();
  if (c.SceneJPEG.empty())
    throw FileFailure(what, od::IncorrectProjectFile); // the saver refuses it too
  c.ExtraText = text();
  c.Weather = Record<od::TWeatherParam>(r.Take(sizeof c.Weather));
  c.Tail = r.Rest();
  return c;
}

TGreetingsParts ParseGreetings(const std::string& bytes, const std::string& what) {
  TReader r(bytes, 0, what);
  TGreetingsParts g;
  const std::string head = r.Take(GreetingsHeadSize);
  // The page count is tested before anything loops over it: callers index the fixed array of page
  // records with numbers below it.
  g.Head.PageCount = od::LittleEndian32(reinterpret_cast<const unsigned char*>(head.data()));
  if (g.Head.PageCount < 0 || g.Head.PageCount > od::MaxPages)
    throw FileFailure(what, "it gives " + std::to_string(g.Head.PageCount) +
                                " pages, where a greetings file has 0 to 20");
  g.Head.LoopPages = static_cast<uint8_t>(head[4]);
  g.Head.PulseAtEnd = static_cast<uint8_t>(head[5]);
  g.Head.Options[0] = static_cast<uint8_t>(head[6]);
  g.Head.Options[1] = static_cast<uint8_t>(head[7]);
  // The records of unused pages are copied too. The copy relies on a TPageRecord being the 16
  // bytes that GreetingsHeadSize counts for each page.
  std::memcpy(g.Head.Pages.data(), head.data() + 8, sizeof(od::TPageRecord) * od::MaxPages);
  // The length is tested first, so that a file ending here gets the message about its page
  // documents instead of a read beyond the end.
  if (r.Left() < static_cast<std::size_t>(od::PackageMarkerLength) ||
      r.Take(od::PackageMarkerLength) != od::ShiftedPackageMarker())
    throw FileFailure(what, "its page documents do not follow its head");
  // As the saver extracts them: a negative count holds none, a negative size ends the entries.
  const int32_t count = r.Left() >= 4 ? r.Int() : 0;
  // Fewer than 4 bytes left end the entries quietly, but a size larger than the rest fails in
  // Take. The number of documents can thus differ from PageCount either way, so callers test the
  // index before they use a page's document.
  for (int32_t k = 0; k < count && r.Left() >= 4; ++k) {
    const int32_t size = r.Int();
    if (size < 0) break;
    g.Documents.push_back(r.Take(static_cast<std::size_t>(size)));
  }
  return g;
}

namespace {

// The index is the number of the wave source, in the order of the project command's --mask text.
const char* const WaterColours[4] = {"blue", "magenta", "red", "yellow"};

// Text of a file for a terminal: control characters are shown as '?'.
std::string Printable(std::string text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would turn
  // into '?' as well, spoiling letters beyond ASCII.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// Just exactly 1 takes the first form, so 0 gives "0 pixels".
std::string Plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A wave source in words: how far and which way it sways, its crests and its pace.
std::string WaveWords(const od::TWaveParam& w, int sceneWidth, int sceneHeight) {
  // A record that matches a preset in each byte is given the preset's name; a single changed value
  // falls through to the description. The size must be the scene's, as MakeProject passes it, or
  // the preset's values may not match.
  for (const std::string& kind : WavePresetNames()) {
    od::TWaveParam preset;
    WavePreset(kind, sceneWidth, sceneHeight, preset);
    if (std::memcmp(&preset, &w, sizeof w) == 0) return kind + " (--waves " + kind + ")";
  }
  // The first reason found is the one named, so a source with neither amplitude nor period is
  // reported for its amplitude.
  if (w.Amplitude == 0) return "still (Amplitude 0)";
  if (w.Period == 0) return "still (Period 0)";
  if (!w.ShiftHorizontal && !w.ShiftVertical)
    return "still (neither ShiftHorizontal nor ShiftVertical)";
  // The step is widened before it is negated, since the lowest 32-bit number has no positive
  // counterpart. A PhaseStep of 4 without PhaseIncreasing gives -4 and reads "moving up 4 degrees
  // a frame".
  const int64_t step = w.PhaseIncreasing ? int64_t{w.PhaseStep} : -int64_t{w.PhaseStep};
  std::string words = "sways " + Plural(std::abs(int64_t{w.Amplitude}), "pixel", "pixels") +
                      " of the scene " +
                      (w.ShiftHorizontal && w.ShiftVertical ? "sideways and up and down"
                       : w.ShiftHorizontal                  ? "sideways"
                                                            : "up and down");
  words += ", " + Plural(w.Frequency, "crest", "crests") + " over the picture";
  if (w.Period != 360) words += " (a cycle of " + std::to_string(w.Period) + " degrees)";
  words += step == 0 ? ", standing still (PhaseStep 0)"
                     : ", moving " + std::string(step > 0 ? "down" : "up") + " " +
                           Plural(std::abs(step), "degree", "degrees") + " a frame";
  if (w.Perspective) words += ", growing towards the bottom";
  if (w.Scatter > 0) words += ", scattered over " + Plural(w.Scatter, "row", "rows");
  return words;
}

// Kind 1 is snow and 2 is rain; other values read as no weather. Angle and DropLength are
// described for rain alone.
std::string WeatherWords(const od::TWeatherParam& w) {
  if (w.Kind != 1 && w.Kind != 2) return "none";
  const std::string what = w.Kind == 1 ? "snow" : "rain";
  if (w.Count <= 0) return what + ", but no " + (w.Kind == 1 ? "flakes" : "drops") + " (Count 0)";
  // The count is shown as at most 1000, so a record with 5000 reads "1000 flakes".
  std::string words = what + ": " +
                      Plural(std::min(w.Count, 1000), w.Kind == 1 ? "flake" : "drop",
                             w.Kind == 1 ? "flakes" : "drops") +
                      " at " + std::to_string(od::SpeedTableAt(w.SpeedIndex)) + " % speed";
  if (w.Kind == 2) {
    // An angle of 90 is straight down: 70 reads as slanting left and 110 as slanting right.
    words += w.Angle == 90  ? ", falling straight down"
             : w.Angle < 90 ? ", slanting left (" + std::to_string(w.Angle) + " degrees)"
                            : ", slanting right (" + std::to_string(w.Angle) + " degrees)";
    words += ", streaks " + std::to_string(w.DropLength) + " tenths long";
  }
  return words;
}

// Short times keep a tenth: 7.36 gives "7.4 s" and 42.7 gives "43 s".
std::string DurationText(double seconds) {
  char text[48];
  if (seconds < 10)
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  else if (seconds < 60)
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  else {
    // The seconds are rounded before they are split, so 119.6 becomes 120 and reads "2 min 0 s";
    // rounding the remainder by itself could give 60 seconds.
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
  }
  return text;
}

// A picture's size from a JPEG's bytes, or what is wrong with it.
std::string SceneText(const std::string& jpegBytes, int& width, int& height) {
  // Width and height are set only when the JPEG decodes. After a damaged one they keep what the
  // caller put there: 0 by 0 in InfoSaver, 1 by 1 in RunUnpack.
  od::TJPEGImage jpeg;
  try {
    jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(jpegBytes.data()), jpegBytes.size());
  } catch (const od::Exception& e) {
    return "damaged: " + SystemText(e);
  }
  width = jpeg.Width();
  height = jpeg.Height();
  return std::to_string(width) + "x" + std::to_string(height);
}

// The mask of a mask code, or a failure that names it.
od::TBitmap DecodedMask(const od::TDynIntArray& code, const std::string& what) {
  od::TBitmap mask;
  try {
    od::DecodeMask(code, mask);
  } catch (const od::Exception& e) {
    throw FileFailure(what, "its mask: " + std::string(e.what()));
  }
  return mask;
}

std::array<od::TWaveParam, 4> FourWaves(const std::vector<od::TWaveParam>& waves) {
  // Missing records stay zero, which WaterText and WaveWords read as still water, and records
  // after the fourth are dropped.
  std::array<od::TWaveParam, 4> four{};
  for (std::size_t k = 0; k < four.size() && k < waves.size(); ++k)
    four[k] = waves[k];
  return four;
}

} // namespace

// The parts are decoded before the first line is printed, so a broken project or greetings part
// gives an error and no half report. A damaged scene or tune is named in its own line and the rest
// is still shown.
int InfoSaver(const std::string& fileName) {
  const TSaverParts parts = ReadSaver(fileName);
  const od::TProjectFileContent project = ParseProject(parts.Project, fileName + ": its project");
  const TGreetingsParts greetings = ParseGreetings(parts.Greetings, fileName + ": its greetings");
  int width = 0, height = 0;
  const std::string scene = SceneText(project.SceneJPEG, width, height);
  const std::array<od::TWaveParam, 4> waves = FourWaves(project.Waves);
  const std::array<bool, 4> used =
      UsedSources(DecodedMask(project.MaskCode, fileName + ": its project"));

  std::printf("title: %s\ncredit: %s\n", Printable(project.Title).c_str(),
              Printable(project.Credit).c_str());
  if (!project.ExtraText.empty()) std::printf("extra: %s\n", Printable(project.ExtraText).c_str());
  std::printf("scene: %s\nwater: %s\n", scene.c_str(), WaterText(used, waves).c_str());
  // Sources that the mask does not use are left out, whatever their records hold.
  for (std::size_t k = 0; k < used.size(); ++k)
    if (used[k])
      std::printf("wave%zu: the %s water %s\n", k, WaterColours[k],
                  WaveWords(waves[k], width, height).c_str());
  std::printf("weather: %s\n", WeatherWords(project.Weather).c_str());

  const od::TGreetingsHead& head = greetings.Head;
  const int pages = head.PageCount;
  // Loop is tested before pulse, so a head with both set is described as looping, the same choice
  // that unpack makes for pages.txt.
  std::printf("pages: %s, %s\n",
              pages == 0 ? "none (the scene alone)" : std::to_string(pages).c_str(),
              head.LoopPages    ? "then again from the first (loop)"
              : head.PulseAtEnd ? "then the last one pulses (pulse)"
                                : "then the last one stays");
  for (int p = 0; p < pages; ++p) {
    const od::TPageRecord& rec = head.Pages[static_cast<std::size_t>(p)];
    // A negative time means that the page stays, not just the -1 that unpack's list names.
    const std::string seconds =
        rec.DisplaySeconds < 0 ? "for ever" : Plural(rec.DisplaySeconds, "second", "seconds");
    // A page may have no document when the entries ended early; it is then described from an empty
    // text.
    const std::string document =
        static_cast<std::size_t>(p) < greetings.Documents.size() ? greetings.Documents[p] : "";
    std::printf("page%d: %s, %s: %s\n", p + 1, ColorText(rec.TextColor & 0x00FFFFFF).c_str(),
                seconds.c_str(), PageFirstLine(document).c_str());
  }
  std::string tune;
  // The failure is caught here, so a tune that cannot be measured still gets its line with the
  // size.
  try {
    tune =
        DurationText(TuneSeconds(fileName + ": its tune", parts.Tune)) + ", played over and over";
  } catch (const EFailure& e) {
    tune = std::string("damaged: ") + e.what();
  }
  std::printf("tune: %s (%s)\n", tune.c_str(), SizeText(parts.Tune.size()).c_str());
  return 0;
}

namespace {

// Quoted for the shell, whatever the text holds: in single quotes, each of its own as '\''.
std::string ShellQuoted(const std::string& text) {
  // For example, it's becomes 'it'\''s': the quoted text is closed, an escaped quote added and the
  // quoting opened again.
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Page 3 gives page03.rtf and page 12 page12.rtf, so the names sort in page order. The files, the
// list and the check of the rebuilt greetings all take their names from here.
std::string PageFileName(int page) {
  return std::string("page") + (page < 10 ? "0" : "") + std::to_string(page) + ".rtf";
}

// The params file that gives every value of the records: all keys of all four sources, so
// that no kind of --waves shows through.
std::string ParamsText(const std::array<od::TWaveParam, 4>& waves,
                       const od::TWeatherParam& weather) {
  std::string text =
      "; The waves and the weather of the saver, as odpack unpack found them. Every key of\n"
      "; every wave source is given, so odpack project --params makes the same records.\n";
  // The Padding of a wave record has no key in the params file, so a value there is lost;
  // ProjectDifferences looks for that case.
  TParams params;
  params.Waves = waves;
  params.Weather = weather;
  return text + ParamsKeys(params);
}

// The parts in which a rebuilt project differs from the stored one, in words.
std::vector<std::string> ProjectDifferences(const od::TProjectFileContent& stored,
                                            const od::TProjectFileContent& rebuilt) {
  // The result is empty when no part differs. Each finding is a phrase that RunUnpack puts after
  // the words "its project: ".
  std::vector<std::string> d;
  const auto differs = [&](bool different, const std::string& what) {
    if (different) d.push_back(what);
  };
  differs(stored.Title != rebuilt.Title || stored.Credit != rebuilt.Credit ||
              stored.ExtraText != rebuilt.ExtraText,
          "its texts are not stored as they were given");
  differs(stored.ThumbnailJPEG != rebuilt.ThumbnailJPEG,
          "its thumbnail is not the one odpack makes of its scene (another program or JPEG library "
          "made it)");
  differs(stored.Waves.size() != 4,
          "it holds " + std::to_string(stored.Waves.size()) + " wave records, not 4");
  bool padding = false, records = false;
  // The loop stops at the shorter of the two lists, since the stored project may hold fewer than 4
  // records; the count itself was reported above.
  for (std::size_t k = 0; k < 4 && k < stored.Waves.size() && k < rebuilt.Waves.size(); ++k) {
    padding = padding || stored.Waves[k].Padding != 0;
    records =
        records || std::memcmp(&stored.Waves[k], &rebuilt.Waves[k], sizeof(od::TWaveParam)) != 0;
  }
  differs(padding, "a wave record has a byte that no params key sets");
  // A padding byte that is set makes the byte comparison differ too, so the general message is
  // held back when the particular one is given.
  differs(records && !padding, "its wave records are not what the params file gives");
  differs(stored.MaskCode != rebuilt.MaskCode,
          "its mask code is not the one odpack makes of its mask (runs cut otherwise, or pixels no "
          "run reaches)");
  differs(stored.SceneJPEG != rebuilt.SceneJPEG, "its scene is not stored as it was given");
  differs(std::memcmp(&stored.Weather, &rebuilt.Weather, sizeof stored.Weather) != 0,
          "its weather record is not what the params file gives");
  differs(!stored.Tail.empty(),
          std::to_string(stored.Tail.size()) + " bytes follow its weather record");
  return d;
}

// Everything is read, decoded and composed before the folder is touched, so a damaged saver leaves
// nothing behind. The files are then checked against the saver's own name, written, and used for a
// trial rebuild.
int RunUnpack(const TArgs& a) {
  const std::string saver = a.Positional(1)[0];
  const std::string dir = a.Require("-d");
  if (dir.empty()) a.Fail("-d names no folder");

  const TSaverParts parts = ReadSaver(saver);
  const od::TProjectFileContent project = ParseProject(parts.Project, saver + ": its project");
  const TGreetingsParts greetings = ParseGreetings(parts.Greetings, saver + ": its greetings");
  const od::TGreetingsHead& head = greetings.Head;
  const std::array<od::TWaveParam, 4> waves = FourWaves(project.Waves);
  od::TBitmap mask = DecodedMask(project.MaskCode, saver + ": its project");
  if (mask.Width() == 0 || mask.Height() == 0) {
    // No mask is no water: a black one of the scene's size says so, where a picture can be.
    int width = 1, height = 1;
    // The call is made for the size; its text is not used. A scene that does not decode leaves 1
    // by 1, which still gives a valid PNG.
    SceneText(project.SceneJPEG, width, height);
    mask = od::TBitmap(width, height);
    mask.Fill(0);
  }

  // The files, by their names in the folder.
  std::vector<std::pair<std::string, std::string>> files = {
      {"scene.jpg", project.SceneJPEG},
      {"mask.png", od::EncodePNG(mask)},
      {"params.ini", ParamsText(waves, project.Weather)},
      {"title.txt", project.Title},
      {"credit.txt", project.Credit},
      {"extra.txt", project.ExtraText},
      {"tune.mid", parts.Tune},
      {"engine", parts.Engine},
  };
  // The list of the pages, which rebuild.sh reads: an edited colour, time or order counts.
  std::string list =
      "# The pages of the saver in order, one a line: its file, its text colour (#RRGGBB) and\n"
      "# its seconds (-1: for ever). rebuild.sh reads this list: change a colour or a time, move,\n"
      "# add or remove a line (file names without spaces).\n";
  // Each page gets a file, an empty one where the saver holds no document for it, so that each
  // line of the list names a file that exists.
  for (int p = 0; p < head.PageCount; ++p) {
    const od::TPageRecord& rec = head.Pages[static_cast<std::size_t>(p)];
    const std::string name = PageFileName(p + 1), colour = ColorText(rec.TextColor & 0x00FFFFFF);
    files.emplace_back(name, static_cast<std::size_t>(p) < greetings.Documents.size()
                                 ? greetings.Documents[p]
                                 : "");
    list += name + " " + colour + " " + std::to_string(rec.DisplaySeconds) + "\n";
  }
  // The word follows "end" in pages.txt. The script reads a line as file, colour and seconds, so
  // it finds this word in its colour variable.
  const std::string ending = head.LoopPages ? "loop" : head.PulseAtEnd ? "pulse" : "hold";
  list += "# After the last page: loop (again from the first), pulse (the last one pulses) or\n"
          "# hold (it stays).\n"
          "end " +
          ending + "\n";
  files.emplace_back("pages.txt", list);

  // The rebuilt saver takes the name of this one, unless that is a name of the folder's own.
  std::string name = std::filesystem::path(saver).filename().string();
  const bool ours =
      std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == name; }) ||
      name == "rebuild.sh" || name == "project.odp" || name == "greetings.odg";
  // The script writes its output into the folder it works in. A saver called engine would
  // otherwise be written over the very engine that bundle reads.
  if (name.empty() || name == "." || name == ".." || ours) name = "saver";
  // A name that begins with a dash would look like an option after -o; with ./ before it, it is a
  // path.
  const std::string out = name[0] == '-' ? "./" + name : name;
  // A relative ODPACK with a slash is made absolute before the script changes to its own folder,
  // or it would no longer be found. The test of $file after read keeps a last line that has no
  // line end. Options gather in "$@", so file names pass without being split again, and a fourth
  // word on a line lands in rest and is refused. The order of the page lines becomes the order of
  // the --page-file groups.
  std::string script =
      "#!/bin/sh\n"
      "# Makes the saver again from the files beside this script, the same bytes as it was: "
      "written\n"
      "# by odpack unpack. ODPACK names the odpack to use (default: odpack on the PATH).\n"
      "set -eu\n"
      "odpack=${ODPACK:-odpack}\n"
      "case $odpack in /*) ;; */*) odpack=$PWD/$odpack ;; esac\n"
      "case $0 in */*) cd \"${0%/*}\" ;; esac\n"
      "# The texts are read from their files as they are: any length, any byte.\n"
      "\"$odpack\" project --scene scene.jpg --mask mask.png --params params.ini \\\n"
      "  --title-file title.txt --credit-file credit.txt --extra-file extra.txt -o project.odp\n"
      "# The pages from pages.txt: FILE #RRGGBB SECONDS a line, and how they end.\n"
      "set --\n"
      "ending=\n"
      "while read -r file colour seconds rest || [ -n \"$file\" ]; do\n"
      "  case $file in '' | '#'*) continue ;; end) ending=$colour; continue ;; esac\n"
      "  if [ -z \"$seconds\" ] || [ -n \"$rest\" ]; then\n"
      "    echo \"rebuild.sh: pages.txt: '$file $colour $seconds $rest' is not FILE #RRGGBB "
      "SECONDS\" >&2\n"
      "    exit 1\n"
      "  fi\n"
      "  set -- \"$@\" --page-file \"$file\" --color \"$colour\" --seconds \"$seconds\"\n"
      "done < pages.txt\n"
      "case $ending in\n"
      "  loop) set -- --loop \"$@\" ;;\n"
      "  pulse) set -- --pulse \"$@\" ;;\n"
      "  hold) ;;\n"
      "  *) echo \"rebuild.sh: pages.txt: say how the pages end with end loop, end pulse or end "
      "hold\" >&2\n"
      "     exit 1 ;;\n"
      "esac\n"
      "\"$odpack\" greetings \"$@\" -o greetings.odg\n"
      "\"$odpack\" bundle --engine ./engine --project project.odp --greetings greetings.odg --tune "
      "tune.mid \\\n"
      "  -o " +
      ShellQuoted(out) + "\n";
  files.emplace_back("rebuild.sh", script);
  files.emplace_back(
      "README.txt",
      "The parts of the saver " + std::filesystem::path(saver).filename().string() +
          ", as odpack unpack wrote them. Change any of them and run\n"
          "./rebuild.sh to make the saver " +
          out +
          " from them\n(ODPACK=/path/to/odpack names the odpack to use).\n"
          "\n"
          "scene.jpg   the scene, the JPEG as the saver stores it (stretched to the screen)\n"
          "mask.png    which pixels are water, and which wave source moves them: blue #0000FF\n"
          "            source 0, magenta #FF00FF 1, red #FF0000 2, yellow #FFFF00 3; any other\n"
          "            colour is dry land. Same size as the scene.\n"
          "params.ini  every value of the wave sources ([Wave0] to [Wave3]) and of the weather\n"
          "            ([Weather]); odpack(1) gives the keys and their ranges\n"
          "title.txt   the title, shown in the dialog and in the screen-saver daemons' lists\n"
          "credit.txt  the credit under the dialog's picture\n"
          "extra.txt   the project's extra text (odpack project --extra)\n"
          "pageNN.rtf  the greeting pages, one RTF document each\n"
          "pages.txt   the pages in order with their text colour and seconds, and how the\n"
          "            sequence ends (loop, pulse or hold); rebuild.sh reads it\n"
          "tune.mid    the tune, a Standard MIDI File played over and over\n"
          "engine      the program the package is appended to\n"
          "rebuild.sh  runs odpack project, greetings and bundle on these files\n"
          "\n"
          "The texts are as stored, without a line end of their own: an editor that adds one\n"
          "adds it to the text.\n");

  // Into a folder of ours only: in another user's, they choose what our files replace.
  const std::string notOurs = od::FolderNotOursReason(dir);
  if (!notOurs.empty()) throw FileFailure(dir, notOurs + "; give -d a folder of yours");
  // The names are all checked before the first write. Unpacking DIR/engine into DIR, for instance,
  // would otherwise replace the saver by one of its parts.
  for (const auto& [file, bytes] : files)
    RefuseInputsAsOutput(dir + "/" + file, {{"the saver", saver}}, "give -d another folder");
  std::error_code ec;
  // A folder that exists already is no error. Just the last level is made, so a missing parent
  // folder ends in the failure below.
  std::filesystem::create_directory(dir, ec);
  if (ec) throw EFailure("cannot create " + dir + ": " + ec.message());
  std::size_t total = 0;
  for (const auto& [file, bytes] : files) {
    // The flag is true for the two files that are programs, the engine and the script.
    WriteOutput(dir + "/" + file, bytes, file == "engine" || file == "rebuild.sh");
    total += bytes.size();
  }

  // What rebuild.sh will make, made here the same way: where it differs, say why.
  std::vector<std::string> problems;
  {
    // Warnings are silenced while the parts are checked, since MakeProject may warn about the
    // mask. The object lives to the end of this block, before the problems themselves are printed.
    const TSilentWarnings silent;
    try {
      // The values go by position into TProjectInputs, so a member added or moved there must be
      // matched here. Pictures and params are read back from the folder, as the script will read
      // them, while the texts come from memory.
      TProjectInputs in{dir + "/scene.jpg", dir + "/mask.png", dir + "/params.ini",
                        DefaultWavePreset,  project.Title,     project.Credit,
                        project.ExtraText};
      const std::string rebuilt = MakeProject(in).Bytes;
      // Equal bytes need no further look. Only when they differ is the rebuilt project parsed and
      // compared part by part to find the reason.
      if (rebuilt != parts.Project)
        for (const std::string& d :
             ProjectDifferences(project, ParseProject(rebuilt, "the rebuilt project")))
          problems.push_back("its project: " + d);
    } catch (const EFailure& e) {
      problems.push_back(std::string("odpack project refuses its parts: ") + e.what());
    }
    if (head.PageCount == 0)
      problems.push_back("it has no pages, and odpack greetings makes 1 to 20");
    if (head.LoopPages && head.PulseAtEnd)
      problems.push_back("its pages both loop and pulse, which odpack greetings refuses");
    std::vector<std::string> pageFiles;
    std::vector<od::TGreetingPage> pages;
    for (int p = 0; p < head.PageCount; ++p) {
      const od::TPageRecord& rec = head.Pages[static_cast<std::size_t>(p)];
      // From -1 to 2000000 the time can be given again, both ends included.
      if (rec.DisplaySeconds < -1 || rec.DisplaySeconds > 2000000)
        problems.push_back("page " + std::to_string(p + 1) + " stays " +
                           std::to_string(rec.DisplaySeconds) +
                           " seconds, more than odpack greetings gives");
      // Names and records are added together, so entry p of both lists belongs to the same page.
      pageFiles.push_back(dir + "/" + PageFileName(p + 1));
      pages.push_back({rec.TextColor & 0x00FFFFFF, rec.DisplaySeconds, ""});
    }
    try {
      // The pages are read from the files just written and the whole result is compared, so fields
      // that this program does not otherwise look at count as well.
      if (MakeGreetings(pageFiles, pages, head.LoopPages != 0, head.PulseAtEnd != 0) !=
          parts.Greetings)
        problems.push_back(
            "its greetings hold what no page gives (reserved fields, colours beyond #RRGGBB, or "
            "documents beyond the pages)");
    } catch (const EFailure& e) {
      problems.push_back(std::string("odpack greetings refuses its pages: ") + e.what());
    }
    try {
      // The engine and the tune have a try block each, so that one refused part does not hide what
      // is wrong with the other.
      CheckEngine(dir + "/engine", parts.Engine);
    } catch (const EFailure& e) {
      problems.push_back(std::string("odpack bundle refuses its engine: ") + e.what());
    }
    try {
      CheckTune(dir + "/tune.mid", parts.Tune);
    } catch (const EFailure& e) {
      problems.push_back(std::string("odpack bundle refuses its tune: ") + e.what());
    }
    // The script has no means to add these bytes, so their presence alone means that the saver
    // made again is not the same.
    if (!parts.Trailing.empty())
      problems.push_back(
          Plural(static_cast<int64_t>(parts.Trailing.size()), "byte follows", "bytes follow") +
          " its package, which a rebuilt saver leaves out");
  }
  for (const std::string& p : problems)
    Warn(saver + ": " + p);
  // Differences are warnings: the files are written and the command still returns 0.
  if (!problems.empty()) Warn(dir + "/rebuild.sh makes a saver like it, not the same bytes");
  // The count includes the script and the README. A saver with 3 pages gives 8 parts, 3 page
  // files, pages.txt, rebuild.sh and README.txt, 14 files.
  Wrote(a, dir, total,
        Plural(static_cast<int64_t>(files.size()), "file", "files") +
            (problems.empty() ? "; rebuild.sh makes the same saver again"
                              : "; rebuild.sh makes a saver like it"));
  return 0;
}

} // namespace

// The promise of the same bytes in this text rests on the comparison at the end of RunUnpack,
// which must learn of each new kind of difference.
const TCommand UnpackCommand = {
    "unpack",
    "takes a saver apart into its files, with a script that makes it again",
    "odpack unpack SAVER -d DIR [-q]",
    "Writes the parts of a saver into a folder: the scene as stored, the mask as a PNG, a params\n"
    "file of every wave and weather value, the three texts, each page's RTF document with a list\n"
    "of the pages, the tune, the engine, and rebuild.sh, which runs the odpack commands that make\n"
    "the same saver again, byte for byte. What cannot be made again so is named in a warning.",
    {{"SAVER", "", "The saver to take apart."}},
    {{"-d", "DIR", "The folder to write into; it is made when it is missing."}, QuietOption()},
    RunUnpack};

// Gives the parts of a saver file names, for code that works on files. The saver is read first, so
// one that is refused makes no folder. The paths hold as long as this object lives.
TSaverParts TSaverFiles::Write(const std::string& saver, const std::string& stem) {
  TSaverParts parts = ReadSaver(saver);
  const std::string folder = od::TempFolder();
  // Set before the first write, so that the destructor clears the folder even when a write fails.
  FMade = true;
  // The folder is joined to the stem without a separator, so the text that TempFolder gives has to
  // end in one.
  Project = folder + stem + ".odp";
  Greetings = folder + stem + ".odg";
  od::WriteOutputFile(Project, parts.Project);
  od::WriteOutputFile(Greetings, parts.Greetings);
  // An empty Tune tells the caller that there is no tune file; clearing it also drops the path of
  // an earlier call.
  Tune.clear();
  if (!parts.Tune.empty()) {
    Tune = folder + stem + ".mid";
    od::WriteOutputFile(Tune, parts.Tune);
  }
  return parts;
}

// An object whose Write was never called, or failed before it had a folder, removes nothing. The
// removal must not throw, since an exception that leaves a destructor ends the program.
TSaverFiles::~TSaverFiles() {
  if (FMade) od::RemoveCopyFolderNoThrow();
}

} // namespace odpack
