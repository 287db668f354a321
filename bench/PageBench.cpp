// The change of a page in the full-screen run: the page file read, its rich text laid out,
// and the page drawn into a layer of the screen's size with the spans the compose uses. One
// page of Western text and one of Chinese (a long paragraph that wraps between ideographs),
// at 1080p and 4K.
#include "Files.h"
#include "PageScript.h"
#include "RichText.h"

#include <benchmark/benchmark.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* WesternPage =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New "
    "Roman;}{\\f1\\fswiss\\fcharset0 "
    "Arial;}}\\viewkind4\\uc1\\pard\\qc\\b\\f0\\fs64 Season\\rquote s Greetings\\b0\\par\n"
    "\\pard\\qc\\i\\f0\\fs32 peace on the water, light on the hills\\i0\\par\n"
    "\\pard\\qc\\f1\\fs28 May the coming year bring you calm mornings, long evenings with friends "
    "and every "
    "wish you keep close to your heart.\\par}";

// Chinese in \uN escapes, as word processors write it: a title and a paragraph of about 300
// ideographs with their punctuation.
std::string ChinesePage() {
  const std::u32string title = U"新年快乐，万事如意";
  const std::u32string sentence =
      U"愿新的一年里，湖水平静，山色明亮，朋友常在身边，每一个心愿都能实现。";
  auto escaped = [](const std::u32string& text) {
    std::string out;
    for (char32_t c : text)
      out += "\\u" +
             std::to_string(c >= 0x8000 ? static_cast<int>(c) - 65536 : static_cast<int>(c)) + "?";
    return out;
  };
  std::string rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 "
                    "SimSun;}}\\uc1\\pard\\qc\\f0\\fs56 " +
                    escaped(title) + "\\par\\pard\\qc\\fs32 ";
  for (int i = 0; i < 9; ++i)
    rtf += escaped(sentence);
  return rtf + "\\par}";
}

void PageChange(benchmark::State& state, const std::string& document, int w, int h) {
  char folder[] = "/tmp/ondaris-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(folder) + "/page.rtf";
  od::WriteWholeFile(file, document);
  od::TSparsePicture layer(w, h, od::PageKeyColor);
  std::vector<od::TColumnSpan> spans;
  std::size_t lines = 0;
  for (auto _ : state) {
    const std::vector<od::TRichTextLine> page = od::LayOutPage(od::ReadWholeFile(file), w, h);
    od::RenderPage(layer, page, od::TColor(0x00FFFFFF));
    od::FindPageSpans(layer, spans);
    lines = page.size();
    benchmark::DoNotOptimize(layer.ScanLine(h / 2));
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["layer_MB"] = static_cast<double>(layer.BytesHeld()) / 1e6;
  unlink(file.c_str());
  rmdir(folder);
}

void BM_PageChange_Western_1080p(benchmark::State& state) {
  PageChange(state, WesternPage, 1920, 1080);
}
void BM_PageChange_Western_2160p(benchmark::State& state) {
  PageChange(state, WesternPage, 3840, 2160);
}
void BM_PageChange_Chinese_1080p(benchmark::State& state) {
  PageChange(state, ChinesePage(), 1920, 1080);
}
void BM_PageChange_Chinese_2160p(benchmark::State& state) {
  PageChange(state, ChinesePage(), 3840, 2160);
}
BENCHMARK(BM_PageChange_Western_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageChange_Western_2160p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageChange_Chinese_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageChange_Chinese_2160p)->Unit(benchmark::kMillisecond);

} // namespace
