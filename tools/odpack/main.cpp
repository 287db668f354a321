// odpack: builds, inspects and renders Ondaris packages.
#include "OdpackArgs.h"
#include "OdpackGreetings.h"
#include "OdpackPackage.h"
#include "OdpackProject.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const char* MainUsage =
    "usage: odpack project|greetings|bundle|info|render|render-page ... (odpack COMMAND for its usage)";

int CmdInfo(const std::vector<std::string>& args) {
  odpack::TArgs a(args, {"--project", "--greetings", "--package"}, {},
                  "usage: odpack info --project F | --greetings F | --package F");
  int given = a.Has("--project") + a.Has("--greetings") + a.Has("--package");
  if (given != 1 || !a.Positional().empty()) a.Fail();
  if (a.Has("--package")) return odpack::InfoPackage(a.Get("--package"));
  if (a.Has("--project")) return odpack::InfoProject(a.Get("--project"));
  if (a.Has("--greetings")) return odpack::InfoGreetings(a.Get("--greetings"));
  a.Fail();
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "%s\n", MainUsage);
    return 2;
  }
  std::string command = args.front();
  args.erase(args.begin());
  try {
    if (command == "bundle") return odpack::CmdBundle(args);
    if (command == "info") return CmdInfo(args);
    if (command == "project") return odpack::CmdProject(args);
    if (command == "render") return odpack::CmdRender(args);
    if (command == "greetings") return odpack::CmdGreetings(args);
    if (command == "render-page") return odpack::CmdRenderPage(args);
    std::fprintf(stderr, "%s\n", MainUsage);
    return 2;
  } catch (const odpack::EUsage& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const odpack::EFileFailure& e) {
    std::fprintf(stderr, "odpack: %s: %s\n", e.File.c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "odpack: %s\n", e.what());
    return 1;
  }
}
