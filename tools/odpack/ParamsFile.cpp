#include "ParamsFile.h"

#include "CommandLine.h"
#include "Convert.h"
#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace odpack {

namespace {

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// One key of a section: where its value goes and comes from, and what the saver can use
// (empty: any number).
struct TField {
  const char* Name;
  std::function<void(TParams&, int section, int32_t value)> Store;
  std::function<int32_t(const TParams&, int section)> Value;
  std::function<std::string(int32_t value)> Refuse;
};

std::string Flag(int32_t v) {
  return v == 0 || v == 1 ? "" : "must be 0 or 1";
}
std::string NotNegative(int32_t v) {
  return v >= 0 ? "" : "must be 0 or more";
}

template <class M>
TField WaveField(const char* name, M od::TWaveParam::*member,
                 std::function<std::string(int32_t)> refuse = {}) {
  return {name,
          [member](TParams& p, int section, int32_t v) {
            p.Waves[static_cast<std::size_t>(section)].*member = static_cast<M>(v);
          },
          [member](const TParams& p, int section) {
            return static_cast<int32_t>(p.Waves[static_cast<std::size_t>(section)].*member);
          },
          std::move(refuse)};
}

template <class M>
TField WeatherField(const char* name, M od::TWeatherParam::*member,
                    std::function<std::string(int32_t)> refuse = {}) {
  return {name, [member](TParams& p, int, int32_t v) { p.Weather.*member = static_cast<M>(v); },
          [member](const TParams& p, int) { return static_cast<int32_t>(p.Weather.*member); },
          std::move(refuse)};
}

const std::vector<TField>& WaveFields() {
  static const std::vector<TField> fields = {
      WaveField("Amplitude", &od::TWaveParam::Amplitude),
      WaveField("Frequency", &od::TWaveParam::Frequency),
      WaveField("PhaseStep", &od::TWaveParam::PhaseStep),
      WaveField("PhaseIncreasing", &od::TWaveParam::PhaseIncreasing, Flag),
      WaveField("ShiftHorizontal", &od::TWaveParam::ShiftHorizontal, Flag),
      WaveField("ShiftVertical", &od::TWaveParam::ShiftVertical, Flag),
      WaveField("Perspective", &od::TWaveParam::Perspective, Flag),
      WaveField("Period", &od::TWaveParam::Period),
      WaveField("Scatter", &od::TWaveParam::Scatter, NotNegative),
      WaveField("Reserved", &od::TWaveParam::Reserved),
  };
  return fields;
}

const std::vector<TField>& WeatherFields() {
  static const std::vector<TField> fields = {
      WeatherField("Kind", &od::TWeatherParam::Kind,
                   [](int32_t v) {
                     return v >= 0 && v <= 2 ? ""
                                             : "is no weather; use 0 (none), 1 (snow) or 2 (rain)";
                   }),
      WeatherField("Count", &od::TWeatherParam::Count,
                   [](int32_t v) {
                     return v > 1000 ? "is more than the saver draws: the count is limited to 1000"
                                     : NotNegative(v);
                   }),
      WeatherField("SpeedIndex", &od::TWeatherParam::SpeedIndex,
                   [](int32_t v) {
                     return v >= 0 && v <= 20 ? ""
                                              : "is outside 0..20, the steps of the speed table";
                   }),
      WeatherField("Angle", &od::TWeatherParam::Angle),
      WeatherField("DropLength", &od::TWeatherParam::DropLength),
      WeatherField("Reserved", &od::TWeatherParam::Reserved),
  };
  return fields;
}

// Whether a text is a number with a fraction or an exponent ("3.5", "-.5", "2e1"): a number,
// but not the whole number that every key takes.
bool IsDecimalFraction(const std::string& text) {
  if (text.find_first_of(".eE") == std::string::npos) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  return end != begin && *end == '\0' && std::isfinite(value) &&
         text.find_first_of("xXnN") == std::string::npos; // not hexadecimal, "inf" or "nan"
}

// The section of a name: 0..3 for Wave0..Wave3, 4 for Weather, nothing for others.
std::optional<int> SectionOf(const std::string& name) {
  const std::string upper = od::UpperCase(name);
  for (int i = 0; i < 4; ++i)
    if (upper == "WAVE" + std::to_string(i)) return i;
  if (upper == "WEATHER") return 4;
  return std::nullopt;
}

// A message about the file as it is shown: a NUL or another control byte of a line, which
// would cut the message short or act on the terminal, written as \xNN.
std::string Shown(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F)
      shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    else
      shown += ch;
  }
  return shown;
}

} // namespace

TParams ReadParams(const std::string& fileName, const TParams& base) {
  std::string text = ReadInput(fileName);
  // A byte-order mark, as some editors write at the start of a UTF-8 file, is no text.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  TParams params = base;
  const auto warn = [](const std::string& message) { Warn(Shown(message)); };
  const auto failure = [](const std::string& message) { return EFailure(Shown(message)); };
  // -1: before any section; -2: in a section whose keys are not used (already warned).
  int section = -1;
  std::string sectionName;
  std::map<std::string, int> seen; // "SECTION/KEY" -> the line that gave it
  std::size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    const std::string where = fileName + " line " + std::to_string(lineNumber) + ": ";
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // A bracket that is never closed still starts a section, named by the rest of the line.
      const std::size_t close = line.find(']');
      sectionName = Trim(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1));
      if (close == std::string::npos)
        warn(where + line + " has no closing ]; it is read as [" + sectionName + "]");
      const auto known = SectionOf(sectionName);
      section = known ? *known : -2;
      if (!known)
        warn(where + "unknown section [" + sectionName +
             "]; its keys are not used (the sections are Wave0 to Wave3 and Weather)");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      warn(where + line + " is neither a [section] nor a key=value line; it is not used");
      continue;
    }
    if (section == -2) continue;
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (section == -1) {
      warn(where + line + " comes before any section; it is not used");
      continue;
    }
    const auto& fields = section < 4 ? WaveFields() : WeatherFields();
    const std::string upperKey = od::UpperCase(key);
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const TField& f) { return od::UpperCase(f.Name) == upperKey; });
    if (field == fields.end()) {
      warn(where + "unknown key " + key + " in [" + sectionName + "]; it is not used");
      continue;
    }
    const std::string id = std::to_string(section) + "/" + upperKey;
    if (seen.count(id)) {
      warn(where + key + " is given again in [" + sectionName + "]; the value of line " +
           std::to_string(seen[id]) + " is used");
      continue;
    }
    seen[id] = lineNumber;
    // A value in a pair of quotes is read without them, as INI files are.
    std::string number = value;
    if (number.size() >= 2 && (number[0] == '"' || number[0] == '\'') && number.back() == number[0])
      number = number.substr(1, number.size() - 2);
    const std::optional<int32_t> v = od::TryStrToInt(number);
    if (!v)
      throw failure(where + key + "=" + value +
                    (IsDecimalFraction(number) ? " is not a whole number" : " is not a number"));
    if (field->Refuse) {
      const std::string refusal = field->Refuse(*v);
      if (!refusal.empty()) throw failure(where + key + "=" + value + " " + refusal);
    }
    field->Store(params, section, *v);
  }
  return params;
}

namespace {

// One kind of water as it shows on a 1920x1080 screen: the amplitude and the scatter are
// screen pixels there, brought to the scene's size when a project is made (the saver scales
// them back with the screen). The phase step moves the water even at the slowest speed (10 %
// of a step of 6 degrees still rounds to 1).
struct TWaveKind {
  const char* Name;
  int ScreenAmplitude;
  int32_t Frequency;
  int32_t PhaseStep;
  bool Sideways;
  int ScreenScatter;
};

constexpr TWaveKind WaveKinds[] = {
    {"calm", 3, 40, 6, false, 0},
    {"gentle", 6, 60, 7, true, 0},
    {"lively", 10, 80, 10, true, 3},
    {"stormy", 16, 110, 15, true, 8},
};

} // namespace

const std::vector<std::string>& WavePresetNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TWaveKind& k : WaveKinds)
      n.emplace_back(k.Name);
    return n;
  }();
  return names;
}

bool WavePreset(const std::string& name, int sceneWidth, int sceneHeight, od::TWaveParam& wave) {
  for (const TWaveKind& k : WaveKinds) {
    if (name != k.Name) continue;
    wave = od::TWaveParam{};
    wave.Amplitude = static_cast<int32_t>(
        std::max<int64_t>(1, od::Round(k.ScreenAmplitude * sceneWidth / 1920.0)));
    wave.Frequency = k.Frequency;
    wave.PhaseStep = k.PhaseStep;
    wave.PhaseIncreasing = 1;
    wave.ShiftHorizontal = k.Sideways ? 1 : 0;
    wave.ShiftVertical = 1;
    wave.Perspective = 1;
    wave.Period = 360;
    wave.Scatter = static_cast<int32_t>(od::Round(k.ScreenScatter * sceneHeight / 1080.0));
    return true;
  }
  return false;
}

bool MovesWater(const od::TWaveParam& w) {
  return w.Amplitude != 0 && w.Period != 0 && w.PhaseStep != 0 &&
         (w.ShiftHorizontal != 0 || w.ShiftVertical != 0);
}

std::string ParamsKeys(const TParams& params) {
  std::string text;
  for (int section = 0; section <= 4; ++section) {
    text += section < 4 ? "[Wave" + std::to_string(section) + "]\n" : std::string("[Weather]\n");
    for (const TField& field : section < 4 ? WaveFields() : WeatherFields()) {
      const int32_t value = field.Value(params, section);
      if (std::string(field.Name) == "Reserved" && value == 0)
        continue; // only where a file had one
      text += std::string(field.Name) + "=" + std::to_string(value) + "\n";
    }
  }
  return text;
}

} // namespace odpack
