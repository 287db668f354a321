#include "XScreenSaverCommand.h"

#include "AppendedPackage.h"
#include "EngineMark.h"
#include "Errors.h"
#include "Files.h"
#include "Fonts.h"
#include "OutputFile.h"
#include "ProjectFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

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

// The text as UTF-8 for the XML file; control characters, which XML cannot carry, become blanks.
std::string XmlText(const std::string& text) {
  return MarkupText(text, true);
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

// The first shell word of a command, unquoted (single and double quotes, backslashes).
std::string FirstShellWord(const std::string& command) {
  std::string word;
  std::size_t i = command.find_first_not_of(" \t");
  for (; i != std::string::npos && i < command.size(); ++i) {
    const char ch = command[i];
    if (ch == ' ' || ch == '\t') break;
    if (ch == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string::npos) return word + command.substr(i + 1);
      word += command.substr(i + 1, close - i - 1);
      i = close;
    } else if (ch == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        word += command[i];
      }
    } else if (ch == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += ch;
    }
  }
  return word;
}

std::string Trimmed(const std::string& text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines of a file, each with its line end when it has one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line;
  return text;
}

// A line without its line end.
std::string Content(const std::string& line) {
  return line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1);
}

// Where the programs: list is in the lines of a settings file of the daemon: its first line
// and its last (the lines between end in a backslash, which continues the value).
struct TProgramsList {
  bool Found = false;
  std::size_t First = 0, Last = 0;
  std::size_t ValueAt = 0; // where the value starts in the first line
};

TProgramsList FindProgramsList(const std::vector<std::string>& lines) {
  TProgramsList list;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string line = Content(lines[k]);
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    if (line[at] == '*') ++at;
    for (const char* name : {"programs", "xscreensaver.programs", "XScreenSaver.programs"}) {
      const std::size_t n = std::strlen(name);
      if (line.compare(at, n, name) != 0) continue;
      const std::size_t colon = line.find_first_not_of(" \t", at + n);
      if (colon == std::string::npos || line[colon] != ':') continue;
      list.Found = true;
      list.First = list.Last = k;
      list.ValueAt = colon + 1;
      while (EndsWith(Content(lines[list.Last]), "\\") && list.Last + 1 < lines.size())
        ++list.Last;
      return list;
    }
    // A resource continued over several lines: its other lines are no resource's start.
    while (EndsWith(Content(lines[k]), "\\") && k + 1 < lines.size())
      ++k;
  }
  return list;
}

// The entry that a line of the list holds, without the line's backslash and "\n".
std::string EntryOfLine(const std::vector<std::string>& lines, const TProgramsList& list,
                        std::size_t k) {
  std::string text = Content(lines[k]);
  if (k == list.First) text = text.substr(list.ValueAt);
  if (EndsWith(text, "\\")) text.pop_back();
  text = Trimmed(text);
  if (EndsWith(text, "\\n")) text = Trimmed(text.substr(0, text.size() - 2));
  return text;
}

// The program that an entry runs: past a leading "-" (not chosen), a visual ("GL:") and a
// quoted label, the first word of its command.
std::string ProgramOfEntry(std::string entry) {
  if (!entry.empty() && entry[0] == '-') entry = Trimmed(entry.substr(1));
  const std::size_t space = entry.find_first_of(" \t");
  const std::string first = entry.substr(0, space);
  if (!first.empty() && first[0] != '"' && first.back() == ':')
    entry = space == std::string::npos ? "" : Trimmed(entry.substr(space));
  if (!entry.empty() && entry[0] == '"') {
    const std::size_t close = entry.find('"', 1);
    entry = close == std::string::npos ? "" : entry.substr(close + 1);
  }
  return FirstShellWord(entry);
}

// The number of entries the list holds, as the daemon counts them for its selected: setting.
int EntryCount(const std::vector<std::string>& lines, const TProgramsList& list) {
  if (!list.Found) return 0;
  std::string value;
  for (std::size_t k = list.First; k <= list.Last; ++k) {
    std::string text = Content(lines[k]);
    if (k == list.First) text = text.substr(list.ValueAt);
    if (k < list.Last && EndsWith(text, "\\")) text.pop_back();
    value += text;
  }
  int count = 0;
  for (std::size_t at = 0; at <= value.size();) {
    std::size_t end = value.find("\\n", at);
    if (end == std::string::npos) end = value.size();
    if (!Trimmed(value.substr(at, end - at)).empty()) ++count;
    at = end + 2;
  }
  return count;
}

// The lines of the list that run the saver.
std::vector<std::size_t> SaverLines(const std::vector<std::string>& lines,
                                    const TProgramsList& list, const std::string& saverFile) {
  std::vector<std::size_t> found;
  if (!list.Found) return found;
  for (std::size_t k = list.First; k <= list.Last; ++k)
    if (ProgramOfEntry(EntryOfLine(lines, list, k)) == saverFile) found.push_back(k);
  return found;
}

// The daemon's own list of programs, from the file its settings come from when a user has
// none: the lines of its programs resource, named as a user's file names it.
std::string DefaultProgramsList() {
  for (const char* file :
       {"/etc/X11/app-defaults/XScreenSaver", "/usr/share/X11/app-defaults/XScreenSaver"}) {
    std::string text;
    try {
      text = od::ReadWholeFile(file);
    } catch (const od::Exception&) {
      continue;
    }
    const std::vector<std::string> lines = Lines(text);
    const TProgramsList list = FindProgramsList(lines);
    if (!list.Found) continue;
    std::vector<std::string> taken(lines.begin() + static_cast<std::ptrdiff_t>(list.First),
                                   lines.begin() + static_cast<std::ptrdiff_t>(list.Last) + 1);
    taken.front() = "programs:" + taken.front().substr(list.ValueAt);
    if (taken.back().empty() || taken.back().back() != '\n') taken.back() += '\n';
    return Joined(taken);
  }
  return "";
}

// A name that the daemon's file cannot carry: a line break ends the entry, and the file reads
// a backslash as the start of an escape ("\\n" is a line break too).
void RefuseUnlistableNames(const std::string& saverFile) {
  if (saverFile.find_first_of("\n\r") != std::string::npos)
    throw FileFailure(saverFile, "its name holds a line break, which no list of programs "
                                 "carries; rename it");
  if (saverFile.find('\\') != std::string::npos)
    throw FileFailure(saverFile, "its name holds a backslash, which the daemon's settings file "
                                 "reads as an escape; rename it");
}

} // namespace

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

std::string Utf8Text(const std::string& text) {
  if (IsUtf8(text)) return text;
  std::string utf8;
  for (char ch : text)
    AppendUtf8(utf8, od::Cp1252ToUnicode(static_cast<uint8_t>(ch)));
  return utf8;
}

std::string MarkupText(const std::string& text, bool keepLineEnds) {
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
      out += static_cast<unsigned char>(ch) < 0x20 && !(keepLineEnds && ch == '\n') ? ' ' : ch;
    }
  }
  return out;
}

TSaverTexts ReadSaverTexts(const std::string& saver) {
  if (!od::FindPackageMarker(saver).Found) {
    if (!od::FileExists(saver)) throw FileFailure(saver, od::InOutErrorMessage(2));
    if (od::HasEngineMark(ReadInput(saver)))
      throw FileFailure(
          saver, "no package found: this is the bare engine; make a saver with odpack bundle");
    throw FileFailure(saver, "no package found: it is no saver");
  }
  TSaverTexts texts;
  if (!ProjectTexts(od::ReadPackageEntry(saver, 0), texts.Title, texts.Credit))
    throw FileFailure(saver, std::string("its project: ") + od::IncorrectProjectFile);
  return texts;
}

std::string WithProgram(const std::string& file, const std::string& entryLine,
                        const std::string& saverFile, int& index) {
  std::vector<std::string> lines = Lines(file);
  TProgramsList list = FindProgramsList(lines);
  if (const auto ours = SaverLines(lines, list, saverFile); !ours.empty()) {
    index = -1;
    return file;
  }
  if (!list.Found) {
    // No list of the user's own: the daemon's list is copied, so that its other programs stay.
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
    std::string defaults = DefaultProgramsList();
    if (defaults.empty()) defaults = "programs:\n";
    for (const std::string& line : Lines(defaults))
      lines.push_back(line);
    list = FindProgramsList(lines);
  }
  index = EntryCount(lines, list);
  std::string entry = entryLine;
  if (EndsWith(entry, "\\")) entry.pop_back(); // the new last line ends the value
  std::string& last = lines[list.Last];
  std::string text = Content(last);
  const std::string value = list.Last == list.First ? text.substr(list.ValueAt) : text;
  if (Trimmed(value).empty() && list.Last > list.First) {
    // The value ends in an empty line: the entry goes before it, continued into it.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(list.Last), entry + "\\\n");
    return Joined(lines);
  }
  if (Trimmed(value).empty())
    text += "\\";
  else
    text += EndsWith(Trimmed(value), "\\n") ? "\\" : " \\n\\";
  last = text + "\n";
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(list.Last) + 1, entry + "\n");
  return Joined(lines);
}

std::string WithoutProgram(const std::string& file, const std::string& saverFile, int& removed) {
  std::vector<std::string> lines = Lines(file);
  TProgramsList list = FindProgramsList(lines);
  const std::vector<std::size_t> ours = SaverLines(lines, list, saverFile);
  removed = static_cast<int>(ours.size());
  for (auto k = ours.rbegin(); k != ours.rend(); ++k) {
    if (*k == list.First) {
      // The entry shares the list's first line: only the value goes.
      const bool continued = EndsWith(Content(lines[*k]), "\\");
      lines[*k] = Content(lines[*k]).substr(0, list.ValueAt) + (continued ? " \\\n" : "\n");
      continue;
    }
    const bool wasLast = *k == list.Last;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*k));
    --list.Last;
    if (wasLast) {
      // The line before ends the value now: its backslash goes.
      std::string before = Content(lines[*k - 1]);
      if (EndsWith(before, "\\")) before.pop_back();
      lines[*k - 1] = before + "\n";
    }
  }
  return Joined(lines);
}

namespace {

std::string HomeFile(const std::string& name) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    throw EFailure("HOME is not set to a folder, so ~/" + name + " cannot be found");
  return std::string(home) + (EndsWith(home, "/") ? "" : "/") + name;
}

// Writes the user's settings file of the daemon again, with its mode as it was.
void RewriteSettings(const std::string& file, const std::string& text) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  WriteOutput(file, text);
  if (!ec && std::filesystem::exists(status))
    std::filesystem::permissions(file, status.permissions(), ec);
}

// Places the description where the settings program reads it, when that folder may be
// written; else says what is needed. Returns whether it is there.
bool PlaceDescription(const TArgs& a, const std::string& folder, const std::string& name,
                      const std::string& description) {
  const std::string placed = folder + (EndsWith(folder, "/") ? "" : "/") + name + ".xml";
  std::string there;
  try {
    there = od::ReadWholeFile(placed);
  } catch (const od::Exception&) {
  }
  if (there == description) {
    if (!a.Quiet()) std::printf("%s is there already\n", placed.c_str());
    return true;
  }
  try {
    od::WriteOutputFile(placed, description);
    Wrote(a, placed, description.size(), "the description of " + name);
    return true;
  } catch (const od::Exception& e) {
    const std::string out = a.Get("-o", name + ".xml");
    WriteOutput(out, description);
    Wrote(a, out, description.size(), "the description of " + name);
    Warn("the settings program reads descriptions in " + folder + " only, where " + name +
         "'s cannot go (" + e.what() + "); as root, cp " + ShellWord(AbsoluteName(out)) + " " +
         ShellWord(placed) + " gives its entry the Speed slider and the Music box");
    return false;
  }
}

// Takes the saver's description away from the settings program's folder when it is the one
// this saver gives.
void RemoveDescription(const TArgs& a, const std::string& folder, const std::string& name,
                       const std::string& description) {
  const std::string placed = folder + (EndsWith(folder, "/") ? "" : "/") + name + ".xml";
  std::string there;
  try {
    there = od::ReadWholeFile(placed);
  } catch (const od::Exception&) {
    return;
  }
  if (there != description) return;
  std::error_code ec;
  std::filesystem::remove(placed, ec);
  if (ec)
    std::printf("%s stays: %s; as root, rm %s takes it away\n", placed.c_str(),
                ec.message().c_str(), ShellWord(placed).c_str());
  else if (!a.Quiet())
    std::printf("removed %s\n", placed.c_str());
}

int RunXScreenSaver(const TArgs& a) {
  const std::string saver = a.Positional(1)[0];
  const std::size_t slash = saver.find_last_of('/');
  const std::string name = slash == std::string::npos ? saver : saver.substr(slash + 1);
  if (name.empty()) a.Fail("SAVER names a folder: give the saver's file");
  if (a.Has("--add") && a.Has("--remove")) a.Fail("--add and --remove exclude each other");
  if (a.Has("--descriptions") && !a.Has("--add") && !a.Has("--remove"))
    a.Fail("--descriptions goes with --add or --remove");
  const std::string saverFile = AbsoluteName(saver);
  const std::string folder = a.Get("--descriptions", DaemonDescriptionFolder);

  if (a.Has("--remove")) {
    RefuseUnlistableNames(saverFile);
    const std::string settings = HomeFile(".xscreensaver");
    std::string text;
    if (od::FileExists(settings)) text = ReadInput(settings);
    int removed = 0;
    const std::string changed = WithoutProgram(text, saverFile, removed);
    if (removed > 0) RewriteSettings(settings, changed);
    if (!a.Quiet())
      std::printf(removed > 0 ? "took %s out of the programs: list of %s\n"
                              : "%s is not in the programs: list of %s; nothing to take out\n",
                  saverFile.c_str(), settings.c_str());
    // Its description goes too, when the saver is still there to say which one is its.
    try {
      const TSaverTexts texts = ReadSaverTexts(saver);
      RemoveDescription(a, folder, name, SaverDescription(name, texts.Title, texts.Credit));
    } catch (const EFailure&) { // no saver there any more: its description cannot be told
    } catch (const od::Exception&) {
    }
    return 0;
  }

  const TSaverTexts texts = ReadSaverTexts(saver);
  const std::string description = SaverDescription(name, texts.Title, texts.Credit);
  const std::string label = texts.Title.empty() ? name : texts.Title;
  if (a.Has("--add")) {
    RefuseUnlistableNames(saverFile);
    const std::string settings = HomeFile(".xscreensaver");
    std::string text;
    const bool existed = od::FileExists(settings);
    if (existed) text = ReadInput(settings);
    int index = -1;
    const std::string changed =
        WithProgram(text, DaemonProgramLine(label, saverFile), saverFile, index);
    if (index >= 0) RewriteSettings(settings, changed);
    PlaceDescription(a, folder, name, description);
    if (a.Quiet()) return 0;
    if (index < 0)
      std::printf("%s is in the programs: list of %s already; nothing changed there\n",
                  saverFile.c_str(), settings.c_str());
    else
      std::printf("%s %s with %s as entry %d of its programs: list; choose it in\n"
                  "xscreensaver-settings, or run it alone with mode: one and selected: %d\n",
                  existed ? "changed" : "made", settings.c_str(), saverFile.c_str(), index, index);
    return 0;
  }

  const std::string out = a.Get("-o", name + ".xml");
  WriteOutput(out, description);
  if (a.Quiet()) return 0;
  Wrote(a, out, description.size(), "the description of " + name);
  std::printf(
      "The daemon's settings program reads it in %s (copy it there as root), and runs the saver\n"
      "from this line in the programs: list of ~/.xscreensaver (odpack xscreensaver --add puts\n"
      "it there):\n%s\n",
      DaemonDescriptionFolder, DaemonProgramLine(label, saverFile).c_str());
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
    shown += ch == '"'                               ? '\''
             : ch == '\\'                            ? '/' // the file's escape
             : static_cast<unsigned char>(ch) < 0x20 ? ' '
                                                     : ch;
  // The settings program knows a box by the switch given when it is checked: with --sound the
  // box shows the music that plays.
  return "  \"" + shown + "\"  " + ShellWord(saverFile) + " -root --sound \\n\\";
}

const TCommand XScreenSaverCommand = {
    "xscreensaver",
    "describes a saver for XScreenSaver; --add puts it in the daemon's programs",
    "odpack xscreensaver SAVER [--add | --remove] [--descriptions DIR] [-o FILE] [-q]",
    "Writes the XML description that the XScreenSaver daemon's settings program reads for a\n"
    "saver: its name, the project's title and credit, the command SAVER -root, a Speed slider\n"
    "(--speed PCT, 10 to 500) and a Music check box (--sound, --no-sound). Prints where the\n"
    "description goes and the line that adds the saver to the daemon's programs.\n"
    "\n"
    "With --add it sets the saver up for the daemon: its line goes at the end of the programs:\n"
    "list of ~/.xscreensaver (the file is made when missing, with the daemon's own list; the\n"
    "rest of the file stays byte for byte; a saver in the list already changes nothing), and\n"
    "its description goes where the settings program reads it, or, where that folder may not\n"
    "be written, to -o with the command that puts it there as root. --remove takes the line\n"
    "out again, and the description when it is the saver's own.",
    {{"SAVER", "", "A saver made with odpack bundle."}},
    {{"--add", "", "Adds the saver to the daemon's programs in ~/.xscreensaver."},
     {"--remove", "", "Takes the saver out of the daemon's programs in ~/.xscreensaver."},
     {"--descriptions", "DIR",
      "Where the settings program reads descriptions (default /usr/share/xscreensaver/config/)."},
     QuietOption(),
     {"-o", "FILE", "The description to write (default: the saver's name with .xml, here)."}},
    RunXScreenSaver};

} // namespace odpack
