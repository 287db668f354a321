// A page document: the rich-text reader with the real fonts' measuring and the page
// width's wrapping, then the lines drawn on a small page layer, plain and sparse alike.
#include "FuzzSupport.h"
#include "PageScript.h"
#include "RichText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string rtf(reinterpret_cast<const char*>(data), size);
  std::vector<od::TRichTextLine> lines;
  if (!odfuzz::Refusable([&] { lines = od::ReadRichText(rtf); })) return 0;
  od::TBitmap layer(120, 90);
  od::RenderPage(layer, lines, od::TColor(0x00FFFFFF));
  od::TSparsePicture sparse(120, 90, od::PageKeyColor);
  od::RenderPage(sparse, lines, od::TColor(0x00FFFFFF));
  odfuzz::Require(sparse.ToBitmap() == layer, "the sparse layer holds the plain layer's pixels");
  return 0;
}
