/*
 * Encodes pictures and an optional sound track into an MP4, WebM or GIF file with FFmpeg. The
 * caller's thread copies each picture into a short queue, and one worker thread takes them out in
 * order, converts them to the encoder's pixel format, encodes them and writes the packets, with
 * the sound kept level with the pictures. A failure on the worker is stored and thrown again on
 * the caller's thread. SetAudio comes before the first AddFrame, and Finish comes last: it empties
 * the queue, flushes the encoders and completes the file.
 */
#include "uVideoEncoder.h"

#include "uErrors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace od {

// Goes by the text after the last dot, in any case of letters. A dot inside a folder name does not
// count: "a.mp4/clip" is refused because a slash follows the dot. On false, kind keeps its old
// value.
bool VideoKindOf(const std::string& fileName, TVideoKind& kind) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return false;
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == "mp4")
    kind = TVideoKind::Mp4;
  else if (ext == "webm")
    kind = TVideoKind::WebM;
  else if (ext == "gif")
    kind = TVideoKind::Gif;
  else
    return false;
  return true;
}

namespace {

constexpr int AudioRate = 48000; // Opus takes no other; AAC is as good at it
// Bounds the memory held by waiting pictures: at 1920x1080 and 4 bytes a pixel, four of them take
// about 33 MB. A full queue makes AddFrame wait.
constexpr std::size_t QueueFrames = 4;

std::string AvText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// FFmpeg reports errors as negative numbers; zero and positive results pass.
void Check(int err, const std::string& what) {
  if (err < 0) throw Exception(what + ": " + AvText(err));
}

// A palette of at most 256 colours for pixels by median cut: the colours of a sample of the
// pixels go into one box, the box whose widest channel spans most is cut at its median along
// that channel until there are 256 boxes, and each box gives the mean of its colours.
std::vector<uint32_t> MedianCutPalette(std::vector<uint32_t> colors) {
  struct TBox {
    std::size_t From, To;
    int Channel = 0, Width = 0; // the widest channel and how far it spans
  };
  const auto channel = [](uint32_t c, int ch) { return static_cast<int>((c >> (ch * 8)) & 0xFF); };
  // Must run again whenever a box's range changes, since the choice of the next cut relies on
  // Width. A box of a single colour, or an empty one, ends with Width 0 and is never cut.
  const auto measure = [&](TBox& b) {
    b.Width = 0;
    for (int ch = 0; ch < 3; ++ch) {
      int lo = 255, hi = 0;
      for (std::size_t i = b.From; i < b.To; ++i) {
        lo = std::min(lo, channel(colors[i], ch));
        hi = std::max(hi, channel(colors[i], ch));
      }
      if (hi - lo > b.Width) {
        b.Width = hi - lo;
        b.Channel = ch;
      }
    }
  };
  std::vector<TBox> boxes{{0, colors.size()}};
  measure(boxes[0]);
  while (boxes.size() < 256) {
    std::size_t cut = boxes.size();
    int cutWidth = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b)
      if (boxes[b].To - boxes[b].From > 1 && boxes[b].Width > cutWidth) {
        cutWidth = boxes[b].Width;
        cut = b;
      }
    if (cut == boxes.size()) break; // every box holds one colour
    TBox& box = boxes[cut];
    const int cutChannel = box.Channel;
    // The box has at least two colours here, so neither half is empty: From 10 and To 15 give 12,
    // hence 10..11 and 12..14. nth_element puts the lower values before the middle without sorting
    // the whole range, which is all the split needs.
    const std::size_t middle = box.From + (box.To - box.From) / 2;
    std::nth_element(
        colors.begin() + static_cast<std::ptrdiff_t>(box.From),
        colors.begin() + static_cast<std::ptrdiff_t>(middle),
        colors.begin() + static_cast<std::ptrdiff_t>(box.To),
        [&](uint32_t a, uint32_t b) { return channel(a, cutChannel) < channel(b, cutChannel); });
    TBox upper{middle, box.To};
    box.To = middle;
    measure(box);
    measure(upper);
    // This may move the vector's storage, so box must not be used after it.
    boxes.push_back(upper);
  }
  std::vector<uint32_t> palette;
  for (const TBox& b : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (std::size_t i = b.From; i < b.To; ++i)
      for (int ch = 0; ch < 3; ++ch)
        sum[ch] += static_cast<uint64_t>(channel(colors[i], ch));
    // Without any colours the single box is empty; dividing by 1 then gives one black entry.
    const uint64_t n = std::max<uint64_t>(b.To - b.From, 1);
    palette.push_back(static_cast<uint32_t>((sum[2] / n) << 16 | (sum[1] / n) << 8 | (sum[0] / n)));
  }
  return palette;
}

} // namespace

// Owns the FFmpeg objects and the worker thread. Pointers start as null and are filled by the
// constructor, so the destructor can release a half-built state when a step there throws. Once the
// worker runs, the encoder objects belong to it until it is joined; Lock covers Queue, Spare,
// Ending and Error in the meantime.
struct TVideoEncoder::TState {
  TVideoOptions Options;
  std::string FileName;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Video = nullptr;
  AVCodecContext* Sound = nullptr;
  AVStream* VideoStream = nullptr;
  AVStream* SoundStream = nullptr;
  SwsContext* Scaler = nullptr;
  AVFrame* Picture = nullptr;
  AVFrame* SoundFrame = nullptr;
  AVPacket* Packet = nullptr;
  bool FileOpen = false;
  int64_t FramesEncoded = 0;
  std::vector<int16_t> Audio; // interleaved stereo
  int64_t AudioDone = 0;      // samples per channel taken so far

  // The queue between AddFrame and the encoding thread.
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::vector<uint32_t>> Queue;
  // Buffers already encoded, kept so that AddFrame need not allocate a new one for each picture.
  std::vector<std::vector<uint32_t>> Spare;
  bool Ending = false;
  std::exception_ptr Error;
  std::thread Worker;

  // The worker is joined before anything is freed, because it may be in the middle of a frame.
  // When Finish was not reached, waiting pictures are dropped and no trailer is written, so the
  // file stays incomplete. After Finish the thread is no longer joinable and only the freeing
  // remains.
  ~TState() {
    if (Worker.joinable()) {
      {
        std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
        Queue.clear();
      }
      Changed.notify_all();
      Worker.join();
    }
    if (FileOpen) avio_closep(&Format->pb);
    sws_freeContext(Scaler);
    av_frame_free(&Picture);
    av_frame_free(&SoundFrame);
    av_packet_free(&Packet);
    avcodec_free_context(&Video);
    avcodec_free_context(&Sound);
    avformat_free_context(Format);
  }

  AVCodecContext* OpenVideo() {
    // Lossless H.264 is made of the pixel words themselves (RGB), so it gives them back exactly.
    const bool lossless = Options.Kind == TVideoKind::Mp4 && Options.Crf == 0;
    const char* name = lossless                           ? "libx264rgb"
                       : Options.Kind == TVideoKind::Mp4  ? "libx264"
                       : Options.Kind == TVideoKind::WebM ? "libvpx-vp9"
                                                          : "gif";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw Exception(std::string("FFmpeg has no ") + name + " encoder");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = Options.Width;
    c->height = Options.Height;
    // One tick is one picture, so a picture's pts is simply its number.
    c->time_base = AVRational{1, Options.Fps};
    c->framerate = AVRational{Options.Fps, 1};
    c->thread_count =
        8; // more adds memory for frames in flight, not speed: the pool draws the frames
    if (Options.Kind == TVideoKind::Gif) {
      c->pix_fmt = AV_PIX_FMT_PAL8;
    } else {
      c->pix_fmt = lossless ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
      c->gop_size = Options.Fps * 2;
      // A negative Crf asks for the default, 20 for MP4 and 32 for WebM. Zero is passed on as it
      // is, and with MP4 it has already chosen the RGB encoder above.
      const int crf = Options.Crf >= 0 ? Options.Crf : (Options.Kind == TVideoKind::Mp4 ? 20 : 32);
      av_opt_set_int(c->priv_data, "crf", crf, 0);
      if (Options.Kind == TVideoKind::Mp4) {
        av_opt_set(c->priv_data, "preset", "superfast", 0);
      } else {
        c->bit_rate = 0; // constant quality
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
        av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
      }
    }
    // Such containers keep the codec's headers once in the file header instead of in the stream.
    // The flag works only if set before the encoder is opened, so Format must exist by now.
    if (Format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(c, codec, nullptr), std::string("cannot open the ") + name + " encoder");
    return c;
  }

  AVCodecContext* OpenSound() {
    const char* name = Options.Kind == TVideoKind::Mp4 ? "aac" : "libopus";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw Exception(std::string("FFmpeg has no ") + name + " encoder");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = AudioRate;
    // Takes the first format the encoder lists; EncodeAudio has to be able to fill it, and treats
    // anything but the two float formats as interleaved 16-bit.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = 160000;
    c->time_base = AVRational{1, AudioRate};
    if (Format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(c, codec, nullptr), std::string("cannot open the ") + name + " encoder");
    return c;
  }

  // Sends frame (null: the end) and writes every packet that comes out.
  void Drain(AVCodecContext* c, AVStream* stream, AVFrame* frame) {
    Check(avcodec_send_frame(c, frame), "cannot encode " + FileName);
    for (;;) {
      const int err = avcodec_receive_packet(c, Packet);
      // EAGAIN means the encoder wants more input before it gives another packet, and EOF that it
      // is fully flushed; both are normal ends of this loop.
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      Check(err, "cannot encode " + FileName);
      // A frame lasts one tick of the frame rate; without it the muxer cuts the last frame.
      if (c == Video && Packet->duration == 0) Packet->duration = 1;
      // avformat_write_header may replace the stream's time base, so times are converted for each
      // packet. At 25 frames a second, pts 3 in a stream of 1/12800 becomes 1536. The duration is
      // converted too, which is why it is set before this, in encoder ticks.
      av_packet_rescale_ts(Packet, c->time_base, stream->time_base);
      Packet->stream_index = stream->index;
      Check(av_interleaved_write_frame(Format, Packet), "cannot write " + FileName);
    }
  }

  // Encodes the audio up to sample `until` (per channel); the end of the track pads its last
  // frame with silence.
  void EncodeAudio(int64_t until) {
    if (!Sound) return;
    const int64_t total = static_cast<int64_t>(Audio.size() / 2);
    until = std::min(until, total);
    const int size = Sound->frame_size > 0 ? Sound->frame_size : 1024;
    while (AudioDone < until) {
      Check(av_frame_make_writable(SoundFrame), "cannot encode " + FileName);
      const int n = static_cast<int>(std::min<int64_t>(size, total - AudioDone));
      const int16_t* in = Audio.data() + AudioDone * 2;
      for (int i = 0; i < size; ++i) {
        const int16_t l = i < n ? in[i * 2] : 0, r = i < n ? in[i * 2 + 1] : 0;
        switch (Sound->sample_fmt) {
        case AV_SAMPLE_FMT_FLTP:
          reinterpret_cast<float*>(SoundFrame->data[0])[i] = l / 32768.0f;
          reinterpret_cast<float*>(SoundFrame->data[1])[i] = r / 32768.0f;
          break;
        case AV_SAMPLE_FMT_FLT:
          reinterpret_cast<float*>(SoundFrame->data[0])[i * 2] = l / 32768.0f;
          reinterpret_cast<float*>(SoundFrame->data[0])[i * 2 + 1] = r / 32768.0f;
          break;
        default: // AV_SAMPLE_FMT_S16
          reinterpret_cast<int16_t*>(SoundFrame->data[0])[i * 2] = l;
          reinterpret_cast<int16_t*>(SoundFrame->data[0])[i * 2 + 1] = r;
          break;
        }
      }
      SoundFrame->pts = AudioDone;
      Drain(Sound, SoundStream, SoundFrame);
      AudioDone += size;
    }
  }

  std::vector<int16_t> Nearest; // of each colour of 5 bits a channel, its palette entry or -1

  // A GIF frame: a palette of the frame's own colours (median cut), each pixel its nearest
  // entry.
  void QuantizeFrame(const std::vector<uint32_t>& pixels) {
    std::vector<uint32_t> sample;
    // Large pictures are thinned out to keep the median cut quick: 1920x1080 has 2073600 pixels,
    // giving a step of 31 and 66891 samples. Below 131072 pixels the step is 1 and all are used.
    const std::size_t stride = std::max<std::size_t>(pixels.size() / 65536, 1);
    for (std::size_t i = 0; i < pixels.size(); i += stride)
      sample.push_back(pixels[i] & 0xFFFFFF);
    const std::vector<uint32_t> palette = MedianCutPalette(std::move(sample));
    auto* entries = reinterpret_cast<uint32_t*>(Picture->data[1]);
    // In PAL8 the second plane holds 256 words of alpha, red, green and blue. All are written,
    // since the buffer may carry an earlier frame's palette; the unused ones become opaque black.
    for (int i = 0; i < 256; ++i)
      entries[i] =
          0xFF000000u |
          (i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0);
    // Each colour cell's nearest entry is found when a pixel first needs it.
    Nearest.assign(32768, -1);
    const auto nearest = [&](int cell) {
      // A cell stands for 8 values in each channel, so its distance is measured from near their
      // middle.
      const int r = ((cell >> 10) & 31) * 8 + 4, g = ((cell >> 5) & 31) * 8 + 4,
                b = (cell & 31) * 8 + 4;
      int best = 0, bestDistance = 1 << 30;
      for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = static_cast<int>((palette[i] >> 16) & 0xFF) - r,
                  dg = static_cast<int>((palette[i] >> 8) & 0xFF) - g,
                  db = static_cast<int>(palette[i] & 0xFF) - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
          bestDistance = distance;
          best = static_cast<int>(i);
        }
      }
      return static_cast<int16_t>(best);
    };
    for (int y = 0; y < Options.Height; ++y) {
      const uint32_t* in = pixels.data() + static_cast<std::size_t>(y) * Options.Width;
      uint8_t* out = Picture->data[0] + static_cast<std::ptrdiff_t>(y) * Picture->linesize[0];
      for (int x = 0; x < Options.Width; ++x) {
        const uint32_t p = in[x];
        // Keeps the top 5 bits of red, green and blue. 0xFF8040 gives 31, 16 and 8, so cell 31 *
        // 1024 + 16 * 32 + 8 = 32264, whose middle is taken as 252, 132, 68.
        const int cell =
            static_cast<int>(((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F));
        int16_t& entry = Nearest[static_cast<std::size_t>(cell)];
        if (entry < 0) entry = nearest(cell);
        out[x] = static_cast<uint8_t>(entry);
      }
    }
  }

  void EncodeFrame(const std::vector<uint32_t>& pixels) {
    // The encoder may still hold a reference to the last picture's buffer; this gives Picture a
    // buffer of its own before it is overwritten.
    Check(av_frame_make_writable(Picture), "cannot encode " + FileName);
    if (Options.Kind == TVideoKind::Gif) {
      QuantizeFrame(pixels);
      Picture->pts = FramesEncoded++;
      Drain(Video, VideoStream, Picture);
      return;
    }
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(pixels.data()), nullptr, nullptr,
                             nullptr};
    const int srcStride[4] = {Options.Width * 4, 0, 0, 0};
    sws_scale(Scaler, src, srcStride, 0, Options.Height, Picture->data, Picture->linesize);
    Picture->pts = FramesEncoded++;
    Drain(Video, VideoStream, Picture);
    // FramesEncoded already counts this picture, so the sound reaches the moment it ends. Feeding
    // both in step keeps the muxer from holding back many packets of one stream while it waits for
    // the other.
    EncodeAudio(FramesEncoded * AudioRate / Options.Fps);
  }

  // Ending alone does not stop the loop: it returns once the queue is empty too, so pictures added
  // before Finish are still encoded. The lock is released while a picture is encoded, which lets
  // AddFrame queue the next ones.
  void Run() {
    try {
      for (;;) {
        std::vector<uint32_t> pixels;
        {
          std::unique_lock<std::mutex> guard(Lock);
          Changed.wait(guard, [&] { return !Queue.empty() || Ending; });
          if (Queue.empty()) return;
          pixels = std::move(Queue.front());
          Queue.pop_front();
        }
        Changed.notify_all();
        EncodeFrame(pixels);
        std::lock_guard<std::mutex> guard(Lock);
        Spare.push_back(std::move(pixels));
      }
    } catch (...) {
      // Kept for the main thread, which throws it at its next frame or at the end.
      std::lock_guard<std::mutex> guard(Lock);
      Error = std::current_exception();
      Queue.clear();
      // Wakes an AddFrame that waits for room, which would otherwise sleep on with no worker left
      // to make any.
      Changed.notify_all();
    }
  }
};

// The order matters: the container first, as the encoders ask for its flags, then the streams with
// their encoder's parameters, then the file and its header, which needs the streams complete. If a
// step throws, the state's destructor clears up what was made.
TVideoEncoder::TVideoEncoder(const std::string& fileName, const TVideoOptions& options)
    : F(std::make_unique<TState>()) {
  TState& s = *F;
  s.Options = options;
  s.FileName = fileName;
  // The GIF container carries no sound, so a request for it is dropped here rather than refused.
  if (options.Kind == TVideoKind::Gif) s.Options.Audio = false;
  const char* format = options.Kind == TVideoKind::Mp4    ? "mp4"
                       : options.Kind == TVideoKind::WebM ? "webm"
                                                          : "gif";
  av_log_set_level(AV_LOG_ERROR);
  Check(avformat_alloc_output_context2(&s.Format, nullptr, format, fileName.c_str()),
        "cannot make " + fileName);
  s.Video = s.OpenVideo();
  s.VideoStream = avformat_new_stream(s.Format, nullptr);
  Check(avcodec_parameters_from_context(s.VideoStream->codecpar, s.Video),
        "cannot make " + fileName);
  s.VideoStream->time_base = s.Video->time_base;
  if (s.Options.Audio) {
    s.Sound = s.OpenSound();
    s.SoundStream = avformat_new_stream(s.Format, nullptr);
    Check(avcodec_parameters_from_context(s.SoundStream->codecpar, s.Sound),
          "cannot make " + fileName);
    s.SoundStream->time_base = s.Sound->time_base;
    s.SoundFrame = av_frame_alloc();
    s.SoundFrame->format = s.Sound->sample_fmt;
    s.SoundFrame->sample_rate = AudioRate;
    s.SoundFrame->nb_samples = s.Sound->frame_size > 0 ? s.Sound->frame_size : 1024;
    av_channel_layout_copy(&s.SoundFrame->ch_layout, &s.Sound->ch_layout);
    Check(av_frame_get_buffer(s.SoundFrame, 0), "cannot make " + fileName);
  }
  s.Picture = av_frame_alloc();
  s.Picture->format = s.Video->pix_fmt;
  s.Picture->width = options.Width;
  s.Picture->height = options.Height;
  Check(av_frame_get_buffer(s.Picture, 0), "cannot make " + fileName);
  if (options.Kind != TVideoKind::Gif) {
    s.Scaler = sws_getContext(options.Width, options.Height, AV_PIX_FMT_BGR0, options.Width,
                              options.Height, s.Video->pix_fmt,
                              SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                              nullptr, nullptr);
    if (!s.Scaler) throw Exception("cannot make " + fileName + ": no conversion of the pixels");
  }
  s.Packet = av_packet_alloc();
  Check(avio_open(&s.Format->pb, fileName.c_str(), AVIO_FLAG_WRITE), "cannot create " + fileName);
  s.FileOpen = true;
  AVDictionary* muxOptions = nullptr;
  // The index at the front: the file plays while it downloads.
  if (options.Kind == TVideoKind::Mp4) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
  if (options.Kind == TVideoKind::Gif) av_dict_set(&muxOptions, "loop", "0", 0);
  const int err = avformat_write_header(s.Format, &muxOptions);
  // Freed before the check, so that a throw does not leak what the muxer left in it.
  av_dict_free(&muxOptions);
  Check(err, "cannot write " + fileName);
  // Started last, because from here on the worker uses everything set up above.
  s.Worker = std::thread([this] { F->Run(); });
}

// Defined here because destroying the state needs the full type, which is known only in this
// source.
TVideoEncoder::~TVideoEncoder() = default;

int TVideoEncoder::SampleRate() const {
  return AudioRate;
}

// Expects interleaved stereo at SampleRate(). The worker reads the samples without the lock, so
// they must be in place before the first AddFrame. Without a sound stream they are ignored.
void TVideoEncoder::SetAudio(std::vector<int16_t> samples) {
  std::lock_guard<std::mutex> guard(F->Lock);
  F->Audio = std::move(samples);
}

// Waits while the queue is full, and throws the worker's error if there is one, which may stem
// from an earlier picture. The pixels are copied, so the caller may reuse the view at once. The
// copy is made outside the lock; the queue's limit therefore counts on one thread calling this.
void TVideoEncoder::AddFrame(const TPixelView& frame) {
  TState& s = *F;
  std::vector<uint32_t> pixels;
  {
    std::unique_lock<std::mutex> guard(s.Lock);
    s.Changed.wait(guard, [&] { return s.Queue.size() < QueueFrames || s.Error; });
    if (s.Error) std::rethrow_exception(s.Error);
    if (!s.Spare.empty()) {
      pixels = std::move(s.Spare.back());
      s.Spare.pop_back();
    }
  }
  const int w = s.Options.Width;
  pixels.resize(static_cast<std::size_t>(w) * s.Options.Height);
  // Row by row, since the view's rows need not lie next to each other; it must cover at least the
  // configured width and height.
  for (int y = 0; y < s.Options.Height; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w, frame.Row(y),
                static_cast<std::size_t>(w) * 4);
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Queue.push_back(std::move(pixels));
  }
  s.Changed.notify_all();
}

// To be called once, after the last AddFrame. After the join the worker's data can be read without
// the lock. An error from the worker is thrown before the trailer is written.
void TVideoEncoder::Finish() {
  TState& s = *F;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Ending = true;
  }
  s.Changed.notify_all();
  s.Worker.join();
  if (s.Error) std::rethrow_exception(s.Error);
  s.EncodeAudio(s.FramesEncoded * AudioRate / s.Options.Fps);
  // Encoders hold frames back, so a null frame is sent to get the remaining packets out before the
  // trailer.
  s.Drain(s.Video, s.VideoStream, nullptr);
  if (s.Sound) s.Drain(s.Sound, s.SoundStream, nullptr);
  Check(av_write_trailer(s.Format), "cannot write " + s.FileName);
  // avio_closep gives up the file even when it reports an error, so the flag is cleared first and
  // the destructor does not close it again. Its result counts: buffered data may fail to reach the
  // disk only now.
  s.FileOpen = false;
  Check(avio_closep(&s.Format->pb), "cannot write " + s.FileName);
}

} // namespace od
