// Writing a video file with FFmpeg's libraries: frames of pixel words and interleaved 16-bit
// stereo audio in, H.264 + AAC in MP4, VP9 + Opus in WebM, an animated GIF, or the sound alone
// as AAC in MP4 out. The
// frames are converted on the worker pool and encoded on a thread of the encoder's own,
// behind a queue of a few frames made once.
#pragma once

#include "Pixels.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace od {

// M4a is the sound alone (AAC in MP4), with no picture: no file name asks for it.
enum class TVideoKind { Mp4, WebM, Gif, M4a };

// The kind a file name asks for by its extension (.mp4, .webm, .gif, any case); false for
// any other name.
bool VideoKindOf(const std::string& fileName, TVideoKind& kind);

struct TVideoOptions {
  TVideoKind Kind = TVideoKind::Mp4;
  int Width = 0, Height = 0; // even for MP4 and WebM
  int Fps = 60;
  int Crf = -1; // the encoder's quality, -1 for its default; 0 in MP4 is lossless H.264 of RGB
  bool Audio = false;        // GIF has none; M4a is nothing else
  int AudioBitRate = 160000; // bits per second of the two channels together
};

// Pixel words (0x00RRGGBB) to YUV 4:2:0 in the studio range, the pairs of rows pairFrom to
// pairTo of an even-sided frame: each pair gives two rows of luma and one of each chroma.
void ConvertToYuv420(const TPixelView& from, int pairFrom, int pairTo, uint8_t* const planes[3],
                     const int strides[3]);

class TVideoEncoder {
public:
  // Opens fileName (written by name; the format comes from options, not the name), or, when
  // it is empty, a file kept in memory (TakeFile); messages then name it "the sound track".
  // Throws Exception with FFmpeg's words when an encoder or the file cannot be opened. M4a
  // takes no frames: its width, height and rate are not used.
  TVideoEncoder(const std::string& fileName, const TVideoOptions& options);
  ~TVideoEncoder(); // without Finish, the file is left incomplete: the caller removes it
  TVideoEncoder(const TVideoEncoder&) = delete;
  TVideoEncoder& operator=(const TVideoEncoder&) = delete;

  // The rate the audio is taken at (samples per second, per channel).
  int SampleRate() const;
  // The whole audio track, interleaved left and right, before the first frame.
  void SetAudio(std::vector<int16_t> samples);
  // Puts the frame (options' size) into the queue in the encoder's format, converted in bands
  // on the worker pool (so it is called where the pool's jobs come from, between them); waits
  // while every queued frame is still to be encoded. An error of the encoding thread is
  // thrown here.
  void AddFrame(const TPixelView& frame);
  // Encodes what is queued, the audio that is left (all of it for M4a), and closes the file.
  void Finish();
  // The bytes of a file kept in memory, once finished (empty otherwise).
  std::vector<uint8_t> TakeFile();
  // The frames encoded so far and the bytes of video they came to (from any thread).
  int64_t EncodedFrames() const;
  int64_t EncodedBytes() const;

private:
  struct TState;
  std::unique_ptr<TState> F;
};

} // namespace od
