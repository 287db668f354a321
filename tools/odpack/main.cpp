// odpack: builds, inspects and renders Ondaris packages.
#include "BundleCommand.h"
#include "CommandLine.h"
#include "GreetingsCommand.h"
#include "InputChecks.h"
#include "MateCommand.h"
#include "ProjectCommand.h"
#include "SaverParts.h"
#include "Version.h"
#include "VideoCommand.h"
#include "WebCommand.h"
#include "XScreenSaverCommand.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace odpack {
namespace {

const char* MainUsage =
    "usage: odpack COMMAND [OPTIONS]   (odpack COMMAND --help for a command's options)";

// Shows one file in the form its source asks for. The result of the Info function chosen here
// becomes the program's exit code through Main.
int RunInfo(const TArgs& a) {
  const std::vector<std::string>& files = a.PositionalUpTo(1);
  // Each Has adds 1 when its option is present, so given counts the sources named. A SAVER
  // together with --package makes 2 and no argument at all makes 0; both are refused.
  const int given = static_cast<int>(files.size()) + a.Has("--project") + a.Has("--greetings") +
                    a.Has("--package");
  if (given != 1) a.Fail("give a SAVER, or one of --project, --greetings and --package");
  if (!files.empty()) {
    // A file given as it is: a project or greetings file is told as such, anything else as a saver.
    const std::string kind = KindOfFile(files[0]);
    if (kind == "a project file") return InfoProject(files[0]);
    if (kind == "a greetings file") return InfoGreetings(files[0]);
    return InfoSaver(files[0]);
  }
  if (a.Has("--package")) return InfoPackage(a.Get("--package"));
  if (a.Has("--project")) return InfoProject(a.Get("--project"));
  // With given at 1 and the other sources ruled out above, --greetings must be the one present.
  return InfoGreetings(a.Get("--greetings"));
}

// The option names in this table must stay the same as the strings RunInfo asks for.
const TCommand InfoCommand = {
    "info",
    "prints what a project file, a greeting pages file or a saver holds",
    "odpack info SAVER | --project F | --greetings F | --package F",
    "Prints what the saver reads from a file, one key: value line each. A saver given as it is\n"
    "is told in words: its texts, its water and weather, its pages with their first lines and\n"
    "how long its tune plays.",
    {{"SAVER", "",
      "A saver: its title, credit, waves, weather, pages and tune in words (a project or greetings "
      "file given so is shown as with --project or --greetings)."}},
    {{"--project", "F", "A project file: its texts, picture sizes, wave sources and weather."},
     {"--greetings", "F",
      "A greeting pages file: its pages, how they end, and each page's colour, seconds and "
      "document size."},
     {"--package", "F", "A saver: the entries of its package with their sizes."}},
    RunInfo};

// The order here is the order of the help listing. The list holds addresses only, so building it
// on the first call doesn't depend on the commands being initialized already.
const std::vector<const TCommand*>& Commands() {
  static const std::vector<const TCommand*> commands = {
      &ProjectCommand, &GreetingsCommand, &BundleCommand,     &InfoCommand,
      &UnpackCommand,  &RenderCommand,    &RenderPageCommand, &XScreenSaverCommand,
      &MateCommand,    &VideoCommand,     &WebCommand};
  return commands;
}

std::string MainHelp() {
  std::string text =
      std::string(MainUsage) +
      "\n\nBuilds, inspects and renders the packages of Ondaris greeting savers.\n\n";
  // Pads the names to a column of 13, so "info" gets 9 blanks. The subtraction is unsigned, so a
  // name must not be longer than 13 characters.
  for (const TCommand* c : Commands())
    text += "  " + c->Name + std::string(13 - c->Name.size(), ' ') + c->Summary + "\n";
  text += "\n  --help, -h   prints this help\n  --version    prints the version\n";
  return text;
}

bool AsksForHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// Returns the exit code: 0 for help and version, 2 for wrong usage, 1 for an error while running,
// else what the command returns.
int Main(std::vector<std::string> args) {
  if (args.empty()) {
    std::fprintf(stderr, "odpack: no command given\n%s\n", MainUsage);
    return 2;
  }
  // Copied, because the erase below shifts the remaining arguments into its place.
  const std::string name = args.front();
  args.erase(args.begin());
  if (AsksForHelp(name)) {
    std::fputs(MainHelp().c_str(), stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("odpack %s\n", od::OndarisVersion);
    return 0;
  }
  auto command = std::find_if(Commands().begin(), Commands().end(),
                              [&](const TCommand* c) { return c->Name == name; });
  if (command == Commands().end()) {
    std::fprintf(stderr, "odpack: unknown command %s\n%s\n", name.c_str(), MainUsage);
    return 2;
  }
  // Looked for before TArgs is made, so help is printed even when the other arguments are wrong or
  // incomplete.
  if (std::any_of(args.begin(), args.end(), AsksForHelp)) {
    std::fputs(CommandHelp(**command).c_str(), stdout);
    return 0;
  }
  try {
    // TArgs is built inside the try so that exceptions from reading the arguments are reported
    // below too.
    return (*command)->Run(TArgs(**command, args));
  } catch (const EUsage& e) {
    // Handlers are tried in order, so this one stands before the general one to give usage errors
    // their own text and code 2.
    std::fprintf(stderr, "odpack %s: %s\nusage: %s\n", e.Command.c_str(), e.what(),
                 e.Usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "odpack: %s\n", SystemText(e).c_str());
    return 1;
  }
}

} // namespace
} // namespace odpack

int main(int argc, char** argv) {
  // Leaves out argv[0], so that the first argument Main sees is the command's name.
  return odpack::Main(std::vector<std::string>(argv + 1, argv + argc));
}
