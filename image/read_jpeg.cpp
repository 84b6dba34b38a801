// The JPEG reader, through libjpeg with a source manager over the library's stream.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <new>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {

const char kReader[] = "JPEG";
constexpr size_t kSourceBufferBytes = 4096;

struct JpegSource {
  jpeg_source_mgr pub;
  StreamReader* stream;
  // Set when the data ran out and an end marker was supplied in its place, with the number of
  // rows handed out before that (rows after it were decoded from nothing).
  bool ranOut;
  JDIMENSION rowsBeforeEnd;
  int scansBeforeEnd;
  JOCTET buffer[kSourceBufferBytes];
};

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void InitSource(j_decompress_ptr) {}

// The first place where the image data ended early: the source ran dry, or the decoder met a
// marker inside a scan.
void NoteDataEnd(j_decompress_ptr cinfo) {
  JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (src->ranOut) return;
  src->ranOut = true;
  src->rowsBeforeEnd = cinfo->output_scanline;
  src->scansBeforeEnd = cinfo->input_scan_number;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
  size_t n = src->stream->ReadSome(src->buffer, kSourceBufferBytes);
  if (n == 0) {
    // The data ran out: end the image here.
    NoteDataEnd(cinfo);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void ErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr) {}  // warnings are not written out

// Warnings are counted as libjpeg counts them; the one that says a scan met a marker before
// its data was complete marks where the image data ended.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ++cinfo->err->num_warnings;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor)
    NoteDataEnd(reinterpret_cast<j_decompress_ptr>(cinfo));
}

// Everything that must be released whatever way the decode ends.
struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError error;
  JpegSource* source;
  MemBlock pixels;
};

int Decode(JpegState* st, BASEIMAGE* image) {
  jpeg_decompress_struct* cinfo = &st->cinfo;
  jpeg_read_header(cinfo, TRUE);
  // A colour image is delivered as blue, green, red; four-channel (CMYK) images are refused.
  if (cinfo->num_components == 1) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (cinfo->num_components == 3 && cinfo->jpeg_color_space != JCS_CMYK &&
             cinfo->jpeg_color_space != JCS_YCCK) {
#ifdef JCS_EXTENSIONS
    cinfo->out_color_space = JCS_EXT_BGR;
#else
    cinfo->out_color_space = JCS_RGB;
#endif
  } else {
    return ReaderError(kReader, "CMYK などの 1 色でも 3 色でもない JPEG には対応していません");
  }
  // The whole image must fit before the library sets up its buffers for it.
  if (static_cast<int64_t>(cinfo->image_width) * cinfo->image_height * cinfo->num_components > MaxPixelBytes())
    return ReaderError(kReader, "画像が大きすぎます");
  jpeg_start_decompress(cinfo);
  const int components = cinfo->output_components;
  const int64_t pitch = static_cast<int64_t>(cinfo->output_width) * components;
  if (cinfo->output_width == 0 || cinfo->output_height == 0 || (components != 1 && components != 3) ||
      pitch * cinfo->output_height > MaxPixelBytes())
    return ReaderError(kReader, "画像が大きすぎます");
  st->pixels = MemBlock(pitch * cinfo->output_height);
  if (!st->pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  uint8_t* const pixels = st->pixels.Get();
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = pixels + pitch * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  // A cut file ends where its data ends (the rest of the image is what the decoder makes of
  // nothing), which is kept as long as the file held something to show: a complete scan of a
  // file of several scans, or rows decoded from data of a single-scan one.
  const JpegSource* source = st->source;
  if (source->ranOut) {
    const bool someScan = jpeg_has_multiple_scans(cinfo) ? source->scansBeforeEnd > 1 : source->rowsBeforeEnd > 0;
    if (!someScan) return ReaderError(kReader, "データが途中で切れていて、画像がありません");
    LogWriteFormat("Load Image : %s : データが途中で切れています。読めた部分までを使います", kReader);
  }
#ifndef JCS_EXTENSIONS
  if (components == 3)
    for (int64_t i = 0; i < pitch * cinfo->output_height; i += 3) std::swap(pixels[i], pixels[i + 2]);
#endif
  const int32_t width = static_cast<int32_t>(cinfo->output_width);
  const int32_t height = static_cast<int32_t>(cinfo->output_height);
  jpeg_finish_decompress(cinfo);
  if (components == 1) MakeGrayFormat(&image->format);
  else MakeRgb24Format(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = st->pixels.Release();
  return 0;
}

}  // namespace

int ReadJpegImage(StreamData* s, BASEIMAGE* image) {
  // Failures are reported only for data that starts like a JPEG file.
  StreamReader in(s);
  uint8_t start[2] = {0, 0};
  const bool looksLikeJpeg = in.Read(start, 2) && start[0] == 0xFF && start[1] == 0xD8;
  if (!in.Seek(0)) return -1;

  // The decoder's state lives in tracked memory and is freed on every way out, the long jump
  // of an error included (nothing in it needs more than freeing once libjpeg is destroyed).
  MemBlock stateBlock(sizeof(JpegState), true);
  MemBlock sourceBlock(sizeof(JpegSource), true);
  if (!stateBlock || !sourceBlock) return -1;
  JpegState* st = new (stateBlock.Get()) JpegState();
  st->source = reinterpret_cast<JpegSource*>(sourceBlock.Get());
  st->cinfo.err = jpeg_std_error(&st->error.pub);
  st->error.pub.error_exit = ErrorExit;
  st->error.pub.output_message = OutputMessage;
  st->error.pub.emit_message = EmitMessage;
  int result;
  if (setjmp(st->error.jump)) {
    if (looksLikeJpeg) ReaderError(kReader, st->error.message);
    result = -1;
  } else {
    jpeg_create_decompress(&st->cinfo);
    st->source->stream = &in;
    st->source->pub.init_source = InitSource;
    st->source->pub.fill_input_buffer = FillInputBuffer;
    st->source->pub.skip_input_data = SkipInputData;
    st->source->pub.resync_to_restart = jpeg_resync_to_restart;
    st->source->pub.term_source = TermSource;
    st->cinfo.src = &st->source->pub;
    result = Decode(st, image);
  }
  jpeg_destroy_decompress(&st->cinfo);
  if (result != 0) image->pixels = nullptr;
  st->~JpegState();
  return result == 0 ? 0 : -1;
}
