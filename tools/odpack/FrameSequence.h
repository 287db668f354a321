// The frames of odpack render's sequences: every Nth frame of a run into a folder, one
// picture a frame, or raw to standard output for a program that reads raw video.
#pragma once

#include "Bitmap.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace odpack {

// Raw frames: our pixel words as they lie in memory (blue, green, red, 0: four bytes a
// pixel) or three bytes of red, green and blue; rows top down, nothing between frames. The
// names are the pixel formats' names in the encoders that read them.
enum class TRawFormat { None, Bgr0, Rgb24 };

// Frames every, 2 * every... up to frames, as the run gives them. Pictures into a folder
// are encoded on threads of their own while the run goes on, and written one after the
// other in the order of the frames, each as every output is (beside its name, then
// renamed): after a failure no later frame is written, so the frames written are those
// before it.
class TFrameSequence {
public:
  // out: the folder, or "-" for raw frames; threads: the pictures' encoders.
  TFrameSequence(std::string out, TRawFormat raw, long every, long frames, int threads);
  // Waits for the encoders; what they have not written by then is lost.
  ~TFrameSequence();
  TFrameSequence(const TFrameSequence&) = delete;
  TFrameSequence& operator=(const TFrameSequence&) = delete;

  // DIR/frame-000040.png: at least six digits, more where the frames need more, so that the
  // names sort in the order of the frames.
  std::string FrameFile(long frame) const;
  // Before any frame is run: the folder ours and there (made when missing) and no frame's
  // name the project's; or standard output no terminal.
  void Check(const std::string& projectFile) const;
  // Frame number frame of the run: written when it is one of the sequence's. Raises the
  // failure of a frame written before it, if any.
  void Take(long frame, const od::TBitmap& picture);
  // Waits until every frame taken is written, then raises the first failure, if any.
  void Finish();
  long Written() const;
  std::size_t Bytes() const;

private:
  struct TSlot {
    od::TBitmap Picture;
    long Frame = 0;
    bool Full = false;  // holds a frame to write
    bool Taken = false; // an encoder works on it
  };
  void WriteRaw(const od::TBitmap& picture);
  void Encode(); // an encoder's loop

  std::string FOut;
  TRawFormat FRaw;
  long FEvery, FFrames;
  std::size_t FDigits;
  std::vector<unsigned char> FBuffer; // a frame in the raw layout, where it is not ours

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TSlot> FSlots;
  long FNextToWrite;      // the frame whose turn it is to be written
  long FLastTaken = 0;    // the last frame given to the encoders
  long FWritten = 0;      // frames written
  std::size_t FBytes = 0; // and their bytes
  std::exception_ptr FError;
  bool FStop = false;
  std::vector<std::thread> FEncoders;
};

} // namespace odpack
