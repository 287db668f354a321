#include "JPEGImage.h"

#include "Errors.h"
#include "System.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace od {

namespace {

// libjpeg reports errors through error_exit, which must not return: jump back to the
// caller's set-up point, which raises EJPEGError with the message number. The library's own
// text of the message is kept beside it.
struct TJpegErrorManager {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
  char Text[JMSG_LENGTH_MAX] = {};
  char Words[JMSG_LENGTH_MAX] = {}; // a refusal of ours, said after the picture's name
  // Strict decoding: the data ending early is an error; other warnings are collected.
  bool Strict = false;
  bool SawEnd = false; // the data ended (libjpeg went on with an end marker of its own)
  std::vector<std::string>* Warnings = nullptr;
};

void KeepText(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  err->Manager.format_message(cinfo, err->Text);
}

// libjpeg's error exit: back to the setjmp of the call that failed, never returning (libjpeg
// and JpegMessage rely on nothing after it running).
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  KeepText(cinfo);
  std::longjmp(reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Jump, 1);
}

// Warnings (such as corrupt data that libjpeg works around) are not shown by the saver.
// A strict decode fails where the data ends before the pixels do: the decoder needing bits
// after the data has ended, or a progressive picture losing scans. The data ending where
// only the end marker is missing is a warning, as are the rest.
void JpegMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  if (level >= 0 || !err->Strict) return;
  const int code = err->Manager.msg_code;
  const bool progressive =
      cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->progressive_mode;
  if (code == JWRN_JPEG_EOF) {
    err->SawEnd = true;
    if (progressive) JpegErrorExit(cinfo);
  }
  if (code == JWRN_HIT_MARKER) {
    // Said as what it is when the data ran out: the file ends early.
    if (err->SawEnd) err->Manager.msg_code = JWRN_JPEG_EOF;
    JpegErrorExit(cinfo);
  }
  if (!err->Warnings) return;
  char text[JMSG_LENGTH_MAX];
  err->Manager.format_message(cinfo, text);
  for (const std::string& seen : *err->Warnings)
    if (seen == text) return;
  err->Warnings->push_back(text);
}

// The scans a picture may have: a sane number, and fewer for large pictures, since every scan
// walks the whole picture (a normal progressive file has about ten).
constexpr int MostScans = 500;
int ScanLimit(int64_t width, int64_t height) {
  const int64_t pixels = std::max<int64_t>(width * height, 1);
  return static_cast<int>(
      std::clamp<int64_t>(MostScans * (int64_t{1} << 20) / pixels, 64, MostScans));
}

// The outcome of a decoding stopped because the work was cancelled (no libjpeg code).
constexpr int CancelledCode = -2;

// Watches the decoding as it goes (libjpeg calls it for every row of blocks it reads): a
// picture with more scans than its limit is refused, and cancelled work stops.
struct TJpegProgress {
  jpeg_progress_mgr Manager;
  TJpegErrorManager* Err = nullptr;
  int Limit = MostScans;
};

void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* progress = reinterpret_cast<TJpegProgress*>(cinfo->progress);
  TJpegErrorManager& err = *progress->Err;
  if (WorkCancelled()) {
    err.Manager.msg_code = CancelledCode;
    std::longjmp(err.Jump, 1);
  }
  if (d->input_scan_number <= progress->Limit) return;
  err.Manager.msg_code = TooManyScansCode;
  std::snprintf(err.Text, sizeof err.Text,
                "Too many scans: more than %d in a picture of %u x %u pixels", progress->Limit,
                d->image_width, d->image_height);
  std::snprintf(err.Words, sizeof err.Words, "has more than %d scans and is refused",
                progress->Limit);
  std::longjmp(err.Jump, 1);
}

void InstallErrorManager(TJpegErrorManager& err) {
  jpeg_std_error(&err.Manager);
  err.Manager.error_exit = JpegErrorExit;
  err.Manager.emit_message = JpegMessage;
}

TJPEGColorSpace ColorSpaceOf(J_COLOR_SPACE space) {
  switch (space) {
  case JCS_GRAYSCALE:
    return TJPEGColorSpace::Grayscale;
  case JCS_RGB:
    return TJPEGColorSpace::RGB;
  case JCS_YCbCr:
    return TJPEGColorSpace::YCbCr;
  case JCS_CMYK:
    return TJPEGColorSpace::CMYK;
  case JCS_YCCK:
    return TJPEGColorSpace::YCCK;
  default:
    return TJPEGColorSpace::Unknown;
  }
}

struct THeader {
  int Width = 0, Height = 0;
  TJPEGColorSpace ColorSpace = TJPEGColorSpace::Unknown;
};

// What a decompression ended with: 0 or the libjpeg message number, its text, and the words
// of a refusal of ours.
struct TOutcome {
  int Code = 0;
  std::string Text, Words;
};

// Reads the header and, when bitmap is given, decodes the picture into it at (x, y) (row:
// room for one decoded line). err carries the strictness and takes the warnings.
TOutcome Decompress(const uint8_t* data, std::size_t size, THeader& header, TBitmap* bitmap, int x,
                    int y, uint8_t* row, TJpegErrorManager& err) {
  jpeg_decompress_struct cinfo;
  InstallErrorManager(err);
  cinfo.err = &err.Manager;
  TJpegProgress progress;
  progress.Manager.progress_monitor = JpegProgress;
  progress.Err = &err;
  if (setjmp(err.Jump)) {
    TOutcome outcome{err.Manager.msg_code, err.Text, err.Words};
    jpeg_destroy_decompress(&cinfo);
    if (outcome.Code == 0) outcome.Code = -1;
    return outcome;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  header.Width = static_cast<int>(cinfo.image_width);
  header.Height = static_cast<int>(cinfo.image_height);
  header.ColorSpace = ColorSpaceOf(cinfo.jpeg_color_space);
  if (!bitmap) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  progress.Limit = ScanLimit(header.Width, header.Height);
  cinfo.progress = &progress.Manager;
  const bool gray = header.ColorSpace == TJPEGColorSpace::Grayscale;
  if (gray) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 236;
    cinfo.two_pass_quantize = FALSE;
    cinfo.dither_mode = JDITHER_FS;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  int width = static_cast<int>(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (WorkCancelled()) {
      jpeg_destroy_decompress(&cinfo);
      return {CancelledCode, "", ""};
    }
    int line = static_cast<int>(cinfo.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
    int by = y + line;
    if (by < 0 || by >= bitmap->Height()) continue;
    uint32_t* out = bitmap->ScanLine(by);
    for (int px = 0; px < width; ++px) {
      int bx = x + px;
      if (bx < 0 || bx >= bitmap->Width()) continue;
      uint32_t r, g, b;
      if (gray) {
        r = g = b = cinfo.colormap[0][row[px]];
      } else {
        r = row[3 * px];
        g = row[3 * px + 1];
        b = row[3 * px + 2];
      }
      out[bx] = (r << 16) | (g << 8) | b;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

} // namespace

void TJPEGImage::LoadFromBytes(const uint8_t* data, std::size_t size) {
  FData.assign(data, data + size);
  FWidth = FHeight = 0;
  FColorSpace = TJPEGColorSpace::Unknown;
  if (FData.empty()) return;
  THeader header;
  TJpegErrorManager err;
  TOutcome outcome = Decompress(FData.data(), FData.size(), header, nullptr, 0, 0, nullptr, err);
  FWidth = header.Width;
  FHeight = header.Height;
  FColorSpace = header.ColorSpace;
  if (outcome.Code != 0) {
    FData.clear();
    FWidth = FHeight = 0;
    throw EJPEGError(outcome.Code, outcome.Text);
  }
  // The header's size is believed only within what a picture may be.
  try {
    CheckPictureSize(FWidth, FHeight);
  } catch (const std::exception&) { // the picture is dropped, the error goes on
    FData.clear();
    FWidth = FHeight = 0;
    throw;
  }
}

void TJPEGImage::Decode(TBitmap& bitmap, int x, int y, bool strict,
                        std::vector<std::string>* warnings) const {
  if (FData.empty()) return;
  std::vector<uint8_t> row(static_cast<std::size_t>(FWidth) * 3 + 16);
  THeader header;
  TJpegErrorManager err;
  err.Strict = strict;
  err.Warnings = warnings;
  TOutcome outcome = Decompress(FData.data(), FData.size(), header, &bitmap, x, y, row.data(), err);
  if (outcome.Code == CancelledCode) throw ECancelled();
  if (outcome.Code != 0) throw EJPEGError(outcome.Code, outcome.Text, outcome.Words);
}

void TJPEGImage::Draw(TBitmap& bitmap, int x, int y) const {
  Decode(bitmap, x, y, false, nullptr);
}

std::vector<std::string> TJPEGImage::DrawComplete(TBitmap& bitmap) const {
  std::vector<std::string> warnings;
  Decode(bitmap, 0, 0, true, &warnings);
  return warnings;
}

namespace {

int Encode(const TBitmap& bitmap, int quality, unsigned char** out, unsigned long* outSize,
           uint8_t* row) {
  jpeg_compress_struct cinfo;
  TJpegErrorManager err;
  InstallErrorManager(err);
  cinfo.err = &err.Manager;
  if (setjmp(err.Jump)) {
    int code = err.Manager.msg_code;
    jpeg_destroy_compress(&cinfo);
    return code == 0 ? -1 : code;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint32_t* in = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(in[x] >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(in[x]);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

} // namespace

std::string JPEGErrorInWords(int messageCode) {
  switch (messageCode) {
  case JWRN_JPEG_EOF:
  case JERR_INPUT_EOF:
    return "is cut short: the file ends before the picture does";
  case JERR_INPUT_EMPTY:
    return "is empty";
  case JERR_NO_SOI:
    return "is no JPEG picture: it does not start as one";
  case JERR_SOF_UNSUPPORTED:
    return "is a kind of JPEG that pictures seldom are (arithmetic, lossless or hierarchical "
           "coding), which the saver cannot show; save it as an ordinary JPEG";
  default:
    return "";
  }
}

std::string EncodeJPEG(const TBitmap& bitmap, int quality) {
  if (bitmap.Empty()) throw Exception("cannot encode an empty picture");
  std::vector<uint8_t> row(static_cast<std::size_t>(bitmap.Width()) * 3);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  int code = Encode(bitmap, quality, &out, &outSize, row.data());
  std::string bytes;
  if (code == 0) bytes.assign(reinterpret_cast<char*>(out), outSize);
  std::free(out);
  if (code != 0) throw EJPEGError(code);
  return bytes;
}

} // namespace od
