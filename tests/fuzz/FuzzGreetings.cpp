// A greeting pages file as the run uses it: the head and the page documents extracted into
// the page files, the page script built, then the script stepped on a clock of its own
// once through its pages (each page read as rich text, laid out and drawn on a small layer)
// and on to its end or its restart.
#include "FuzzSupport.h"
#include "GreetingPages.h"
#include "PageScript.h"
#include "System.h"

namespace {

uint32_t Now = 0;
uint32_t Clock() {
  return Now;
}

constexpr int Steps = 400;
constexpr uint32_t StepMs = 1500;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string file = odfuzz::WriteInput("greetings.odg", data, size);
  od::SetTickSource(Clock);
  Now = 1000;
  od::TGreetingPages greeting;
  od::TSparsePicture layer(120, 90, od::PageKeyColor);
  od::TPageScript script(greeting, layer);
  if (!odfuzz::Refusable([&] { script.BuildPageScript(file); })) return 0;
  odfuzz::Require(greeting.PageCount >= 0 && greeting.PageCount <= od::MaxPages,
                  "page count within 0..20");
  odfuzz::Require(script.StepCount() >= 1 && script.StepCount() <= od::TPageScript::MaxSteps,
                  "script length");

  script.Start();
  for (int i = 0; i < Steps; ++i) {
    Now += StepMs;
    const int32_t before = script.StepIndex();
    // A page that cannot be read drops the frame in the run; the script goes on.
    odfuzz::Refusable([&] { script.StepPageScript(); });
    odfuzz::Require(script.Level() >= 0 && script.Level() <= 100, "page opacity within 0..100");
    odfuzz::Require(script.StepIndex() >= 1 && script.StepIndex() <= script.StepCount(),
                    "step within the script");
    if (before > 1 && script.StepIndex() == 1) break; // restarted: from here it repeats itself
  }
  od::SetTickSource(nullptr);
  return 0;
}
