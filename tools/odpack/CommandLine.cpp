/*
 * Turns a command's argument list into checked values and gives the commands common ways to fail,
 * warn, read and write. A TCommand describes the options; TArgs parses against it on construction,
 * and its getters throw EUsage through Fail when a value does not fit. Trouble with files becomes
 * EFailure instead, which carries no usage line. Warn and TSilentWarnings share one flag, while
 * the remaining helpers keep no state between calls.
 */
#include "CommandLine.h"

#include "Errors.h"
#include "Files.h"
#include "ImageFiles.h"
#include "OutputFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace odpack {

// Returns the failure instead of throwing it, so callers write "throw FileFailure(...)" and the
// compiler sees that the path ends there.
EFailure FileFailure(const std::string& file, const std::string& message) {
  return EFailure(file + ": " + message);
}

std::string SystemText(const std::exception& e) {
  if (const auto* jpeg = dynamic_cast<const od::EJPEGError*>(&e);
      jpeg && !jpeg->LibraryText.empty())
    return std::string(e.what()) + ": " + jpeg->LibraryText;
  return e.what();
}

std::string CommandHelp(const TCommand& command) {
  std::size_t width = 0;
  auto label = [](const TOption& o) { return o.Value.empty() ? o.Name : o.Name + " " + o.Value; };
  // The widest label of both lists sets the column, so arguments and options line up with each
  // other.
  for (const auto* list : {&command.Arguments, &command.Options})
    for (const TOption& o : *list)
      width = std::max(width, label(o).size());
  std::string text = "usage: " + command.Usage + "\n\n" + command.About + "\n";
  for (const auto* list : {&command.Arguments, &command.Options}) {
    if (list->empty()) continue;
    text += "\n";
    for (const TOption& o : *list) {
      // The sentence wraps at 80 columns, under its own start.
      const std::string l = label(o);
      // Two spaces before the label and two after it: with a widest label of 10 the sentences
      // start after 14 characters. A fresh line is exactly this long, so a longer one already
      // holds a word.
      const std::size_t indent = width + 4;
      std::string line = "  " + l + std::string(width - l.size() + 2, ' ');
      std::size_t start = 0;
      while (start < o.Help.size()) {
        std::size_t end = o.Help.find(' ', start);
        if (end == std::string::npos) end = o.Help.size();
        const std::string word = o.Help.substr(start, end - start);
        // A word is moved down only when the line already has one; a word too long for any line is
        // thus printed whole instead of wrapping for ever.
        if (line.size() > indent && line.size() + 1 + word.size() > 80) {
          text += line + "\n";
          line = std::string(indent, ' ');
        } else if (line.size() > indent) {
          line += ' ';
        }
        line += word;
        start = end + 1;
      }
      text += line + "\n";
    }
  }
  return text;
}

// Keeps a reference to the command, which must outlive this object. FValues serves lookups by
// name, and FInOrder keeps the sequence across different options.
TArgs::TArgs(const TCommand& command, const std::vector<std::string>& args) : FCommand(command) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is positional, and so is an empty argument.
    if (a.size() < 2 || a[0] != '-') {
      FPositional.push_back(a);
      continue;
    }
    auto option = std::find_if(command.Options.begin(), command.Options.end(),
                               [&](const TOption& o) { return o.Name == a; });
    if (option == command.Options.end()) Fail("unknown option " + a);
    if (Has(a) && !option->Repeatable) Fail(a + " is given twice");
    if (!option->Value.empty() && i + 1 >= args.size())
      Fail(a + " needs a value: " + a + " " + option->Value);
    // The next argument is taken as the value whatever it looks like, so "-o -" gives "-" and "-o
    // -q" gives "-q" without setting the flag.
    const std::string value = option->Value.empty() ? "1" : args[++i];
    FValues.emplace(a, value);
    FInOrder.emplace_back(a, value);
  }
}

void TArgs::Fail(const std::string& reason) const {
  throw EUsage(FCommand.Name, reason, FCommand.Usage);
}

std::string TArgs::Get(const std::string& name, const std::string& fallback) const {
  auto range = FValues.equal_range(name);
  if (range.first == range.second) return fallback;
  // A multimap keeps equal keys in insertion order, so this is the last value given. The range is
  // not empty here, which std::prev needs.
  return std::prev(range.second)->second;
}

std::string TArgs::Require(const std::string& name) const {
  if (!Has(name)) {
    auto option = std::find_if(FCommand.Options.begin(), FCommand.Options.end(),
                               [&](const TOption& o) { return o.Name == name; });
    Fail("missing " + name + (option != FCommand.Options.end() ? " " + option->Value : ""));
  }
  return Get(name);
}

std::vector<std::string> TArgs::All(const std::string& name) const {
  std::vector<std::string> values;
  auto range = FValues.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    values.push_back(it->second);
  return values;
}

const std::vector<std::string>& TArgs::Positional(std::size_t count) const {
  if (FPositional.size() > count) Fail("unexpected argument " + FPositional[count]);
  // Names the first argument that is missing. The command must describe at least count arguments,
  // or at() throws std::out_of_range instead of EUsage.
  if (FPositional.size() < count) Fail("missing " + FCommand.Arguments.at(FPositional.size()).Name);
  return FPositional;
}

const std::vector<std::string>& TArgs::PositionalUpTo(std::size_t count) const {
  if (FPositional.size() > count) Fail("unexpected argument " + FPositional[count]);
  return FPositional;
}

long TArgs::GetInt(const std::string& name, long fallback, long min, long max,
                   const std::string& what) const {
  if (!Has(name)) return fallback;
  const std::string text = Get(name);
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer catches "12x"; empty text needs its own test, since strtol reads it as 0 and
  // stops at the terminator. The fallback above is returned without a range check.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max)
    Fail(name + " " + text + " is not " + what + "; use a whole number from " +
         std::to_string(min) + " to " + std::to_string(max));
  return value;
}

void TArgs::GetSize(const std::string& name, int& width, int& height) const {
  const std::string text = Require(name);
  // The last %c is there to fail: "640x480" fills three fields and passes, "640x480p" fills four
  // and is refused.
  char x = 0, rest = 0;
  int w = 0, h = 0;
  const bool parsed =
      std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X');
  if (!parsed || w < 1 || h < 1 || w > od::MaxPictureSide || h > od::MaxPictureSide)
    Fail(name + " " + text + " is not a size; use WxH, each side 1 to " +
         std::to_string(od::MaxPictureSide));
  // The product is taken in 64 bits so that it cannot overflow int before the comparison.
  if (int64_t{w} * h > od::MaxPicturePixels)
    Fail(name + " " + text + " is too large; a picture has at most " +
         std::to_string(od::MaxPicturePixels) + " pixels");
  // The caller's variables change only once every test has passed.
  width = w;
  height = h;
}

std::string TArgs::RequirePictureOutput() const {
  const std::string out = Require("-o");
  if (!od::IsPictureFileName(out))
    Fail("-o " + out + ": the picture is written as .png or .ppm; name it so");
  return out;
}

// Made by a function rather than kept as a global, so that command tables in other sources can
// call it during static initialisation, whatever the order.
TOption QuietOption() {
  return {"-q", "", "Prints nothing when it works (warnings and errors still show)."};
}

TOption PictureOutputOption() {
  return {"-o", "OUT.png|.ppm", "The picture to write, PNG or binary PPM by its name."};
}

bool ParseColor(const std::string& text, uint32_t& color) {
  if (text.size() != 7 || text[0] != '#') return false;
  // strtoul alone would let a sign or spaces through. The cast matters because isxdigit is
  // undefined for negative values other than EOF.
  if (!std::all_of(text.begin() + 1, text.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  const unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
  // Red and blue change places: "#102030" is read as 0x102030 and becomes 0x00302010. ColorText
  // undoes this.
  color = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
  return true;
}

std::string ColorText(uint32_t color) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                (color >> 16) & 0xFF);
  return buf;
}

std::string SizeText(std::size_t bytes) {
  char buf[32];
  // Kilobytes are rounded to the nearest whole: 1500 bytes give "1 KB" and 1536 give "2 KB".
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%zu bytes", bytes);
  else if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%zu KB", (bytes + 512) / 1024);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

namespace {
bool WarningsSilent = false; // odpack runs on one thread
} // namespace

void Warn(const std::string& text) {
  if (!WarningsSilent) std::fprintf(stderr, "odpack: warning: %s\n", text.c_str());
}

// Remembers the earlier state, so that when these objects nest, the inner one's end does not
// switch warnings back on for the outer.
TSilentWarnings::TSilentWarnings() : FWasSilent(WarningsSilent) {
  WarningsSilent = true;
}

TSilentWarnings::~TSilentWarnings() {
  WarningsSilent = FWasSilent;
}

std::string ReadInput(const std::string& name) {
  try {
    return od::ReadWholeFile(name);
  } catch (const od::Exception& e) {
    throw FileFailure(name, e.what());
  }
}

void RefuseInputsAsOutput(const std::string& out, const std::vector<TInput>& inputs,
                          const std::string& remedy) {
  for (const TInput& input : inputs)
    if (od::SameFile(out, input.Name))
      throw FileFailure(out, "the output is the same file as " + input.What + " " + input.Name +
                                 "; " + remedy);
}

void WriteOutput(const std::string& name, const std::string& bytes, bool program) {
  try {
    od::WriteOutputFile(name, bytes, program);
  } catch (const od::Exception& e) {
    // The message is passed on without the file's name in front, because it names the file
    // already.
    throw EFailure(e.what());
  }
}

std::size_t WritePicture(const std::string& name, const od::TBitmap& picture) {
  // Encoding comes first, so a picture that cannot be encoded leaves an existing file untouched.
  const std::string bytes = od::EncodePicture(name, picture);
  WriteOutput(name, bytes);
  return bytes.size();
}

void Wrote(const TArgs& args, const std::string& name, std::size_t size,
           const std::string& details) {
  if (args.Quiet()) return;
  std::printf("wrote %s (%s%s%s)\n", name.c_str(), SizeText(size).c_str(),
              details.empty() ? "" : ", ", details.c_str());
}

} // namespace odpack
