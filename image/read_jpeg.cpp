// The JPEG reader, through libjpeg with a source manager over the library's stream.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <utility>

#include <jpeglib.h>

#include "core/memory.h"
#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {

const char kReader[] = "JPEG";
constexpr size_t kSourceBufferBytes = 4096;

struct JpegSource {
  jpeg_source_mgr pub;
  StreamData* stream;
  JOCTET buffer[kSourceBufferBytes];
};

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
  size_t n = src->stream->ops.Read(src->buffer, 1, kSourceBufferBytes, src->stream->handle);
  if (n == 0 || n > kSourceBufferBytes) {
    // The data ran out: end the image here.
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

void OutputMessage(j_common_ptr) {}  // warnings are not reported

// Everything that must be released whatever way the decode ends.
struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError error;
  JpegSource* source;
  uint8_t* pixels;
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
  st->pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(pitch * cinfo->output_height), nullptr, 0));
  if (!st->pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = st->pixels + pitch * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
#ifndef JCS_EXTENSIONS
  if (components == 3)
    for (int64_t i = 0; i < pitch * cinfo->output_height; i += 3) std::swap(st->pixels[i], st->pixels[i + 2]);
#endif
  const int32_t width = static_cast<int32_t>(cinfo->output_width);
  const int32_t height = static_cast<int32_t>(cinfo->output_height);
  jpeg_finish_decompress(cinfo);
  if (components == 1) MakeGrayFormat(&image->format);
  else MakeRgb24Format(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = st->pixels;
  st->pixels = nullptr;
  return 0;
}

}  // namespace

int ReadJpegImage(StreamData* s, BASEIMAGE* image) {
  // Failures are reported only for data that starts like a JPEG file.
  uint8_t start[2] = {0, 0};
  bool looksLikeJpeg = ReadExact(s, start, 2) && start[0] == 0xFF && start[1] == 0xD8;
  s->ops.Seek(s->handle, 0, 0);

  JpegState* st = static_cast<JpegState*>(MemAllocZeroed(sizeof(JpegState), nullptr, 0));
  if (!st) return -1;
  st->source = static_cast<JpegSource*>(MemAllocZeroed(sizeof(JpegSource), nullptr, 0));
  if (!st->source) {
    MemFree(st);
    return -1;
  }
  st->cinfo.err = jpeg_std_error(&st->error.pub);
  st->error.pub.error_exit = ErrorExit;
  st->error.pub.output_message = OutputMessage;
  int result;
  if (setjmp(st->error.jump)) {
    if (looksLikeJpeg) ReaderError(kReader, st->error.message);
    result = -1;
  } else {
    jpeg_create_decompress(&st->cinfo);
    st->source->stream = s;
    st->source->pub.init_source = InitSource;
    st->source->pub.fill_input_buffer = FillInputBuffer;
    st->source->pub.skip_input_data = SkipInputData;
    st->source->pub.resync_to_restart = jpeg_resync_to_restart;
    st->source->pub.term_source = TermSource;
    st->cinfo.src = &st->source->pub;
    result = Decode(st, image);
  }
  jpeg_destroy_decompress(&st->cinfo);
  if (result != 0) {
    MemFree(st->pixels);
    image->pixels = nullptr;
  }
  MemFree(st->source);
  MemFree(st);
  return result == 0 ? 0 : -1;
}
