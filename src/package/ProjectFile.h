// The project file reader: TBinaryReader reads one binary file exactly; TProjectFileReader reads a
// whole project file in one pass and hands its parts to the project.
#pragma once

#include "Bitmap.h"
#include "EffectRecords.h"
#include "Files.h"
#include "JPEGImage.h"
#include "MaskCode.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace od {

inline constexpr char ProjectSignature[] = "OD060697";
inline constexpr char IncorrectProjectFile[] = "Incorrect Project File!";

// Reader of one binary file opened by name (for reading and writing, though it never
// writes). Every read delivers all bytes asked for or raises EInOutError.
class TBinaryReader {
public:
  explicit TBinaryReader(const std::string& fileName);
  void ReadBlock(void* buffer, std::size_t count);
  int32_t ReadInteger();
  std::string ReadFixedString(std::size_t count);
  // Sizes the stream to count bytes and fills it from the file.
  void ReadToStream(std::vector<uint8_t>& stream, std::size_t count);
  // Bytes left after the read position: lengths are checked against this before use.
  int64_t Remaining() const;

private:
  std::string FFileName;
  TFile FFile;
};

class TProjectFileReader {
public:
  TDynIntArray MaskCode;
  TJPEGImage ScenePicture;
  TJPEGImage Thumbnail;
  TWeatherParam Weather{};
  std::array<TWaveParam, 4> WaveParams{};
  std::string Title, Credit, ExtraText;

  // Reads a project file; raises "Incorrect Project File!", EInOutError or EJPEGError.
  // The file is closed whatever happens.
  void LoadFromFile(const std::string& fileName);

  void CopyMask(TBitmap& bitmap) const { DecodeMask(MaskCode, bitmap); }
  // A picture refused by the decoder's own rule (its scans) is said by its name
  // ("The scene picture has more than 64 scans and is refused").
  void CopyScene(TBitmap& bitmap) const { CopyPicture(ScenePicture, bitmap, "The scene picture"); }
  void CopyThumbnail(TBitmap& bitmap) const { CopyPicture(Thumbnail, bitmap, "The thumbnail"); }
  void CopyWaveParams(const std::array<TWaveParam*, 4>& params) const;
  void CopyWeather(TWeatherParam& weather) const { weather = Weather; }

private:
  static void CopyPicture(const TJPEGImage& picture, TBitmap& bitmap, const std::string& name);
};

// Writes a project file: the layout TProjectFileReader reads (used by odpack and the tests).
struct TProjectFileContent {
  std::string Title, Credit, ExtraText;
  std::string ThumbnailJPEG, SceneJPEG;
  std::vector<TWaveParam> Waves = std::vector<TWaveParam>(4);
  TDynIntArray MaskCode;
  TWeatherParam Weather{};
  std::string Tail;
};
std::string BuildProjectFile(const TProjectFileContent& content);

} // namespace od
