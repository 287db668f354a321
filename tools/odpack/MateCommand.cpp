/*
 * Turns a saver's file name, title and credit into a desktop entry that MATE's screen saver can
 * list and run. RunMate works out the names first, then either removes the theme file or reads the
 * saver's texts, settles which program path the theme may carry, and has MateTheme build the bytes
 * that it writes. The helpers above MateTheme handle the escaping, since the texts and the command
 * line follow different rules. With --remove nothing is read from the saver's texts.
 */
#include "MateCommand.h"

#include "XScreenSaverCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace odpack {

namespace {

// A text as the value of a desktop entry: one line, backslashes and breaks escaped.
std::string EntryValue(const std::string& text) {
  // Works on the bytes that Utf8Text returns. The cast to unsigned char matters: where char is
  // signed, the bytes of a non-ASCII letter are negative and would pass the test for control
  // characters, turning into spaces.
  std::string value;
  for (const char ch : Utf8Text(text)) {
    if (ch == '\\')
      value += "\\\\";
    else if (ch == '\n')
      value += "\\n";
    else if (static_cast<unsigned char>(ch) < 0x20)
      value += ' ';
    else
      value += ch;
  }
  // Blanks after the equals sign are not part of an entry's value, so a leading space is written
  // as \s; " Lake" becomes "\sLake". This comes last so that the loop doesn't double its
  // backslash.
  if (!value.empty() && value[0] == ' ') value = "\\s" + value.substr(1);
  return value;
}

// A program's name as the first word of an Exec line: as it is when it holds no character
// that the line gives a meaning to, else in double quotes with ", `, $ and \ escaped; then
// as a value, whose own escape doubles each backslash.
std::string ExecWord(const std::string& word) {
  if (word.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return word;
  // Two layers, in this order: quoting for the command line, then escaping for the entry's value.
  // For /opt/a$b the first gives "/opt/a\$b" and the second "/opt/a\\$b", so a backslash in the
  // name ends up as four.
  std::string quoted = "\"";
  for (const char ch : word) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += '"';
  std::string value;
  for (const char ch : quoted)
    value += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return value;
}

// Where MATE's screen saver looks for a user's themes: the applications' screensavers folder
// of $XDG_DATA_HOME (default ~/.local/share).
std::string UserThemeFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset and HOME is tried next. Both results end in a slash
  // because RunMate appends the file name directly.
  if (data && data[0] == '/') return std::string(data) + "/applications/screensavers/";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    throw EFailure("neither XDG_DATA_HOME nor HOME is set to a folder: give -o FILE");
  return std::string(home) + "/.local/share/applications/screensavers/";
}

// MATE's screen saver runs only the programs in these folders.
const char* const MateProgramFolders[] = {"/usr/libexec/xscreensaver/",
                                          "/usr/lib/mate-screensaver/mate-screensaver/"};

int RunMate(const TArgs& a) {
  const std::string saver = a.Positional(1)[0];
  const std::string saverFile = AbsoluteName(saver);
  const std::string name = std::filesystem::path(saverFile).filename().string();
  if (name.empty()) a.Fail("SAVER names a folder: give the saver's file");
  if (saverFile.find_first_of("\n\r") != std::string::npos)
    throw FileFailure(saver, "its name holds a line break, which no theme file carries; rename it");
  // True when the theme goes to the user's own folder; it also decides below whether that folder
  // is created and which hint is printed.
  const bool own = !a.Has("-o");
  const std::string out = own ? UserThemeFolder() + name + ".desktop" : a.Get("-o");
  // MATE knows a theme by its file's name, after the folder's: screensavers-NAME.
  const std::string theme =
      "screensavers-" + std::filesystem::path(out).filename().replace_extension().string();

  // Leaves before the saver's texts are read, as only the theme's name is needed. A theme that is
  // already gone is no error: remove then returns false with ec clear, and the command still
  // returns 0.
  if (a.Has("--remove")) {
    std::error_code ec;
    const bool removed = std::filesystem::remove(out, ec);
    if (ec) throw FileFailure(out, "cannot remove it: " + ec.message());
    if (!a.Quiet())
      std::printf(removed ? "removed %s\n" : "%s is not there; nothing to remove\n", out.c_str());
    return 0;
  }

  const TSaverTexts texts = ReadSaverTexts(saver);
  // A saver elsewhere is named where it must go, and what puts it there is said.
  const std::string runAs = a.Has("--program") ? AbsoluteName(a.Get("--program")) : saverFile;
  const std::string runName = std::filesystem::path(runAs).filename().string();
  // Keeps the trailing slash, to compare equal with the entries of MateProgramFolders; a subfolder
  // of one of them doesn't match. For /opt/lake the folder is "/opt/", so the theme names
  // /usr/libexec/xscreensaver/lake instead.
  const std::string folder = runAs.substr(0, runAs.size() - runName.size());
  const bool runnable = std::any_of(std::begin(MateProgramFolders), std::end(MateProgramFolders),
                                    [&](const char* f) { return folder == f; });
  const std::string program = runnable ? runAs : MateProgramFolders[0] + runName;
  const std::string bytes = MateTheme(name, program, texts.Title, texts.Credit);
  // Only the default folder is created here, as a user without themes may not have it yet; folders
  // that exist already are no error.
  if (own) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(out).parent_path(), ec);
    if (ec)
      throw EFailure("cannot create " + std::filesystem::path(out).parent_path().string() + ": " +
                     ec.message());
  }
  WriteOutput(out, bytes);
  // Stands before the test for -q, so a quiet run reaches it too: the theme just written can't
  // start the saver until the file is in that place.
  if (!runnable)
    Warn("MATE's screen saver runs only the programs in " + std::string(MateProgramFolders[0]) +
         " and " + MateProgramFolders[1] + "; the theme runs " + program +
         ", and as root, install " + "-m 755 " + ShellWord(saverFile) + " " + ShellWord(program) +
         " puts the saver there");
  if (a.Quiet()) return 0;
  Wrote(a, out, bytes.size(), "the MATE screen saver theme " + theme);
  std::printf("%s"
              "MATE's screen-saver preferences (mate-screensaver-preferences) list it as \"%s\";\n"
              "or choose it with\n"
              "  gsettings set org.mate.screensaver themes \"['%s']\"\n"
              "  gsettings set org.mate.screensaver mode single\n",
              own ? ""
                  : "MATE's screen saver reads themes in ~/.local/share/applications/"
                    "screensavers/ and /usr/share/applications/screensavers/.\n",
              Utf8Text(texts.Title.empty() ? name : texts.Title).c_str(), theme.c_str());
  return 0;
}

} // namespace

std::string MateTheme(const std::string& name, const std::string& saverFile,
                      const std::string& title, const std::string& credit) {
  std::string comment = credit.empty() ? "An Ondaris greeting screen saver."
                                       : credit + " (an Ondaris greeting screen saver)";
  // TryExec holds a bare path, not a command line, so it gets the value's doubled backslashes but
  // none of ExecWord's quotes: /opt/my saver stays as it is here and is quoted in Exec.
  std::string tryExec;
  for (const char ch : saverFile)
    tryExec += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  // The host gives its window in XSCREENSAVER_WINDOW, which -root takes.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         EntryValue(title.empty() ? name : title) + "\nComment=" + EntryValue(comment) +
         "\nTryExec=" + tryExec + "\nExec=" + ExecWord(saverFile) +
         " -root\n"
         "StartupNotify=false\n"
         "Terminal=false\n"
         "Categories=Screensaver;\n"
         "OnlyShowIn=MATE;\n";
}

const TCommand MateCommand = {
    "mate",
    "writes the theme file by which MATE's screen saver runs a saver",
    "odpack mate SAVER [-o FILE] [--program FILE] [--remove] [-q]",
    "Writes the theme file (a desktop entry) by which MATE's screen saver lists a saver under\n"
    "its title and runs it in its own window (SAVER -root). Without -o it goes where MATE's\n"
    "screen saver reads a user's themes, ~/.local/share/applications/screensavers/NAME.desktop\n"
    "($XDG_DATA_HOME for ~/.local/share), and the commands that choose it are printed.\n"
    "MATE's screen saver runs only the programs in /usr/libexec/xscreensaver/ and its own\n"
    "folder: for a saver elsewhere the theme names it in /usr/libexec/xscreensaver/, and the\n"
    "command that puts it there is printed. The settings come from the saver's own settings\n"
    "file (./SAVER /c).",
    {{"SAVER", "", "A saver made with odpack bundle."}},
    {{"-o", "FILE",
      "The theme file to write (default: in the user's themes, by the saver's name)."},
     {"--program", "FILE",
      "Where the host will run the saver from, when that is not SAVER (a package's theme)."},
     {"--remove", "", "Removes the theme file instead."},
     QuietOption()},
    RunMate};

} // namespace odpack
