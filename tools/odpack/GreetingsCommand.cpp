/*
 * Turns the arguments of odpack greetings into a greeting pages file, and draws or lists the pages
 * of such a file. ParsePages fills two vectors side by side, one with where each document comes
 * from and one with its colour and seconds; entry i of both is the same page. MakeGreetings reads
 * each document, makes RTF of a plain-text one, checks it and hands all pages to
 * BuildGreetingsFile, and the output is written only once that has succeeded. RunRenderPage and
 * InfoGreetings go the other way: both put the file through CheckGreetingsFile before they rely on
 * its head or read a document from it.
 */
#include "GreetingsCommand.h"

#include "AppendedPackage.h"
#include "Convert.h"
#include "Errors.h"
#include "Files.h"
#include "FrameComposer.h"
#include "GreetingPages.h"
#include "InputChecks.h"
#include "PageScript.h"
#include "Project.h"
#include "Resizer.h"
#include "RichText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace odpack {

namespace {

const char* PageForm = "DOC.rtf[,#RRGGBB[,SECONDS]]";

// A page's colour and seconds from their texts; a fault is wrong arguments.
void ParseColorText(const TArgs& a, const std::string& text, od::TGreetingPage& page) {
  if (!ParseColor(text, page.TextColor)) a.Fail("`" + text + "` is not a colour; use #RRGGBB");
}

// Takes a whole decimal number and nothing after it: "20" and "-1" pass, while "20s", an empty
// text and a number too large for long are refused. errno is cleared first because strtol sets it
// on overflow but never resets it. The range check also makes the cast to int32_t lossless.
void ParseSecondsText(const TArgs& a, const std::string& text, od::TGreetingPage& page) {
  char* end = nullptr;
  errno = 0;
  const long s = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || s < -1 || s > 2000000)
    a.Fail("`" + text + "` is not a number of seconds; use 0 to 2000000, or -1 for ever");
  page.DisplaySeconds = static_cast<int32_t>(s);
}

// "DOC.rtf[,#RRGGBB[,SECONDS]]"; a fault is wrong arguments.
od::TGreetingPage ParsePage(const TArgs& a, const std::string& spec, std::string& file) {
  // Cuts the text at every comma, keeping empty parts: "a.rtf,#FF0000,5" gives three parts, and
  // "a.rtf,#FF0000," gives three with the last one empty, which ParseSecondsText then refuses.
  // There is always at least one part, so parts[0] exists.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = spec.find(',', start);
    parts.push_back(
        spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A file whose own name holds commas cannot be told from its parts.
  const auto refuse = [&](const std::string& reason) {
    // Looked at only once something is wrong with the parts. When the whole text, commas included,
    // is the name of an existing file, the advice to use --page-file helps more than a complaint
    // about a colour.
    if (parts.size() > 1 && od::FileExists(spec))
      a.Fail("--page " + spec +
             " names a file whose name holds commas, which --page takes apart; give it as "
             "--page-file " +
             spec);
    a.Fail(reason);
  };
  if (parts.size() > 3)
    refuse("--page " + spec + " has more than three parts; use " + PageForm +
           ", or --page-file FILE for a name "
           "with commas");
  if (parts[0].empty()) refuse("--page " + spec + " names no document; use " + PageForm);
  file = parts[0];
  od::TGreetingPage page;
  if (parts.size() >= 2 && !ParseColor(parts[1], page.TextColor))
    refuse("`" + parts[1] + "` is not a colour; use #RRGGBB");
  if (parts.size() == 3) {
    // ParseSecondsText reports its fault as EUsage straight away. It is caught here so that the
    // fault goes through refuse like the others and a file name with commas is still recognised.
    try {
      ParseSecondsText(a, parts[2], page);
    } catch (const EUsage& e) {
      refuse(e.what());
    }
  }
  return page;
}

// A font name for the font table of a text page: the table ends a name at ';' and reads
// braces and backslashes as its own.
void ParseFontText(const TArgs& a, const std::string& text, TPageSource& source) {
  // The name ends up inside the \fonttbl group that TextPageDocument writes, so a character that
  // would end the name or the group is refused here, while the option can still be named in the
  // message.
  if (text.empty()) a.Fail("--font names no font");
  for (const char c : text)
    if (c == ';' || c == '{' || c == '}' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
      a.Fail("--font `" + text +
             "` holds a character a font's name cannot have in a page (; { } \\ or a control "
             "character)");
  source.Font = text;
}

// An id of 0 means an unknown tag here and no language at all in TextPageDocument. Without this
// refusal a mistyped tag would silently make a page with no language set.
void ParseLanguageText(const TArgs& a, const std::string& text, TPageSource& source) {
  source.LanguageId = od::LanguageId(text);
  if (source.LanguageId == 0)
    a.Fail("--lang `" + text +
           "` is not a language odpack knows; give a tag such as de, he, ja, zh-CN or sr-Cyrl");
}

void ParseSizeText(const TArgs& a, const std::string& text, TPageSource& source) {
  char* end = nullptr;
  errno = 0;
  const double points = std::strtod(text.c_str(), &end);
  const double most = od::MaxHalfPoints / 2.0;
  if (text.empty() || *end != '\0' || errno == ERANGE || !(points >= 1 && points <= most) ||
      points * 2 != static_cast<int>(points * 2))
    a.Fail("`" + text +
           "` is not a font size; use points from 1 to 1638, in halves at most (12, 10.5)");
  source.HalfPoints = static_cast<int>(points * 2);
}

// The pages in the order of the command line: --page DOC[,COLOUR[,SECONDS]] in one value,
// or --page-file FILE or --text FILE with the --color and --seconds (and for --text the
// --font and --size) that follow it.
void ParsePages(const TArgs& a, std::vector<TPageSource>& sources,
                std::vector<od::TGreetingPage>& pages) {
  // Empty before the first page and after a --page, whose colour and seconds are in its own value.
  // An option such as --color that comes then has no page to belong to and is refused.
  std::string longForm; // the option of the page the options that follow belong to
  std::vector<std::string> given;
  for (const auto& [name, value] : a.InOrder()) {
    if (name == "--page" || name == "--page-file" || name == "--text") {
      // A source and a page are added together in each branch, so that back() of both vectors is
      // the same page for the options that follow and MakeGreetings can pair them by index.
      sources.emplace_back();
      if (name == "--page") {
        pages.push_back(ParsePage(a, value, sources.back().File));
      } else {
        if (value.empty())
          a.Fail(name + " names no " + (name == "--text" ? "text file" : "document"));
        sources.back().File = value;
        sources.back().PlainText = name == "--text";
        pages.emplace_back();
      }
      longForm = name == "--page" ? "" : name;
      // Repeats are counted for each page alone: a new page starts with an empty list, so --color
      // may be given once after every --text or --page-file.
      given.clear();
    } else if (name == "--color" || name == "--seconds" || name == "--font" || name == "--size" ||
               name == "--lang") {
      const bool textOnly = name == "--font" || name == "--size" || name == "--lang";
      if (longForm.empty() || (textOnly && longForm != "--text"))
        a.Fail(name + " " + value + " follows no " +
               (textOnly ? "--text" : "--page-file or --text") + "; give it after the " +
               (textOnly ? "--text FILE" : "--page-file FILE or --text FILE") + " of its page");
      // Without this check a second --color for one page would quietly replace the first.
      if (std::find(given.begin(), given.end(), name) != given.end())
        a.Fail(name + " is given twice for page " + std::to_string(pages.size()));
      given.push_back(name);
      if (name == "--color")
        ParseColorText(a, value, pages.back());
      else if (name == "--seconds")
        ParseSecondsText(a, value, pages.back());
      else if (name == "--font")
        ParseFontText(a, value, sources.back());
      else if (name == "--lang")
        ParseLanguageText(a, value, sources.back());
      else
        ParseSizeText(a, value, sources.back());
    }
  }
}

void AppendEscaped(std::string& rtf, std::u32string_view text) {
  for (const char32_t c : text) {
    if (c == '\\' || c == '{' || c == '}') {
      rtf += '\\';
      rtf += static_cast<char>(c);
    } else if (c == '\t') {
      rtf += "\\tab ";
    } else if (c < 0x80) {
      rtf += static_cast<char>(c);
    } else {
      // \uN takes a signed 16-bit N; characters beyond the first 65536 as a surrogate pair.
      auto unit = [&](uint32_t u) {
        rtf += "\\u" +
               std::to_string(u >= 0x8000 ? static_cast<int32_t>(u) - 65536
                                          : static_cast<int32_t>(u)) +
               "?";
      };
      if (c >= 0x10000) {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
    }
  }
}

// Arguments are checked before any document is read, and the output's name is compared with every
// input before anything is written, so that no page's document is overwritten by the result.
int RunGreetings(const TArgs& a) {
  a.Positional(0);
  std::vector<TPageSource> sources;
  std::vector<od::TGreetingPage> pages;
  ParsePages(a, sources, pages);
  if (pages.empty()) a.Fail(std::string("missing --page ") + PageForm);
  if (pages.size() > od::MaxPages)
    a.Fail("at most 20 pages; " + std::to_string(pages.size()) + " are given");
  if (a.Has("--loop") && a.Has("--pulse"))
    a.Fail("--loop and --pulse exclude each other: --loop starts the pages again, --pulse keeps "
           "the last one pulsing");
  const std::string out = a.Require("-o");
  std::vector<TInput> inputs;
  for (std::size_t i = 0; i < sources.size(); ++i)
    inputs.push_back({"page " + std::to_string(i + 1), sources[i].File});
  RefuseInputsAsOutput(out, inputs);
  const bool loop = a.Has("--loop"), pulse = a.Has("--pulse");
  // The whole file is made in memory first. A document that cannot be read or is refused throws
  // here, before WriteOutput touches the output.
  const std::string bytes = MakeGreetings(sources, pages, loop, pulse);
  WriteOutput(out, bytes);
  Wrote(a, out, bytes.size(), GreetingsDetails(static_cast<int32_t>(pages.size()), loop, pulse));
  return 0;
}

// Draws the page into a layer of its own and only then decides what lies under it: nothing with
// --key, the project's scene with --over, otherwise one colour.
int RunRenderPage(const TArgs& a) {
  const std::string file = a.Positional(1)[0];
  const std::string out = a.RequirePictureOutput();
  // Called for its refusal alone: GetInt below has a default of 0, which would otherwise stand for
  // a missing --page and lead to the index page - 1 = -1.
  a.Require("--page");
  const long page = a.GetInt("--page", 0, 1, od::MaxPages, "a page number");
  int w = 0, h = 0;
  a.GetSize("--size", w, h);
  // Each Has counts as 0 or 1, so the sum is the number of backgrounds asked for. None at all is
  // allowed and leaves background at 0, which is black.
  const int backgrounds = a.Has("--background") + a.Has("--over") + a.Has("--key");
  if (backgrounds > 1) a.Fail("give one of --background, --over and --key");
  uint32_t background = 0;
  if (a.Has("--background") && !ParseColor(a.Get("--background"), background))
    a.Fail("`" + a.Get("--background") + "` is not a colour; use #RRGGBB");

  std::vector<TInput> inputs = {{"the greetings file", file}};
  if (a.Has("--over")) inputs.push_back({"the project", a.Get("--over")});
  RefuseInputsAsOutput(out, inputs);
  // The head must be checked before the page number means anything: GetInt only limits it to what
  // a file can hold, while this file may have fewer pages. Pages are numbered from 1 for the user
  // and from 0 in the head and the package.
  const od::TGreetingsHead head = CheckGreetingsFile(file);
  if (page > head.PageCount)
    throw EFailure(file + " has " + std::to_string(head.PageCount) +
                   (head.PageCount == 1 ? " page" : " pages") + "; there is no page " +
                   std::to_string(page));
  // The layer starts out in the key colour throughout, so whatever the page does not draw keeps
  // it. With --key the picture is this layer as it is.
  od::TSparsePicture layer(w, h, od::PageKeyColor);
  try {
    // The document is read from the file in place: page files of a running saver stay untouched.
    const std::string document = od::ReadPackageEntry(file, static_cast<int>(page - 1));
    od::RenderPage(layer, od::LayOutPage(document, w, h),
                   od::TColor(head.Pages[static_cast<std::size_t>(page - 1)].TextColor));
  } catch (const od::Exception& e) {
    throw FileFailure(file, e.what());
  }

  std::string on = "on the key colour";
  od::TBitmap picture;
  if (a.Has("--key")) {
    picture = layer.ToBitmap();
  } else {
    // Has the size of the layer and the picture. The project's scene is fitted to w by h before it
    // takes this place, because Compose works on all three together.
    od::TBitmap under(w, h);
    if (a.Has("--over")) {
      const std::string projectFile = a.Get("--over");
      od::TProject project;
      OnProjectFile(projectFile, [&] { project.LoadFromFile(projectFile); });
      od::FitToScreen(project, w, h);
      under = project.Scene();
      on = "over " + projectFile;
    } else {
      under.Fill(od::ColorToPixel(od::TColor(background)));
      on = a.Has("--background") ? "on " + ColorText(background) : "on black";
    }
    picture = od::TBitmap(w, h);
    std::vector<od::TColumnSpan> spans;
    // The spans are found from the finished layer, so this must come after RenderPage; Compose
    // takes them along with the layer to put the page over what is under it.
    od::FindPageSpans(layer, spans);
    od::Compose(layer, spans, under, 100, od::RowsOf(picture));
  }
  const std::size_t size = WritePicture(out, picture);
  Wrote(a, out, size,
        std::to_string(w) + "x" + std::to_string(h) + ", page " + std::to_string(page) + " of " +
            std::to_string(head.PageCount) + ", " + on);
  return 0;
}

} // namespace

// Builds the document as one string: a head with a single font, then one paragraph for each line.
// Every character is checked before its line is appended, so a fault throws with its line number
// and no half-made document is returned. An empty text gives a document without paragraphs, which
// CheckPageDocument later warns of as having no text.
std::string TextPageDocument(const std::string& fileName, const std::string& text,
                             const std::string& font, int halfPoints, int languageId) {
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3); // a byte-order mark
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset0 ";
  AppendEscaped(rtf, od::UnicodeFromUtf8(font));
  rtf += ";}}\n";
  int lineNumber = 0;
  // A line break at the very end starts no further line, but an empty line in between is kept as
  // an empty paragraph: "a\n\nb\n" makes three paragraphs.
  while (!rest.empty()) {
    ++lineNumber;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Files with CR LF line ends leave the CR at the end of the line, where the check for control
    // characters below would refuse it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::u32string codes = od::UnicodeFromUtf8(line);
    // The place in the line's bytes of the character being looked at. It is needed because U+FFFD
    // can mean two things: a byte that could not be decoded, or that very character written in the
    // file as EF BF BD. Only the first is a fault.
    std::size_t byte = 0;
    for (const char32_t c : codes) {
      if (c == 0xFFFD && line.substr(byte, 3) != "\xEF\xBF\xBD")
        throw EFailure(fileName + " is not UTF-8 text: line " + std::to_string(lineNumber) +
                       " holds a byte that starts no character; save it as UTF-8");
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        throw FileFailure(
            fileName, "line " + std::to_string(lineNumber) + " holds a control character (U+" +
                          [](uint32_t v) {
                            char hex[8];
                            std::snprintf(hex, sizeof hex, "%04X", v);
                            return std::string(hex);
                          }(c) +
                          "); a text page takes printable text and tabs");
      // Moves on by the length of the character in UTF-8, for example 2 for U+00E9 and 4 for an
      // emoji, so that byte stays in step with codes.
      byte += od::Utf8FromUnicode(std::u32string_view(&c, 1)).size();
    }
    // The one font, size and language for the complex scripts' and East Asia's sets as for
    // the Latin one.
    const std::string size = std::to_string(halfPoints);
    // With 40 half points and no language a line "Hi" becomes \pard\qc\f0\fs40 Hi\par. With a
    // language the same font and size are given again after \rtlch and \dbch, each with the id in
    // that set's own control word, and \loch leads back to the plain one. The space after the
    // format ends the last control word, so text that begins with a digit does not run into its
    // number.
    std::string format = "\\f0\\fs" + size;
    if (languageId) {
      const std::string id = std::to_string(languageId);
      format = "\\rtlch\\af0\\afs" + size + "\\alang" + id + "\\dbch\\af0\\afs" + size +
               "\\langfe" + id + "\\loch" + format + "\\lang" + id;
    }
    rtf += "\\pard\\qc" + format + " ";
    AppendEscaped(rtf, codes);
    rtf += "\\par\n";
  }
  rtf += "}\n";
  return rtf;
}

// sources must have an entry for every page, as they are paired by index. pages is taken by value
// because the documents are filled into it here. A plain-text page is checked after it has become
// RTF, so both kinds pass the same check, and the page number in its warnings counts from 1.
std::string MakeGreetings(const std::vector<TPageSource>& sources,
                          std::vector<od::TGreetingPage> pages, bool loop, bool pulse) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const TPageSource& source = sources[i];
    pages[i].Document = ReadInput(source.File);
    if (source.PlainText)
      pages[i].Document = TextPageDocument(source.File, pages[i].Document, source.Font,
                                           source.HalfPoints, source.LanguageId);
    CheckPageDocument(source.File, pages[i].Document, static_cast<int>(i + 1));
  }
  return od::BuildGreetingsFile(pages, loop, pulse);
}

// For callers whose pages are all RTF documents: PlainText stays false, so font, size and language
// are not used. files must be at least as many as pages.
std::string MakeGreetings(const std::vector<std::string>& files,
                          std::vector<od::TGreetingPage> pages, bool loop, bool pulse) {
  std::vector<TPageSource> sources(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    sources[i].File = files[i];
  return MakeGreetings(sources, std::move(pages), loop, pulse);
}

// ParsePages reads the options whose last value here is true, and what they mean depends on their
// order; an option added to one place needs adding to the other. The header's extern declaration
// is what lets other sources see this constant, since a const at namespace scope is otherwise
// private to its source.
const TCommand GreetingsCommand = {
    "greetings",
    "writes a greeting pages file from RTF documents",
    "odpack greetings [--loop | --pulse] (--page DOC.rtf[,#RRGGBB[,SECONDS]] | --page-file FILE "
    "[--color #RRGGBB] "
    "[--seconds N] | --text FILE.txt [--font NAME] [--size PT] [--lang TAG] [--color #RRGGBB] "
    "[--seconds N])... "
    "[-q] -o OUT",
    "Writes a greeting pages file of 1 to 20 pages. Each page is an RTF document, drawn in one\n"
    "colour with a shadow; it fades in, stays its seconds and fades out before the next one.\n"
    "A page may hold text in any language and emoji. The pages are in the order of their --page,\n"
    "--page-file and --text options.",
    {},
    {{"--page", "PAGE",
      "A page as DOC.rtf[,#RRGGBB[,SECONDS]]: its RTF document, its text colour (default #FFFFFF) "
      "and "
      "how many seconds it stays (default 20, -1 for ever). Give one --page per page, in order.",
      true},
     {"--page-file", "FILE",
      "A page of the RTF document FILE, whatever its name holds (commas too); the --color "
      "and --seconds that follow it are its own.",
      true},
     {"--text", "FILE.txt",
      "A page of UTF-8 plain text: each line a centred paragraph, in the --font and --size "
      "that follow it; the --color and --seconds that follow it are its own.",
      true},
     {"--color", "#RRGGBB",
      "The text colour of the page of the --page-file or --text before it (default #FFFFFF).",
      true},
     {"--seconds", "N",
      "How many seconds the page of the --page-file or --text before it stays (default 20, -1 for "
      "ever).",
      true},
     {"--font", "NAME", "The font of the --text page before it (default Arial).", true},
     {"--size", "PT", "The font size in points of the --text page before it (default 20).", true},
     {"--lang", "TAG",
      "The language of the --text page before it, as a tag such as he, ja, zh-CN or sr-Cyrl: "
      "its letters take that language's forms and fonts.",
      true},
     {"--loop", "", "After the last page the pages start again from the first."},
     {"--pulse", "", "After the last page it keeps pulsing; without --loop or --pulse it stays."},
     QuietOption(),
     {"-o", "OUT", "The greeting pages file to write."}},
    RunGreetings};

// --size is the screen's width and height here, not a font size as in the greetings command, and
// these options may stand in any order.
const TCommand RenderPageCommand = {
    "render-page",
    "renders a greeting page into a picture, as the saver shows it",
    "odpack render-page GREETINGS --page N --size WxH [--background #RRGGBB | --over PROJECT | "
    "--key] [-q] "
    "-o OUT.png|.ppm",
    "Renders one page of a greeting pages file at a screen size, as the full-screen run draws it:\n"
    "on black unless told otherwise.",
    {{"GREETINGS", "", "The greeting pages file."}},
    {{"--page", "N", "The page to render, from 1."},
     {"--size", "WxH",
      "The screen size to render for; the text keeps its proportion to the height."},
     {"--background", "#RRGGBB", "Draws the page on this colour instead of black."},
     {"--over", "PROJECT", "Draws the page over the project's scene fitted to the size."},
     {"--key", "", "Writes the page layer itself: what is not page is the key colour #FF00FF."},
     QuietOption(),
     PictureOutputOption()},
    RunRenderPage};

// Prints the head's settings, then a line of numbers for each page, then each page's first text.
// The file is checked before the first line is printed, so a file of another kind gives a failure
// and no partial listing.
int InfoGreetings(const std::string& fileName) {
  const od::TGreetingsHead head = CheckGreetingsFile(fileName);
  std::vector<int32_t> sizes;
  try {
    sizes = od::PackageEntrySizes(fileName);
  } catch (const od::Exception& e) {
    throw FileFailure(fileName, e.what());
  }
  std::printf("pages: %d\nloop: %d\npulse: %d\n", head.PageCount, head.LoopPages ? 1 : 0,
              head.PulseAtEnd ? 1 : 0);
  for (int p = 0; p < head.PageCount; ++p) {
    const od::TPageRecord& rec = head.Pages[static_cast<std::size_t>(p)];
    // The sizes come from the package and the page count from the head, two separate places in the
    // file. The bound keeps the index inside the sizes, and a page without one shows 0.
    const int32_t bytes =
        p < static_cast<int>(sizes.size()) ? sizes[static_cast<std::size_t>(p)] : 0;
    std::printf("page%d: TextColor=%s DisplaySeconds=%d Document=%d\n", p + 1,
                ColorText(rec.TextColor).c_str(), rec.DisplaySeconds, bytes);
  }
  // Each page's first line of text, read as the saver reads it.
  for (int p = 0; p < head.PageCount; ++p) {
    std::string document;
    try {
      document = od::ReadPackageEntry(fileName, p);
    } catch (const od::Exception& e) {
      throw FileFailure(fileName, e.what());
    }
    std::printf("page%d-text: %s\n", p + 1, PageFirstLine(document).c_str());
    // What the page does not show as written, as odpack greetings says it.
    if (document.compare(0, 5, "{\\rtf") == 0) WarnOfPage(fileName, document, p + 1);
  }
  return 0;
}

} // namespace odpack
