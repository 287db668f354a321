// The one logger of the program: errors that are handled without an error box, and reports
// asked for, go to standard error, or to the file that ONDARIS_LOG names. Any thread may log;
// each call writes whole lines.
#pragma once

#include <string>

namespace od {

// Writes the line (a newline is added).
void Log(const std::string& line);
// Writes the line only the first time this exact line is given, for errors that would repeat
// every frame.
void LogOnce(const std::string& line);

} // namespace od
