/*
 * Builds a greetings file from page documents, prints what such a file holds and draws one of its
 * pages to a picture. CmdGreetings turns each --page text into a TGreetingPage through ParsePage,
 * loads its document and writes the pages in command-line order. InfoGreetings and CmdRenderPage
 * go the other way: the head of the file gives colours and seconds, and the package entry of the
 * same index gives the document. Wrong arguments end in EUsage, while an od::Exception from
 * reading or writing becomes an EFileFailure that names the file at hand.
 */
#include "OdpackGreetings.h"

#include "OdpackArgs.h"
#include "uErrors.h"
#include "uFiles.h"
#include "uGProject.h"
#include "uImageFiles.h"
#include "uPageScript.h"
#include "uProjectExtractor.h"
#include "uRichText.h"

#include <cstdio>
#include <cstdlib>

namespace odpack {

namespace {

// "DOC.rtf[,#RRGGBB[,SECONDS]]"
bool ParsePage(const std::string& spec, std::string& file, uint32_t& color, int32_t& seconds) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A part is stored before the test for the end, so parts[0] exists even for an empty text, and a
  // trailing comma yields an empty last part, which is refused below.
  for (;;) {
    std::size_t comma = spec.find(',', start);
    parts.push_back(spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() > 3 || parts[0].empty()) return false;
  file = parts[0];
  color = 0x00FFFFFF;
  seconds = 20;
  if (parts.size() >= 2) {
    const std::string& c = parts[1];
    if (c.size() != 7 || c[0] != '#') return false;
    char* end = nullptr;
    unsigned long rgb = std::strtoul(c.c_str() + 1, &end, 16);
    if (*end != '\0') return false;
    // Red goes to the low byte, so red and blue change places: #112233 is read as 0x112233 and
    // kept as 0x00332211.
    color = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
  }
  if (parts.size() == 3) {
    char* end = nullptr;
    long s = std::strtol(parts[2].c_str(), &end, 10);
    // For an empty text strtol leaves end at the terminator, so emptiness needs its own test. An
    // overflowing number comes back as LONG_MAX or LONG_MIN and fails the range.
    if (parts[2].empty() || *end != '\0' || s < -1 || s > 2000000) return false;
    seconds = static_cast<int32_t>(s);
  }
  return true;
}

} // namespace

int CmdGreetings(const std::vector<std::string>& args) {
  TArgs a(args, {"--page", "-o"}, {"--loop", "--pulse"},
          "usage: odpack greetings [--loop] [--pulse] --page DOC.rtf[,#RRGGBB[,SECONDS]]... -o OUT");
  std::vector<std::string> specs = a.All("--page");
  if (!a.Positional().empty() || specs.empty() || specs.size() > od::MaxPages) a.Fail();
  std::string out = a.Require("-o");
  std::vector<od::TGreetingPage> pages;
  for (const std::string& spec : specs) {
    od::TGreetingPage page;
    std::string file;
    if (!ParsePage(spec, file, page.TextColor, page.DisplaySeconds)) a.Fail();
    try {
      page.Document = od::ReadWholeFile(file);
    } catch (const od::Exception& e) {
      throw EFileFailure(file, e.what());
    }
    pages.push_back(page);
  }
  try {
    // Written only after every page has been parsed and loaded, so a bad page leaves an existing
    // OUT as it was.
    od::WriteWholeFile(out, od::BuildGreetingsFile(pages, a.Has("--loop"), a.Has("--pulse")));
  } catch (const od::Exception& e) {
    throw EFileFailure(out, e.what());
  }
  return 0;
}

int InfoGreetings(const std::string& fileName) {
  od::TGreetingsHead head;
  std::vector<int32_t> sizes;
  try {
    head = od::ReadGreetingsHead(fileName);
    sizes = od::PackageEntrySizes(fileName);
  } catch (const od::Exception& e) {
    throw EFileFailure(fileName, e.what());
  }
  std::printf("pages: %d\nloop: %d\npulse: %d\n", head.PageCount, head.LoopPages ? 1 : 0, head.PulseAtEnd ? 1 : 0);
  for (int p = 0; p < head.PageCount; ++p) {
    const od::TPageRec& rec = head.Pages[static_cast<std::size_t>(p)];
    // Entries count from 0 and printed pages from 1; a page without an entry shows 0 bytes.
    int32_t bytes = p < static_cast<int>(sizes.size()) ? sizes[static_cast<std::size_t>(p)] : 0;
    std::printf("page%d: TextColor=0x%08X DisplaySeconds=%d Document=%d\n", p + 1, rec.TextColor,
                rec.DisplaySeconds, bytes);
  }
  return 0;
}

int CmdRenderPage(const std::vector<std::string>& args) {
  TArgs a(args, {"--page", "--size", "-o"}, {},
          "usage: odpack render-page GREETINGS --page N --size WxH -o OUT.png");
  if (a.Positional().size() != 1) a.Fail();
  std::string file = a.Positional()[0], out = a.Require("-o");
  long page = a.GetInt("--page", 0);
  int w = 0, h = 0;
  char x = 0, rest = 0;
  // Exactly three conversions mean that nothing follows the height: 640x480 gives 3, 640x480p
  // gives 4 and is refused. A missing --page arrives as 0 and fails page < 1.
  if (std::sscanf(a.Require("--size").c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 1 ||
      h < 1 || w > 16384 || h > 16384 || page < 1 || page > od::MaxPages)
    a.Fail();
  od::TBitmap layer(w, h);
  try {
    od::TGreetingsHead head = od::ReadGreetingsHead(file);
    // The document is read from the file in place: page files of a running saver stay untouched.
    std::string document = od::ReadPackageEntry(file, static_cast<int>(page - 1));
    od::RenderPage(layer, od::ReadRichText(document), head.Pages[static_cast<std::size_t>(page - 1)].TextColor);
  } catch (const od::Exception& e) {
    throw EFileFailure(file, e.what());
  }
  try {
    od::SavePicture(out, layer);
  } catch (const od::Exception& e) {
    throw EFileFailure(out, e.what());
  }
  return 0;
}

} // namespace odpack
