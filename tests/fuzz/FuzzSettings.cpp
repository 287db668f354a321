// The settings file beside the program: "Speed" and "Sound" read from whatever is there;
// settings written into it are the settings read back.
#include "FuzzSupport.h"
#include "Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string file = odfuzz::WriteInput("Saver.ini", data, size);
  const od::TSettings read = od::ReadSettings(file);
  const od::TSettings changed{read.Speed == 55 ? 480 : 55, !read.Sound};
  if (!odfuzz::Refusable([&] { od::WriteSettings(file, changed); })) return 0;
  const od::TSettings back = od::ReadSettings(file);
  odfuzz::Require(back.Speed == changed.Speed, "the speed written is the speed read");
  odfuzz::Require(back.Sound == changed.Sound, "the sound switch written is the one read");
  return 0;
}
