// odpack xscreensaver: the description of a saver that the screen-saver daemon's settings
// program reads (its name, what it is, its command and its settings as controls).
#pragma once

#include "CommandLine.h"

#include <string>

namespace odpack {

extern const TCommand XScreenSaverCommand;

// Where the daemon's settings program reads the descriptions.
inline constexpr const char* DaemonDescriptionFolder = "/usr/share/xscreensaver/config/";

// The description of a saver named name (its file's name) with the project's title and
// credit, which may be UTF-8 or the engine's Windows-1252.
std::string SaverDescription(const std::string& name, const std::string& title,
                             const std::string& credit);

// The entry of the saver's command in the programs: list of ~/.xscreensaver, music on.
std::string DaemonProgramLine(const std::string& label, const std::string& saverFile);

// The daemon's settings file (~/.xscreensaver) with entryLine at the end of its programs:
// list, the rest of it byte for byte; index is the entry's place in the list (from 0), or -1
// when the list runs saverFile already (the text is then as it was). A file without a list
// gets the daemon's own list first, so that its other programs stay.
std::string WithProgram(const std::string& file, const std::string& entryLine,
                        const std::string& saverFile, int& index);
// The same file without the entries of the list that run saverFile; removed says how many.
std::string WithoutProgram(const std::string& file, const std::string& saverFile, int& removed);

// A file name as a shell word: as it is when no character of it means anything to the shell,
// else in single quotes.
std::string ShellWord(const std::string& word);

// The name as an absolute one, made plain ("a/../b" is "b").
std::string AbsoluteName(const std::string& name);
// The text as UTF-8: as it is when it is UTF-8 already, else read as the engine reads it
// (Windows-1252).
std::string Utf8Text(const std::string& text);
// The text as UTF-8 (Utf8Text) for the content of an XML or HTML element or attribute: & < > "
// escaped, control characters as blanks (line ends kept where asked).
std::string MarkupText(const std::string& text, bool keepLineEnds);

// A saver's title and credit; what is no saver is refused with the reason.
struct TSaverTexts {
  std::string Title, Credit;
};
TSaverTexts ReadSaverTexts(const std::string& saver);

} // namespace odpack
