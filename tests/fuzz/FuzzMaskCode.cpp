// The water-mask code: little-endian 32-bit numbers (width, height, runs) decoded into the
// mask picture; the picture encoded again decodes to the same levels.
#include "FuzzSupport.h"
#include "MaskCode.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  od::TDynIntArray code(size / 4);
  if (!code.empty()) std::memcpy(code.data(), data, code.size() * 4);
  od::TBitmap mask;
  if (!odfuzz::Refusable([&] { od::DecodeMask(code, mask); })) return 0;

  // Every size the decoder accepts is decoded above; the round trip, a check of the encoder,
  // is kept to masks of up to 2^20 pixels so that the fuzzer's time goes to decoding.
  if (static_cast<int64_t>(mask.Width()) * mask.Height() > (int64_t{1} << 20)) return 0;
  od::TBitmap again;
  od::DecodeMask(od::EncodeMask(mask), again);
  odfuzz::Require(again.Width() == mask.Width() && again.Height() == mask.Height(),
                  "encoded mask keeps its size");
  for (int y = 0; y < mask.Height(); ++y) {
    const uint32_t* a = mask.ScanLine(y);
    const uint32_t* b = again.ScanLine(y);
    for (int x = 0; x < mask.Width(); ++x)
      if (b[x] != od::MaskColor(od::MaskLevel(a[x])))
        odfuzz::Require(false, "encoded mask keeps every level");
  }
  return 0;
}
