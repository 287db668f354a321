/*
 * Reads a project file front to back into the parts of TProjectFileReader, and builds such a file
 * from its content. The layout has no offsets or tags: each part is found only because everything
 * before it was consumed exactly, so the order of reads in LoadFromFile and of appends in
 * BuildProjectFile must stay the same. Lengths and counts pass through CheckedLength before they
 * size a buffer. The Copy methods hand out the parts after a load.
 */
#include "ProjectFile.h"

#include "Errors.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "records are copied byte for byte");

namespace od {

TBinaryReader::TBinaryReader(const std::string& fileName)
    : FFileName(fileName), FFile(fileName, TFile::TMode::ReadWrite) {}

void TBinaryReader::ReadBlock(void* buffer, std::size_t count) {
  // A zero count leaves the file alone; the buffer of an empty vector may then be null.
  if (count > 0) FFile.ReadExact(buffer, count);
}

int32_t TBinaryReader::ReadInteger() {
  unsigned char b[4];
  ReadBlock(b, 4);
  return LittleEndian32(b);
}

std::string TBinaryReader::ReadFixedString(std::size_t count) {
  std::string text(count, '\0');
  ReadBlock(text.data(), count);
  return text;
}

void TBinaryReader::ReadToStream(std::vector<uint8_t>& stream, std::size_t count) {
  stream.resize(count);
  ReadBlock(stream.data(), count);
}

int64_t TBinaryReader::Remaining() const {
  return FFile.Size() - FFile.Position();
}

namespace {

// A length or count read from the file: negative is no valid project; more than the
// file still holds is a short read, reported before anything of that size is allocated.
std::size_t CheckedLength(TBinaryReader& stream, int32_t n, int64_t elementSize) {
  if (n < 0) throw Exception(IncorrectProjectFile);
  // Widened before multiplying: 100,000,000 records of 32 bytes make 3,200,000,000, which would
  // overflow 32 bits.
  if (static_cast<int64_t>(n) * elementSize > stream.Remaining()) throw EInOutError(100);
  return static_cast<std::size_t>(n);
}

std::string ReadText(TBinaryReader& stream) {
  // The length is read before CheckedLength runs, so Remaining counts only the bytes after it.
  std::size_t n = CheckedLength(stream, stream.ReadInteger(), 1);
  std::string text(n, '\0');
  stream.ReadBlock(text.data(), n);
  return text;
}

} // namespace

// Parts are stored as they are read, so a failure midway leaves the earlier ones filled.
void TProjectFileReader::LoadFromFile(const std::string& fileName) {
  std::vector<uint8_t> scratch;
  TBinaryReader stream(fileName); // closes the file when the load ends, however it ends

  if (stream.ReadFixedString(8) != ProjectSignature) throw Exception(IncorrectProjectFile);
  Title = ReadText(stream);
  Credit = ReadText(stream);

  std::size_t n = CheckedLength(stream, stream.ReadInteger(), 1);
  stream.ReadToStream(scratch, n);
  Thumbnail.LoadFromBytes(scratch.data(), scratch.size());
  scratch.clear();

  std::size_t k = CheckedLength(stream, stream.ReadInteger(), sizeof(TWaveParam));
  for (std::size_t i = 0; i < k; ++i) {
    unsigned char record[sizeof(TWaveParam)];
    // Records past the fourth must still be read to reach the mask code: with 6 stored, the last
    // two are read and dropped. With fewer than four, the remaining WaveParams keep their values.
    stream.ReadBlock(record, sizeof record);
    if (i < WaveParams.size())
      std::memcpy(&WaveParams[i], record, sizeof record); // extras are skipped
  }

  std::size_t m = CheckedLength(stream, stream.ReadInteger(), 4);
  MaskCode.resize(m);
  stream.ReadBlock(MaskCode.data(), 4 * m); // little-endian in the file and in memory

  n = CheckedLength(stream, stream.ReadInteger(), 1);
  if (n == 0) throw Exception(IncorrectProjectFile); // a project without a scene shows nothing
  stream.ReadToStream(scratch, n);
  ScenePicture.LoadFromBytes(scratch.data(), scratch.size());
  scratch.clear();

  ExtraText = ReadText(stream);

  // The weather has no length before it, and whatever follows it in the file is left unread.
  unsigned char weather[sizeof(TWeatherParam)];
  stream.ReadBlock(weather, sizeof weather);
  std::memcpy(&Weather, weather, sizeof weather);
}

void TProjectFileReader::CopyWaveParams(const std::array<TWaveParam*, 4>& params) const {
  for (std::size_t i = 0; i < params.size(); ++i)
    std::memcpy(params[i], &WaveParams[i], sizeof(TWaveParam));
}

void TProjectFileReader::CopyPicture(const TJPEGImage& picture, TBitmap& bitmap,
                                     const std::string& name) {
  // The bitmap takes the picture's size first, as Draw then paints it from the top left corner.
  bitmap.SetWidth(picture.Width());
  bitmap.SetHeight(picture.Height());
  try {
    picture.Draw(bitmap, 0, 0);
  } catch (const EJPEGError& e) {
    throw e.Named(name);
  }
}

namespace {

// The counterpart of ReadText: a 32-bit length, then the bytes, so "abc" takes 7 bytes.
void AppendBlock(std::string& out, const std::string& block) {
  AppendLittleEndian32(out, static_cast<int32_t>(block.size()));
  out += block;
}

} // namespace

std::string BuildProjectFile(const TProjectFileContent& c) {
  // The signature goes in without its terminating zero, giving the 8 bytes that the reader
  // compares.
  std::string out = ProjectSignature;
  AppendBlock(out, c.Title);
  AppendBlock(out, c.Credit);
  AppendBlock(out, c.ThumbnailJPEG);
  // The count is written as it is, even when it is not four; the reader copes with either case.
  AppendLittleEndian32(out, static_cast<int32_t>(c.Waves.size()));
  for (const TWaveParam& w : c.Waves)
    out.append(reinterpret_cast<const char*>(&w), sizeof w);
  AppendLittleEndian32(out, static_cast<int32_t>(c.MaskCode.size()));
  for (int32_t v : c.MaskCode)
    AppendLittleEndian32(out, v);
  AppendBlock(out, c.SceneJPEG);
  AppendBlock(out, c.ExtraText);
  out.append(reinterpret_cast<const char*>(&c.Weather), sizeof c.Weather);
  // The tail lands after the weather, where LoadFromFile has already stopped reading.
  out += c.Tail;
  return out;
}

} // namespace od
