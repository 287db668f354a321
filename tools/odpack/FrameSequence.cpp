/*
 * Writes every FEvery-th frame of a run, either raw to standard output or as numbered PNG files.
 * Raw frames go out on the caller's thread. For PNG, Take copies a picture into a free slot, and
 * encoder threads compress slots in parallel but write the files strictly in frame order, by turns
 * kept in FNextToWrite. FLock guards the slots' states and the counters, and FChanged announces
 * each change of them. Call Check before the first frame, and Finish after the last to learn of an
 * error.
 */
#include "FrameSequence.h"

#include "CommandLine.h"
#include "Files.h"
#include "ImageFiles.h"
#include "OutputFile.h"

#include <algorithm>
#include <bit>
#include <filesystem>

namespace odpack {

TFrameSequence::TFrameSequence(std::string out, TRawFormat raw, long every, long frames,
                               int threads)
    : FOut(std::move(out)), FRaw(raw), FEvery(every), FFrames(frames),
      FDigits(std::max<std::size_t>(6, std::to_string(frames).size())), FNextToWrite(every) {
  if (FRaw != TRawFormat::None) return;
  // A picture waiting for each encoder: the run never waits for a copy to be written while
  // an encoder is idle.
  const int encoders = std::max(threads, 1);
  // Sized before the first thread starts and not resized afterwards, because Take and Encode hold
  // iterators into it while the lock is released.
  FSlots.resize(static_cast<std::size_t>(encoders));
  for (int i = 0; i < encoders; ++i)
    FEncoders.emplace_back([this] { Encode(); });
}

// Stopping does not drop work: an encoder leaves only when no slot is waiting, so frames already
// taken are still handled. An error is not reported from here; that is for Take or Finish.
TFrameSequence::~TFrameSequence() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  for (std::thread& t : FEncoders)
    t.join();
}

std::string TFrameSequence::FrameFile(long frame) const {
  std::string number = std::to_string(frame);
  // Pads to at least six digits so that names sort in frame order: frame 25 becomes
  // frame-000025.png. A run of 1234567 frames uses seven.
  number.insert(0, FDigits - std::min(FDigits, number.size()), '0');
  return FOut + "/frame-" + number + ".png";
}

void TFrameSequence::Check(const std::string& projectFile) const {
  if (FRaw != TRawFormat::None) {
    if (od::StandardOutputIsTerminal())
      throw EFailure("standard output is a terminal; --raw frames are for a pipe into a "
                     "program, or a file (odpack render ... -o - | ...)");
    return;
  }
  const std::string notOurs = od::FolderNotOursReason(FOut);
  if (!notOurs.empty()) throw FileFailure(FOut, notOurs + "; give -o a folder of yours");
  // Tries each name the run will write, since the project could itself lie in the folder under one
  // of them. FEvery must be at least 1, or this loop would not end.
  for (long k = FEvery; k <= FFrames; k += FEvery)
    RefuseInputsAsOutput(FrameFile(k), {{"the project", projectFile}}, "give -o another folder");
  std::error_code ec;
  const auto status = std::filesystem::status(FOut, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw FileFailure(FOut, "it is not a folder; --every writes its frames into a folder");
    return;
  }
  // Makes one level only; a missing parent folder is an error.
  std::filesystem::create_directory(FOut, ec);
  if (ec) throw EFailure("cannot create " + FOut + ": " + ec.message());
}

// Must be called from one thread, with frames counted from 1 and in order. The encoders wait for
// each multiple of FEvery in turn, so a skipped one would hold up all that follow.
void TFrameSequence::Take(long frame, const od::TBitmap& picture) {
  if (frame % FEvery != 0) return;
  if (FRaw != TRawFormat::None) {
    WriteRaw(picture);
    return;
  }
  std::unique_lock<std::mutex> lock(FLock);
  auto free = FSlots.end();
  // Blocks while every slot is full, which bounds the memory used. An error also ends the wait, so
  // a failed run stops at the next frame taken.
  FChanged.wait(lock, [&] {
    free = std::find_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return !s.Full; });
    return FError || free != FSlots.end();
  });
  if (FError) std::rethrow_exception(FError);
  // No encoder reads a slot that is not full: the copy needs no lock.
  lock.unlock();
  free->Picture = picture;
  lock.lock();
  // The number is set before Full and both under the lock, so an encoder that sees the slot full
  // sees its frame too.
  free->Frame = frame;
  free->Full = true;
  FLastTaken = frame;
  lock.unlock();
  FChanged.notify_all();
}

void TFrameSequence::Finish() {
  std::unique_lock<std::mutex> lock(FLock);
  // Turns advance after a failure as well, so this wait ends even when files could not be written.
  FChanged.wait(lock, [&] { return FNextToWrite > FLastTaken; });
  if (FError) std::rethrow_exception(FError);
}

long TFrameSequence::Written() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FWritten;
}

std::size_t TFrameSequence::Bytes() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FBytes;
}

void TFrameSequence::WriteRaw(const od::TBitmap& picture) {
  const std::size_t pixels =
      static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height());
  // Both this branch and the loop below read the whole picture from row 0 on, relying on its rows
  // following each other without gaps.
  if (FRaw == TRawFormat::Bgr0 && std::endian::native == std::endian::little) {
    // The pixel words as they are (the top byte is 0).
    od::WriteStandardOutput(picture.ScanLine(0), pixels * 4);
  } else {
    const std::size_t size = FRaw == TRawFormat::Bgr0 ? 4 : 3;
    FBuffer.resize(pixels * size); // once: every frame has the same size
    unsigned char* at = FBuffer.data();
    const uint32_t* word = picture.ScanLine(0);
    for (std::size_t i = 0; i < pixels; ++i, at += size) {
      // The word 0x00102030 goes out as 10 20 30 in Rgb24 and as 30 20 10 00 in Bgr0.
      const uint32_t p = word[i];
      const auto r = static_cast<unsigned char>(p >> 16), g = static_cast<unsigned char>(p >> 8),
                 b = static_cast<unsigned char>(p);
      if (size == 3) {
        at[0] = r, at[1] = g, at[2] = b;
      } else {
        at[0] = b, at[1] = g, at[2] = r, at[3] = 0;
      }
    }
    od::WriteStandardOutput(FBuffer.data(), FBuffer.size());
  }
  const std::lock_guard<std::mutex> lock(FLock);
  ++FWritten;
  FBytes += pixels * (FRaw == TRawFormat::Rgb24 ? 3 : 4);
}

void TFrameSequence::Encode() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    // The earliest frame waiting: frames come in order, so one that an encoder waits to
    // write after is never left waiting behind it.
    auto slot = FSlots.end();
    FChanged.wait(lock, [&] {
      for (auto s = FSlots.begin(); s != FSlots.end(); ++s)
        if (s->Full && !s->Taken && (slot == FSlots.end() || s->Frame < slot->Frame)) slot = s;
      return FStop || slot != FSlots.end();
    });
    if (slot == FSlots.end()) return; // stopped, nothing waiting
    // Taken keeps other encoders off the slot while Full still keeps Take from refilling it, so
    // the picture can be read without the lock.
    slot->Taken = true;
    const std::string name = FrameFile(slot->Frame);
    lock.unlock();
    std::string bytes;
    std::exception_ptr error;
    try {
      bytes = od::EncodePicture(name, slot->Picture);
    } catch (...) {
      // Kept for later instead of thrown: an exception leaving the thread would end the program,
      // and this frame's turn must still be passed on.
      error = std::current_exception();
    }
    lock.lock();
    FChanged.wait(lock, [&] { return FNextToWrite == slot->Frame; });
    // After the first error later frames are no longer written, but they still take their turns
    // and free their slots.
    if (!FError && !error) {
      // The frames' turns keep the writes one at a time, in order.
      lock.unlock();
      try {
        WriteOutput(name, bytes);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (!error) {
        ++FWritten;
        FBytes += bytes.size();
      }
    }
    if (error && !FError) FError = error;
    // Done on success and failure alike. With FEvery 5 the turns run 5, 10, 15, and the
    // notification wakes the next writer, Take and Finish.
    FNextToWrite += FEvery;
    slot->Full = slot->Taken = false;
    FChanged.notify_all();
  }
}

} // namespace odpack
