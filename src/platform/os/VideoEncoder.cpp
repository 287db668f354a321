#include "VideoEncoder.h"

#include "Errors.h"
#include "WorkerPool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace od {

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
// The frames between the caller and the encoding thread, all made at the start: one filled
// by AddFrame, one being encoded, the rest waiting.
constexpr int QueueFrames = 4;
// The encoders' own threads, measured at 1080p: each frame thread of H.264 adds about 20 MB
// and from 6 on little speed; VP9 works on the rows of each frame's tiles, best at about 8.
constexpr int H264Threads = 6, Vp9Threads = 8;

std::string AvText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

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
    boxes.push_back(upper);
  }
  std::vector<uint32_t> palette;
  for (const TBox& b : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (std::size_t i = b.From; i < b.To; ++i)
      for (int ch = 0; ch < 3; ++ch)
        sum[ch] += static_cast<uint64_t>(channel(colors[i], ch));
    const uint64_t n = std::max<uint64_t>(b.To - b.From, 1);
    palette.push_back(static_cast<uint32_t>((sum[2] / n) << 16 | (sum[1] / n) << 8 | (sum[0] / n)));
  }
  return palette;
}

} // namespace

namespace {

// BT.601 in the studio range, what players take a picture without colour marks for: weights of
// 2^15 for luma, and for chroma over the sum of a 2x2 block (which it sits at the centre of).
// 16 bits each, as the vector multiply-add takes them; each row of chroma weights sums to 0.
constexpr int16_t YR = 8414, YG = 16519, YB = 3208;
constexpr int16_t UR = -4857, UG = -9535, UB = 14392;
constexpr int16_t VR = 14392, VG = -12052, VB = -2340;
constexpr int32_t LumaBias = (16 << 15) + (1 << 14), ChromaBias = (128 << 17) + (1 << 16);

int32_t Red(uint32_t p) {
  return static_cast<int32_t>((p >> 16) & 0xFF);
}
int32_t Green(uint32_t p) {
  return static_cast<int32_t>((p >> 8) & 0xFF);
}
int32_t Blue(uint32_t p) {
  return static_cast<int32_t>(p & 0xFF);
}

uint8_t Luma(uint32_t p) {
  return static_cast<uint8_t>((YR * Red(p) + YG * Green(p) + YB * Blue(p) + LumaBias) >> 15);
}

// The chroma of the 2x2 block at pixel x of two rows.
void Chroma(const uint32_t* top, const uint32_t* bottom, int x, uint8_t& u, uint8_t& v) {
  const uint32_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
  const int32_t r = Red(a) + Red(b) + Red(c) + Red(d);
  const int32_t g = Green(a) + Green(b) + Green(c) + Green(d);
  const int32_t bl = Blue(a) + Blue(b) + Blue(c) + Blue(d);
  u = static_cast<uint8_t>((UR * r + UG * g + UB * bl + ChromaBias) >> 17);
  v = static_cast<uint8_t>((VR * r + VG * g + VB * bl + ChromaBias) >> 17);
}

#if defined(__SSE2__)
// Eight pixels at a time, the same sums as Luma and Chroma in 16-bit lanes: a pixel word
// widened is (blue, green, red, 0), and a multiply-add by (wB, wG, wR, 0) leaves two partial
// sums of it, which the pairing below adds.
__m128i SumPairs(__m128i a, __m128i b) { // (a0+a1, a2+a3, b0+b1, b2+b3)
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of pixels x to x + 7 of a row, as eight 16-bit lanes.
__m128i Luma8(const uint32_t* in) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_set_epi16(0, YR, YG, YB, 0, YR, YG, YB);
  const __m128i bias = _mm_set1_epi32(LumaBias);
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
  const __m128i s0 = SumPairs(_mm_madd_epi16(_mm_unpacklo_epi8(p0, zero), weights),
                              _mm_madd_epi16(_mm_unpackhi_epi8(p0, zero), weights));
  const __m128i s1 = SumPairs(_mm_madd_epi16(_mm_unpacklo_epi8(p1, zero), weights),
                              _mm_madd_epi16(_mm_unpackhi_epi8(p1, zero), weights));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, bias), 15),
                         _mm_srai_epi32(_mm_add_epi32(s1, bias), 15));
}

// The sums over the 2x2 blocks of pixels x to x + 3 of two rows: (blue, green, red, 0) of two
// blocks in 16-bit lanes.
__m128i BlockSums(const uint32_t* top, const uint32_t* bottom) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
  return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)),
                            _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
}

// Chroma (u or v by its weights) of the four blocks of pixels x to x + 7 of two rows, as four
// 32-bit lanes.
__m128i Chroma4(__m128i blocks01, __m128i blocks23, __m128i weights) {
  const __m128i s = SumPairs(_mm_madd_epi16(blocks01, weights), _mm_madd_epi16(blocks23, weights));
  return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(ChromaBias)), 17);
}
#endif

} // namespace

void ConvertToYuv420(const TPixelView& from, int pairFrom, int pairTo, uint8_t* const planes[3],
                     const int strides[3]) {
  const int w = from.Width;
  for (int pair = pairFrom; pair < pairTo; ++pair) {
    const uint32_t* top = from.Row(2 * pair);
    const uint32_t* bottom = from.Row(2 * pair + 1);
    uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(2 * pair) * strides[0];
    uint8_t* y1 = y0 + strides[0];
    uint8_t* u = planes[1] + static_cast<std::ptrdiff_t>(pair) * strides[1];
    uint8_t* v = planes[2] + static_cast<std::ptrdiff_t>(pair) * strides[2];
    int x = 0;
#if defined(__SSE2__)
    const __m128i uWeights = _mm_set_epi16(0, UR, UG, UB, 0, UR, UG, UB);
    const __m128i vWeights = _mm_set_epi16(0, VR, VG, VB, 0, VR, VG, VB);
    for (; x + 16 <= w; x += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                       _mm_packus_epi16(Luma8(top + x), Luma8(top + x + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                       _mm_packus_epi16(Luma8(bottom + x), Luma8(bottom + x + 8)));
      const __m128i b0 = BlockSums(top + x, bottom + x),
                    b1 = BlockSums(top + x + 4, bottom + x + 4);
      const __m128i b2 = BlockSums(top + x + 8, bottom + x + 8);
      const __m128i b3 = BlockSums(top + x + 12, bottom + x + 12);
      const __m128i u16 = _mm_packs_epi32(Chroma4(b0, b1, uWeights), Chroma4(b2, b3, uWeights));
      const __m128i v16 = _mm_packs_epi32(Chroma4(b0, b1, vWeights), Chroma4(b2, b3, vWeights));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(u16, u16));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(v16, v16));
    }
#endif
    for (; x < w; x += 2) {
      y0[x] = Luma(top[x]);
      y0[x + 1] = Luma(top[x + 1]);
      y1[x] = Luma(bottom[x]);
      y1[x + 1] = Luma(bottom[x + 1]);
      Chroma(top, bottom, x, u[x / 2], v[x / 2]);
    }
  }
}

struct TVideoEncoder::TState {
  TVideoOptions Options;
  std::string FileName;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Video = nullptr;
  AVCodecContext* Sound = nullptr;
  AVStream* VideoStream = nullptr;
  AVStream* SoundStream = nullptr;
  AVFrame* SoundFrame = nullptr;
  AVPacket* Packet = nullptr;
  bool FileOpen = false;
  // A file kept in memory: its bytes and where the muxer writes next (it goes back to fill in
  // sizes, so it is written and sought as a file is).
  bool InMemory = false;
  std::vector<uint8_t> Memory;
  std::size_t MemoryAt = 0;
  int64_t FramesEncoded = 0;
  std::atomic<int64_t> FramesDone{0}, VideoBytes{0}; // for the caller, while the thread encodes
  std::vector<int16_t> Audio;                        // interleaved stereo
  int64_t AudioDone = 0;                             // samples per channel taken so far

  // The frames in the encoder's own format (YUV 4:2:0, the pixel words for lossless H.264, a
  // palette and its entries for GIF), made once and passed between AddFrame and the encoding
  // thread: AddFrame fills a spare one, the thread encodes the queued ones in order.
  std::vector<AVFrame*> Frames;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<AVFrame*> Queue;
  std::vector<AVFrame*> Spare;
  bool Ending = false;
  std::exception_ptr Error;
  std::thread Worker;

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
    if (FileOpen) CloseFile();
    for (AVFrame*& frame : Frames)
      av_frame_free(&frame);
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
    c->time_base = AVRational{1, Options.Fps};
    c->framerate = AVRational{Options.Fps, 1};
    c->thread_count = Options.Kind == TVideoKind::WebM ? Vp9Threads : H264Threads;
    if (Options.Kind == TVideoKind::Gif) {
      c->pix_fmt = AV_PIX_FMT_PAL8;
    } else {
      c->pix_fmt = lossless ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
      if (!lossless) {
        // Said in the stream, so that players do not take the matrix of HD television
        // (BT.709) for pictures of 720 rows and more: the conversion is BT.601 studio range.
        c->colorspace = AVCOL_SPC_SMPTE170M;
        c->color_range = AVCOL_RANGE_MPEG;
      }
      c->gop_size = Options.Fps * 2;
      const int crf = Options.Crf >= 0 ? Options.Crf : (Options.Kind == TVideoKind::Mp4 ? 20 : 32);
      av_opt_set_int(c->priv_data, "crf", crf, 0);
      if (Options.Kind == TVideoKind::Mp4) {
        av_opt_set(c->priv_data, "preset", "superfast", 0);
      } else {
        c->bit_rate = 0; // constant quality
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
        av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        // Each frame is encoded as it comes: no frames held back to look ahead (25 of them by
        // default, over 100 MB at 1080p, for alternate references a realtime encoding skips).
        av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
      }
    }
    if (Format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(c, codec, nullptr), std::string("cannot open the ") + name + " encoder");
    return c;
  }

  static int WriteMemory(void* opaque, uint8_t* bytes, int size) {
    TState& s = *static_cast<TState*>(opaque);
    const std::size_t end = s.MemoryAt + static_cast<std::size_t>(size);
    if (end > s.Memory.size()) s.Memory.resize(end);
    std::memcpy(s.Memory.data() + s.MemoryAt, bytes, static_cast<std::size_t>(size));
    s.MemoryAt = end;
    return size;
  }

  static int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    TState& s = *static_cast<TState*>(opaque);
    const auto size = static_cast<int64_t>(s.Memory.size());
    int64_t at = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      at += static_cast<int64_t>(s.MemoryAt);
      break;
    case SEEK_END:
      at += size;
      break;
    default:
      return AVERROR(EINVAL);
    }
    if (at < 0) return AVERROR(EINVAL);
    s.MemoryAt = static_cast<std::size_t>(at); // a gap written past the end reads as zeros
    return at;
  }

  void OpenFile() {
    if (!InMemory) {
      Check(avio_open(&Format->pb, FileName.c_str(), AVIO_FLAG_WRITE), "cannot create " + FileName);
    } else {
      constexpr int BufferSize = 64 * 1024;
      auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
      if (buffer)
        Format->pb =
            avio_alloc_context(buffer, BufferSize, 1, this, nullptr, WriteMemory, SeekMemory);
      if (!Format->pb) {
        av_free(buffer);
        throw Exception("cannot make " + FileName + ": out of memory");
      }
      Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    FileOpen = true;
  }

  // Closes the file (written out, or flushed into memory); the error of the last write.
  int CloseFile() {
    FileOpen = false;
    if (!InMemory) return avio_closep(&Format->pb);
    avio_flush(Format->pb);
    const int err = Format->pb->error;
    av_freep(&Format->pb->buffer);
    avio_context_free(&Format->pb);
    return err;
  }

  AVCodecContext* OpenSound() {
    const char* name = Options.Kind == TVideoKind::WebM ? "libopus" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw Exception(std::string("FFmpeg has no ") + name + " encoder");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = AudioRate;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = Options.AudioBitRate;
    c->time_base = AVRational{1, AudioRate};
    if (Format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(c, codec, nullptr), std::string("cannot open the ") + name + " encoder");
    return c;
  }

  // Sends frame (null: the end) and writes every packet that comes out. Once it returns, the
  // encoder holds no reference to frame: it has taken the picture into frames of its own.
  void Drain(AVCodecContext* c, AVStream* stream, AVFrame* frame) {
    Check(avcodec_send_frame(c, frame), "cannot encode " + FileName);
    for (;;) {
      const int err = avcodec_receive_packet(c, Packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      Check(err, "cannot encode " + FileName);
      // A frame lasts one tick of the frame rate; without it the muxer cuts the last frame.
      if (c == Video && Packet->duration == 0) Packet->duration = 1;
      if (c == Video) VideoBytes.fetch_add(Packet->size, std::memory_order_relaxed);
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

  // Of each colour of 5 bits a channel, its entry in the palette of the GIF frame being made,
  // or -1 until a pixel needs it. The bands of a frame fill it side by side: every band finds
  // the same entry for a colour, so whichever stores it first stores what the other would.
  std::vector<std::atomic<int16_t>> Nearest = std::vector<std::atomic<int16_t>>(32768);
  std::vector<uint32_t> Sample; // the pixels the palette is made of, kept for the next frame

  // A GIF frame: a palette of the frame's own colours (median cut), each pixel its nearest
  // entry, found in bands of rows on the worker pool.
  void QuantizeFrame(const TPixelView& pixels, AVFrame* picture) {
    Sample.clear();
    const std::size_t count = static_cast<std::size_t>(Options.Width) * Options.Height;
    const std::size_t stride = std::max<std::size_t>(count / 65536, 1);
    for (std::size_t i = 0; i < count; i += stride)
      Sample.push_back(pixels.Row(static_cast<int>(i / Options.Width))[i % Options.Width] &
                       0xFFFFFF);
    const std::vector<uint32_t> palette = MedianCutPalette(Sample);
    auto* entries = reinterpret_cast<uint32_t*>(picture->data[1]);
    for (int i = 0; i < 256; ++i)
      entries[i] =
          0xFF000000u |
          (i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0);
    for (std::atomic<int16_t>& entry : Nearest)
      entry.store(-1, std::memory_order_relaxed);
    const auto nearest = [&](int cell) {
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
    Workers().ForRows(Options.Height, 16, [&](int from, int to) {
      for (int y = from; y < to; ++y) {
        const uint32_t* in = pixels.Row(y);
        uint8_t* out = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
        for (int x = 0; x < Options.Width; ++x) {
          const uint32_t p = in[x];
          const int cell =
              static_cast<int>(((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F));
          std::atomic<int16_t>& slot = Nearest[static_cast<std::size_t>(cell)];
          int16_t entry = slot.load(std::memory_order_relaxed);
          if (entry < 0) {
            entry = nearest(cell);
            slot.store(entry, std::memory_order_relaxed);
          }
          out[x] = static_cast<uint8_t>(entry);
        }
      }
    });
  }

  // Puts a frame of pixel words into picture in the encoder's format, in bands of rows on the
  // worker pool.
  void FillPicture(const TPixelView& frame, AVFrame* picture) {
    if (Options.Kind == TVideoKind::Gif) {
      QuantizeFrame(frame, picture);
    } else if (picture->format == AV_PIX_FMT_BGR0) {
      const std::size_t bytes = static_cast<std::size_t>(Options.Width) * 4;
      Workers().ForRows(Options.Height, 16, [&](int from, int to) {
        for (int y = from; y < to; ++y)
          std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                      frame.Row(y), bytes);
      });
    } else {
      uint8_t* const planes[3] = {picture->data[0], picture->data[1], picture->data[2]};
      const int strides[3] = {picture->linesize[0], picture->linesize[1], picture->linesize[2]};
      Workers().ForRows(Options.Height / 2, 8, [&](int from, int to) {
        ConvertToYuv420(frame, from, to, planes, strides);
      });
    }
  }

  void EncodeFrame(AVFrame* picture) {
    picture->pts = FramesEncoded++;
    Drain(Video, VideoStream, picture);
    EncodeAudio(FramesEncoded * AudioRate / Options.Fps);
    FramesDone.store(FramesEncoded, std::memory_order_release);
  }

  void Run() {
    try {
      for (;;) {
        AVFrame* picture = nullptr;
        {
          std::unique_lock<std::mutex> guard(Lock);
          Changed.wait(guard, [&] { return !Queue.empty() || Ending; });
          if (Queue.empty()) return;
          picture = Queue.front();
          Queue.pop_front();
        }
        EncodeFrame(picture);
        {
          std::lock_guard<std::mutex> guard(Lock);
          Spare.push_back(picture);
        }
        Changed.notify_all();
      }
    } catch (...) {
      // Kept for the main thread, which throws it at its next frame or at the end.
      std::lock_guard<std::mutex> guard(Lock);
      Error = std::current_exception();
      Queue.clear();
      Changed.notify_all();
    }
  }
};

TVideoEncoder::TVideoEncoder(const std::string& fileName, const TVideoOptions& options)
    : F(std::make_unique<TState>()) {
  TState& s = *F;
  s.Options = options;
  s.InMemory = fileName.empty();
  s.FileName = s.InMemory ? "the sound track" : fileName;
  const bool soundOnly = options.Kind == TVideoKind::M4a;
  if (options.Kind == TVideoKind::Gif) s.Options.Audio = false;
  if (soundOnly) s.Options.Audio = true;
  if (!soundOnly &&
      (options.Width <= 0 || options.Height <= 0 ||
       (options.Kind != TVideoKind::Gif && (options.Width % 2 != 0 || options.Height % 2 != 0))))
    throw Exception("cannot make " + s.FileName + ": a video of " + std::to_string(options.Width) +
                    "x" + std::to_string(options.Height) + " pixels");
  const char* format = options.Kind == TVideoKind::WebM  ? "webm"
                       : options.Kind == TVideoKind::Gif ? "gif"
                                                         : "mp4";
  av_log_set_level(AV_LOG_ERROR);
  Check(avformat_alloc_output_context2(&s.Format, nullptr, format,
                                       s.InMemory ? nullptr : fileName.c_str()),
        "cannot make " + s.FileName);
  if (!soundOnly) {
    s.Video = s.OpenVideo();
    s.VideoStream = avformat_new_stream(s.Format, nullptr);
    Check(avcodec_parameters_from_context(s.VideoStream->codecpar, s.Video),
          "cannot make " + s.FileName);
    s.VideoStream->time_base = s.Video->time_base;
  }
  if (s.Options.Audio) {
    s.Sound = s.OpenSound();
    s.SoundStream = avformat_new_stream(s.Format, nullptr);
    Check(avcodec_parameters_from_context(s.SoundStream->codecpar, s.Sound),
          "cannot make " + s.FileName);
    s.SoundStream->time_base = s.Sound->time_base;
    s.SoundFrame = av_frame_alloc();
    s.SoundFrame->format = s.Sound->sample_fmt;
    s.SoundFrame->sample_rate = AudioRate;
    s.SoundFrame->nb_samples = s.Sound->frame_size > 0 ? s.Sound->frame_size : 1024;
    av_channel_layout_copy(&s.SoundFrame->ch_layout, &s.Sound->ch_layout);
    Check(av_frame_get_buffer(s.SoundFrame, 0), "cannot make " + s.FileName);
  }
  for (int i = 0; i < (soundOnly ? 0 : QueueFrames); ++i) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) throw Exception("cannot make " + s.FileName + ": out of memory");
    s.Frames.push_back(picture);
    picture->format = s.Video->pix_fmt;
    picture->width = options.Width;
    picture->height = options.Height;
    Check(av_frame_get_buffer(picture, 0), "cannot make " + s.FileName);
    s.Spare.push_back(picture);
  }
  s.Packet = av_packet_alloc();
  s.OpenFile();
  AVDictionary* muxOptions = nullptr;
  // The index at the front: the file plays while it downloads. The muxer moves it there by
  // reading the file again by its name, which a file in memory has not; the sound alone is a
  // small file that a page holds whole, so its index stays at the end.
  if (options.Kind != TVideoKind::Gif && !s.InMemory)
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
  if (options.Kind == TVideoKind::Gif) av_dict_set(&muxOptions, "loop", "0", 0);
  const int err = avformat_write_header(s.Format, &muxOptions);
  av_dict_free(&muxOptions);
  Check(err, "cannot write " + s.FileName);
  if (!soundOnly) s.Worker = std::thread([this] { F->Run(); });
}

TVideoEncoder::~TVideoEncoder() = default;

int TVideoEncoder::SampleRate() const {
  return AudioRate;
}

void TVideoEncoder::SetAudio(std::vector<int16_t> samples) {
  std::lock_guard<std::mutex> guard(F->Lock);
  F->Audio = std::move(samples);
}

void TVideoEncoder::AddFrame(const TPixelView& frame) {
  TState& s = *F;
  if (!s.Video) throw Exception("cannot encode " + s.FileName + ": it takes no pictures");
  if (frame.Width != s.Options.Width || frame.Height != s.Options.Height)
    throw Exception("cannot encode " + s.FileName + ": a frame of another size");
  AVFrame* picture = nullptr;
  {
    std::unique_lock<std::mutex> guard(s.Lock);
    s.Changed.wait(guard, [&] { return !s.Spare.empty() || s.Error; });
    if (s.Error) std::rethrow_exception(s.Error);
    picture = s.Spare.back();
    s.Spare.pop_back();
  }
  // The encoders copy a picture in when it is sent, so this is the frame's only reference and
  // no copy is made here; the check stays in case an encoder keeps one.
  const int err = av_frame_make_writable(picture);
  if (err < 0) {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Spare.push_back(picture);
    Check(err, "cannot encode " + s.FileName);
  }
  s.FillPicture(frame, picture);
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Queue.push_back(picture);
  }
  s.Changed.notify_all();
}

int64_t TVideoEncoder::EncodedFrames() const {
  return F->FramesDone.load(std::memory_order_acquire);
}

int64_t TVideoEncoder::EncodedBytes() const {
  return F->VideoBytes.load(std::memory_order_relaxed);
}

void TVideoEncoder::Finish() {
  TState& s = *F;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Ending = true;
  }
  s.Changed.notify_all();
  if (s.Worker.joinable()) s.Worker.join();
  if (s.Error) std::rethrow_exception(s.Error);
  if (s.Video) {
    s.EncodeAudio(s.FramesEncoded * AudioRate / s.Options.Fps);
    s.Drain(s.Video, s.VideoStream, nullptr);
  } else {
    s.EncodeAudio(static_cast<int64_t>(s.Audio.size() / 2));
  }
  if (s.Sound) s.Drain(s.Sound, s.SoundStream, nullptr);
  Check(av_write_trailer(s.Format), "cannot write " + s.FileName);
  Check(s.CloseFile(), "cannot write " + s.FileName);
}

std::vector<uint8_t> TVideoEncoder::TakeFile() {
  if (F->FileOpen) return {};
  return std::move(F->Memory);
}

} // namespace od
