#include "CodePages.h"

#include "Fonts.h"
#include "Log.h"

#include <cerrno>
#include <iconv.h>
#include <string>
#include <unicode/unorm2.h>

namespace od {

namespace {

struct TCodePageName {
  int CodePage;
  const char* Name; // as the system's converters name it
  bool DoubleByte;
};

const TCodePageName CodePageNames[] = {
    {437, "CP437", false},          {850, "CP850", false},
    {874, "CP874", false},          {932, "CP932", true},
    {936, "CP936", true},           {949, "CP949", true},
    {950, "CP950", true},           {1250, "CP1250", false},
    {1251, "CP1251", false},        {1252, "CP1252", false},
    {1253, "CP1253", false},        {1254, "CP1254", false},
    {1255, "CP1255", false},        {1256, "CP1256", false},
    {1257, "CP1257", false},        {1258, "CP1258", false},
    {1361, "CP1361", true},         {10000, "MACINTOSH", false},
    {10007, "MAC-CYRILLIC", false}, {10029, "MAC-CENTRALEUROPE", false},
};

// The one code page that writes marks after their letter.
constexpr int Vietnamese = 1258;

const TCodePageName* NameOf(int codePage) {
  for (const TCodePageName& n : CodePageNames)
    if (n.CodePage == codePage) return &n;
  return nullptr;
}

constexpr char32_t Replacement = 0xFFFD;
constexpr char32_t LeadByte = 0xFFFFFFFE; // in a page's table: the byte starts a pair
constexpr char32_t NotKnown = 0;          // in a page's table of pairs: not asked yet
constexpr char32_t NoPair = 0xFFFFFFFF;   // in a page's table of pairs: no such character

// What the converter makes of one or two bytes: the code point, LeadByte where one byte is the
// start of a longer sequence, Replacement where it is no character.
char32_t Convert(iconv_t cd, const uint8_t* bytes, std::size_t count) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
  char in[2] = {static_cast<char>(bytes[0]), count > 1 ? static_cast<char>(bytes[1]) : '\0'};
  unsigned char out[16];
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  std::size_t inLeft = count, outLeft = sizeof out;
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  if (done == static_cast<std::size_t>(-1))
    return count == 1 && errno == EINVAL ? LeadByte : Replacement;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);    // whatever a converter still holds
  if (sizeof out - outLeft != 4) return Replacement; // none, or more than one code point
  const char32_t cp =
      char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 | char32_t{out[3]} << 24;
  return cp == 0 && bytes[0] != 0 ? Replacement : cp;
}

} // namespace

struct TCodePageDecoder::TPage {
  iconv_t Cd = reinterpret_cast<iconv_t>(-1);
  bool DoubleByte = false;
  std::array<char32_t, 256> Bytes{};
  std::vector<char32_t> Pairs; // lead << 8 | trail, made at the first pair
  ~TPage() {
    if (Cd != reinterpret_cast<iconv_t>(-1)) iconv_close(Cd);
  }
};

int CodePageOfCharset(int charset) {
  switch (charset) {
  case 0:
    return 1252;
  case 2:
    return 1252; // symbol fonts: their bytes read as they always have, one character each
  case 77:
    return 10000;
  case 78:
    return 932;
  case 79:
    return 949;
  case 80:
    return 936;
  case 81:
    return 950;
  case 88:
    return 10029;
  case 89:
    return 10007;
  case 128:
    return 932;
  case 129:
    return 949;
  case 134:
    return 936;
  case 130:
    return 1361;
  case 136:
    return 950;
  case 161:
    return 1253;
  case 162:
    return 1254;
  case 163:
    return Vietnamese;
  case 177:
  case 181: // Hebrew of the user's own
    return 1255;
  case 178:
  case 179: // traditional Arabic
  case 180: // Arabic of the user's own
    return 1256;
  case 186:
    return 1257;
  case 204:
    return 1251;
  case 222:
    return 874;
  case 238:
    return 1250;
  case 254:
    return 437;
  case 255:
    return 850; // the OEM set
  default:
    return 0;
  }
}

bool KnownCharset(int charset) {
  return charset == 1 || CodePageOfCharset(charset) != 0;
}

bool KnownCodePage(int codePage) {
  return NameOf(codePage) != nullptr;
}

TCodePageDecoder::TCodePageDecoder() = default;
TCodePageDecoder::~TCodePageDecoder() = default;

TCodePageDecoder::TPage& TCodePageDecoder::Page(int codePage) {
  if (FLast && FLastCodePage == codePage) return *FLast;
  FLastCodePage = codePage;
  if (!NameOf(codePage)) codePage = 1252;
  auto it = FPages.find(codePage);
  if (it != FPages.end()) return *(FLast = it->second.get());
  auto page = std::make_unique<TPage>();
  const TCodePageName* name = NameOf(codePage);
  page->Cd = iconv_open("UTF-32LE", name->Name);
  if (page->Cd == reinterpret_cast<iconv_t>(-1)) {
    // A system without this converter: the page reads as 1252 always has, and the log says so.
    LogOnce(std::string("Rich text: no converter for code page ") + name->Name +
            "; its text is read as CP1252");
    for (int b = 0; b < 256; ++b)
      page->Bytes[static_cast<std::size_t>(b)] = Cp1252ToUnicode(static_cast<uint8_t>(b));
  } else {
    page->DoubleByte = name->DoubleByte;
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      char32_t cp = Convert(page->Cd, &byte, 1);
      if (cp == LeadByte && !page->DoubleByte) cp = Replacement;
      // 1252 leaves five bytes undefined; the system's own converter gives them their own value.
      if (cp == Replacement && codePage == 1252) cp = byte;
      page->Bytes[static_cast<std::size_t>(b)] = cp;
    }
  }
  FLast = page.get();
  FPages.emplace(codePage, std::move(page));
  return *FLast;
}

int TCodePageDecoder::Single(int codePage, uint8_t byte, char32_t out[2]) {
  const char32_t cp = Page(codePage).Bytes[byte];
  if (cp != LeadByte) {
    out[0] = cp;
    return 1;
  }
  FLead = byte;
  FLeadPage = codePage;
  return 0;
}

int TCodePageDecoder::Feed(int codePage, uint8_t byte, char32_t out[3]) {
  char32_t raw[2];
  int count = 0;
  if (FLead >= 0) {
    TPage& page = Page(FLeadPage);
    const uint8_t lead = static_cast<uint8_t>(FLead);
    FLead = -1;
    if (FLeadPage == codePage) {
      if (page.Pairs.empty()) page.Pairs.assign(65536, NotKnown);
      char32_t& pair = page.Pairs[std::size_t{lead} << 8 | byte];
      if (pair == NotKnown) {
        const uint8_t bytes[2] = {lead, byte};
        const char32_t cp = Convert(page.Cd, bytes, 2);
        pair = cp == Replacement || cp == LeadByte ? NoPair : cp;
      }
      if (pair != NoPair) {
        raw[0] = pair;
        return Compose(codePage, raw, 1, out);
      }
    }
    // No character: the lead byte alone is one, and this byte starts afresh.
    raw[0] = Replacement;
    count = 1 + Single(codePage, byte, raw + 1);
  } else {
    count = Single(codePage, byte, raw);
  }
  return Compose(codePage, raw, count, out);
}

int TCodePageDecoder::Compose(int codePage, const char32_t* raw, int count, char32_t* out) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const char32_t c = raw[i];
    if (FHeld) {
      if (codePage == Vietnamese) {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
        const UChar32 joined =
            U_SUCCESS(status)
                ? unorm2_composePair(nfc, static_cast<UChar32>(FHeld), static_cast<UChar32>(c))
                : -1;
        if (joined >= 0) {
          FHeld = static_cast<char32_t>(joined); // a second mark may join it too
          continue;
        }
      }
      out[n++] = FHeld;
      FHeld = 0;
    }
    if (codePage == Vietnamese && c != Replacement)
      FHeld = c;
    else
      out[n++] = c;
  }
  return n;
}

int TCodePageDecoder::Release(char32_t out[1]) {
  if (!FHeld) return 0;
  out[0] = FHeld;
  FHeld = 0;
  return 1;
}

int TCodePageDecoder::Flush(char32_t out[2]) {
  int n = Release(out);
  if (FLead < 0) return n;
  FLead = -1;
  out[n++] = Replacement;
  return n;
}

} // namespace od
