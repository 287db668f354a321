// Writing a video file with FFmpeg's libraries: frames of pixel words and interleaved 16-bit
// stereo audio in, H.264 + AAC in MP4, VP9 + Opus in WebM, or an animated GIF out. The
// frames are converted and encoded on a thread of the encoder's own, behind a small queue.
#pragma once

#include "uPixels.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace od {

enum class TVideoKind { Mp4, WebM, Gif };

// The kind a file name asks for by its extension (.mp4, .webm, .gif, any case); false for
// any other name.
bool VideoKindOf(const std::string& fileName, TVideoKind& kind);

struct TVideoOptions {
  TVideoKind Kind = TVideoKind::Mp4;
  int Width = 0, Height = 0; // even for MP4 and WebM
  int Fps = 60;
  int Crf = -1; // the encoder's quality, -1 for its default; 0 in MP4 is lossless H.264 of RGB
  bool Audio = false; // GIF has none
};

class TVideoEncoder {
public:
  // Opens fileName (written by name; the format comes from options, not the name). Throws
  // Exception with FFmpeg's words when an encoder or the file cannot be opened.
  TVideoEncoder(const std::string& fileName, const TVideoOptions& options);
  ~TVideoEncoder(); // without Finish, the file is left incomplete: the caller removes it
  TVideoEncoder(const TVideoEncoder&) = delete;
  TVideoEncoder& operator=(const TVideoEncoder&) = delete;

  // The rate the audio is taken at (samples per second, per channel).
  int SampleRate() const;
  // The whole audio track, interleaved left and right, before the first frame.
  void SetAudio(std::vector<int16_t> samples);
  // Copies the frame (options' size) into the queue; waits while the queue is full. An
  // error of the encoding thread is thrown here.
  void AddFrame(const TPixelView& frame);
  // Encodes what is queued, the audio that is left, and closes the file.
  void Finish();

private:
  struct TState;
  std::unique_ptr<TState> F;
};

} // namespace od
