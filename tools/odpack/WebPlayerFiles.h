// The web player's files, compiled into odpack at build time: the WebAssembly engine (empty
// when the build found no emscripten), the player's script and its page.
#pragma once

#include <cstddef>

namespace odpack {

struct TWebFile {
  const unsigned char* Bytes;
  std::size_t Size;
};

TWebFile WebEngineFile();
TWebFile WebScriptFile();
TWebFile WebPageFile();

} // namespace odpack
