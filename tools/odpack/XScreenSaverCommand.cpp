#include "XScreenSaverCommand.h"

#include "AppendedPackage.h"
#include "EngineMark.h"
#include "Errors.h"
#include "Files.h"
#include "Fonts.h"
#include "ProjectFile.h"

#include <cstdio>
#include <filesystem>

namespace odpack {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong two-byte forms, nothing past U+10FFFF).
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if ((c & 0xF0) == 0xE0)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else if (c >= 0x80)
      return false;
    if (i + extra >= text.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text as UTF-8: as it is when it is UTF-8 already, else read as the engine reads it
// (Windows-1252).
std::string Utf8Text(const std::string& text) {
  if (IsUtf8(text)) return text;
  std::string utf8;
  for (char ch : text)
    AppendUtf8(utf8, od::Cp1252ToUnicode(static_cast<uint8_t>(ch)));
  return utf8;
}

// The text as UTF-8 for the XML file; control characters, which XML cannot carry, become blanks.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char ch : Utf8Text(text)) {
    switch (ch) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += static_cast<unsigned char>(ch) < 0x20 && ch != '\n' ? ' ' : ch;
    }
  }
  return out;
}

// The first two texts of a project file: the title and the credit.
bool ProjectTexts(const std::string& project, std::string& title, std::string& credit) {
  std::size_t at = 8;
  if (project.compare(0, at, od::ProjectSignature) != 0) return false;
  for (std::string* text : {&title, &credit}) {
    if (project.size() < at + 4) return false;
    const int32_t n =
        od::LittleEndian32(reinterpret_cast<const unsigned char*>(project.data() + at));
    at += 4;
    if (n < 0 || project.size() - at < static_cast<std::size_t>(n)) return false;
    *text = project.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// A file name as a shell word.
std::string ShellWord(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,") ==
          std::string::npos)
    return word;
  std::string quoted = "'";
  for (char ch : word)
    quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

std::string AbsoluteName(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  return ec ? name : absolute.lexically_normal().string();
}

int RunXScreenSaver(const TArgs& a) {
  const std::string saver = a.Positional(1)[0];
  const std::size_t slash = saver.find_last_of('/');
  const std::string name = slash == std::string::npos ? saver : saver.substr(slash + 1);
  if (name.empty()) a.Fail("SAVER names a folder: give the saver's file");

  if (!od::FindPackageMarker(saver).Found) {
    if (!od::FileExists(saver)) throw FileFailure(saver, od::InOutErrorMessage(2));
    if (od::HasEngineMark(ReadInput(saver)))
      throw FileFailure(
          saver, "no package found: this is the bare engine; make a saver with odpack bundle");
    throw FileFailure(saver, "no package found: it is no saver");
  }
  std::string title, credit;
  if (!ProjectTexts(od::ReadPackageEntry(saver, 0), title, credit))
    throw FileFailure(saver, std::string("its project: ") + od::IncorrectProjectFile);

  const std::string out = a.Get("-o", name + ".xml");
  const std::string description = SaverDescription(name, title, credit);
  WriteOutput(out, description);
  if (a.Quiet()) return 0;
  const std::string label = title.empty() ? name : title;
  Wrote(a, out, description.size(), "the description of " + name);
  std::printf(
      "The daemon's settings program reads it in %s (copy it there as root), and runs the saver\n"
      "from this line in the programs: list of ~/.xscreensaver:\n%s\n",
      DaemonDescriptionFolder, DaemonProgramLine(label, AbsoluteName(saver)).c_str());
  return 0;
}

} // namespace

std::string SaverDescription(const std::string& name, const std::string& title,
                             const std::string& credit) {
  const std::string label = XmlText(title.empty() ? name : title);
  std::string about = XmlText(title);
  if (!credit.empty()) about += (about.empty() ? "" : "\n\n") + XmlText(credit);
  if (about.empty()) about = XmlText(name);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "\n"
         "<screensaver name=\"" +
         XmlText(name) + "\" _label=\"" + label +
         "\">\n"
         "\n"
         "  <command arg=\"-root\"/>\n"
         "\n"
         "  <number id=\"speed\" type=\"slider\" arg=\"--speed %\"\n"
         "          _label=\"Speed\" _low-label=\"Slow\" _high-label=\"Fast\"\n"
         "          low=\"10\" high=\"500\" default=\"100\"/>\n"
         "\n"
         "  <boolean id=\"sound\" _label=\"Music\" arg-set=\"--sound\" arg-unset=\"--no-sound\"/>\n"
         "\n"
         "  <_description>\n" +
         about +
         "\n"
         "\n"
         "An Ondaris greeting screen saver.\n"
         "  </_description>\n"
         "</screensaver>\n";
}

std::string DaemonProgramLine(const std::string& label, const std::string& saverFile) {
  std::string shown;
  for (char ch : Utf8Text(label))
    shown += ch == '"' ? '\'' : static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
  // The settings program knows a box by the switch given when it is checked: with --sound the
  // box shows the music that plays.
  return "  \"" + shown + "\"  " + ShellWord(saverFile) + " -root --sound \\n\\";
}

const TCommand XScreenSaverCommand = {
    "xscreensaver",
    "writes the description of a saver for the screen-saver daemon's settings program",
    "odpack xscreensaver SAVER [-q] [-o FILE]",
    "Writes the XML description that the XScreenSaver daemon's settings program reads for a\n"
    "saver: its name, the project's title and credit, the command SAVER -root, a Speed slider\n"
    "(--speed PCT, 10 to 500) and a Music check box (--sound, --no-sound). Prints where the\n"
    "description goes and the line that adds the saver to the daemon's programs.",
    {{"SAVER", "", "A saver made with odpack bundle."}},
    {QuietOption(),
     {"-o", "FILE", "The description to write (default: the saver's name with .xml, here)."}},
    RunXScreenSaver};

} // namespace odpack
