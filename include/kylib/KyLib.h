// KyLib: game and multimedia library. The one header an application includes.
//
// Every function returns 0 on success and -1 on failure unless its comment says otherwise;
// creating functions return a handle (a non-negative int) or -1. Text arguments are
// multibyte (Shift-JIS / CP932 by default).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef KYLIB_API
#define KYLIB_API
#endif

#ifdef __cplusplus
extern "C++" {
#endif

// ---------------------------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------------------------
KYLIB_API const char* GetKyLibVersionString();



// ---------------------------------------------------------------------------------------------
// Start-up settings, start-up and shut-down, message pump, window
// ---------------------------------------------------------------------------------------------
// An application's life: start-up settings, StartLibrary, one PumpMessages per frame, then
// EndLibrary. The settings below are set before StartLibrary and are kept across EndLibrary.

// 1: in a window; 0 (default): full screen. Before start-up it only records the choice; after
// it the window is re-styled and the screen made again. -1 when full screen is asked for a
// screen size the display does not offer.
KYLIB_API int ChangeWindowMode(int windowed);
// The window's title (default "KyLib") and its class name (default: the title when one is set,
// else "D123987X"); the class name also names the instance for the double-start test. At most
// 255 bytes each; -1 when longer.
KYLIB_API int SetMainWindowTitle(const char* title);
KYLIB_API int SetMainWindowClassName(const char* className);
// 1: run without a window (no double-start test, no window class or window).
KYLIB_API int SetNoWindowMode(int noWindow);
// 1: no input devices / no sound devices / no drawing device (nor images, movies, models).
KYLIB_API int SetLeaveOutInput(int leaveOut);
KYLIB_API int SetLeaveOutSound(int leaveOut);
KYLIB_API int SetLeaveOutGraphics(int leaveOut);
// 1: a running instance with the same window class is logged and ignored; 0 (default): the
// second instance refuses to start.
KYLIB_API int SetAllowSecondInstance(int allow);
// 1: a full-screen 320 x 240 request the display cannot show starts in a window instead of on
// a doubled 640 x 480 screen.
KYLIB_API int SetWindowForUnsupported320x240(int window);
// 1: keep running while the window is inactive or minimised (default 0: PumpMessages waits).
KYLIB_API int SetAlwaysRun(int alwaysRun);
// 1: confine the cursor to the client area while the window is active (window mode).
KYLIB_API int SetClipCursorToWindow(int clip);
// Window-mode look: style index 0..9 (-1 for another value), a sizable frame, a hidden
// window, a layered window.
KYLIB_API int SetWindowStyleIndex(int index);
KYLIB_API int SetWindowSizableFrame(int sizable);
KYLIB_API int SetWindowHidden(int hidden);
KYLIB_API int SetWindowLayered(int layered);
// The client size in window mode (the zoom follows from it unless fixed); width or height 0 or
// less drops the setting. 1: the given (or current) client size stays as it is.
KYLIB_API int SetWindowClientSize(int width, int height);
KYLIB_API int SetWindowFixedClientSize(int fixed);
// The window's position in window mode instead of the centre of the desktop.
KYLIB_API int SetWindowPosition(int x, int y);
// 1: Alt+Enter and the maximize box switch between window and full screen; the callback runs
// after each switch.
KYLIB_API int SetWindowModeToggleAllowed(int allowed);
KYLIB_API int SetWindowModeToggleCallback(void (*callback)(void* user), void* user);
// 1: the close button only records the request (IsWindowCloseRequested); the application
// ends by itself. 0 (default): the window is destroyed and PumpMessages returns -1.
KYLIB_API int SetWindowCloseByApplication(int byApplication);
KYLIB_API int GetWindowCloseRequested();
// Called with (1 active / 0 inactive, user) when the window's activation changes.
KYLIB_API int SetActivationCallback(int (*callback)(int active, void* user), void* user);
// Sees every message of the main window first: setting *handled to 1 makes its result the
// window procedure's. window is the window's handle; message, wParam, lParam as Windows has them.
KYLIB_API int SetWindowMessageHook(intptr_t (*hook)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam,
                                                    int* handled));

// 0 on success or when already started; -1 on failure (what was set up is taken down again).
KYLIB_API int StartLibrary();
// Takes everything down and writes the memory dump to the log; 0 (also when not started).
KYLIB_API int EndLibrary();
// Once per frame: 0 while the application may go on, -1 once the window is gone or the
// library must end. Waits while the window is inactive unless always-run is on.
KYLIB_API int PumpMessages();

// The library's time base: milliseconds (31 bits; -1 before start-up) and microseconds (with
// 1, the processor's time-stamp counter is used when it can be).
KYLIB_API int GetMillisecondCount();
KYLIB_API int64_t GetMicrosecondCount(int useTimeStampCounter);
// A pseudo-random number from 0 to maximum (inclusive), seeded at start-up.
KYLIB_API int GetRandomNumber(int maximum);

// Window zoom (window mode): a y of 0 or less takes x; factors of 0 or less become 1.0.
KYLIB_API int SetWindowZoom(double x, double y);
// Either pointer may be null; 1.0 and 1.0 in full screen. Returns zoom x.
KYLIB_API double GetWindowZoom(double* x, double* y);
// 1 show, 0 hide, -1 apply the current choice again.
KYLIB_API int SetCursorVisible(int visible);
// Clipboard text (CP932). With a buffer: copies at most bufferSize - 1 bytes and a terminator
// (never half a character) and returns 0; with a null buffer returns the size the text needs
// plus one. -1 when the clipboard cannot be opened or holds no text.
KYLIB_API int ReadClipboardText(char* buffer, int bufferSize);
KYLIB_API int WriteClipboardText(const char* text);
// Files dropped on the window (up to 1000 names, in the order dropped).
KYLIB_API int GetDroppedFileCount();
// The name's length; with a buffer copies the name (-1 when it does not fit or no such file).
KYLIB_API int GetDroppedFileName(int index, char* buffer, int bufferSize);
KYLIB_API int ClearDroppedFiles();



// ---------------------------------------------------------------------------------------------
// Log and memory
// ---------------------------------------------------------------------------------------------
// Start-up settings: set them before StartLibrary; they are kept across EndLibrary.

// 1: no log file is created and nothing is written to it.
KYLIB_API int SetLogOff(int off);
// 1: the log file is named after the start time, e.g. "Log2012_4_15_9_5_30.txt".
KYLIB_API int SetLogDatedName(int dated);
// 1: lines get no "<milliseconds>:" prefix.
KYLIB_API int SetLogNoTimeStamp(int noTimeStamp);
// The folder the log file is written to (default: the current directory at start-up).
// -1 when the path is longer than 1023 bytes.
KYLIB_API int SetLogFolder(const char* folder);
// 1: the on-screen log is drawn over the screen at every flip. Start-up sets it up disabled;
// enable it after StartLibrary.
KYLIB_API int SetOnScreenLogEnabled(int enabled);

// Tracked memory. Each block carries the caller's name, line and a serial number; the
// settings write trace lines to the log.
// 1: every allocation, reallocation and release writes a trace line.
KYLIB_API int SetMemoryTraceAll(int traceAll);
// 1: every allocation, reallocation and release writes the totals of live bytes and blocks.
KYLIB_API int SetMemoryPrintTotals(int printTotals);
// 1: every allocation, reallocation and release checks all live blocks for overwrites.
KYLIB_API int SetMemoryCheckEachTime(int checkEachTime);
// Blocks of this size are traced (default 0); a negative value traces every block.
KYLIB_API int SetMemoryTraceSize(int size);

// The character set used to walk multibyte text: 1 Shift-JIS (code page 932), 2 Hangul (949),
// 3 Big5 (950), 4 GB2312 (936). Without it start-up chooses from the system's code page.
// -1 for another value.
KYLIB_API int SetCharCodeKind(int kind);



// ---------------------------------------------------------------------------------------------
// Asynchronous loading
// ---------------------------------------------------------------------------------------------
// 1: the loading functions return a handle at once and load on a load thread; the handle is
// refused by drawing and changing functions until its load has finished. Default 0.
KYLIB_API int SetUseAsyncLoad(int use);
// The number of loads queued or running on the load threads (0 once everything has loaded).
KYLIB_API int GetAsyncLoadCount();
// A handle of any kind: 1 while its load is queued or running, 0 once it has loaded, -1 when
// it is not a valid handle (a load that failed leaves its handle deleted).
KYLIB_API int GetHandleLoadState(int handle);



// ---------------------------------------------------------------------------------------------
// Files and archives
// ---------------------------------------------------------------------------------------------

// A file handle of the stream function table (pointer-sized; 0 means failure) and a search
// handle (-1 means failure).
typedef uintptr_t FileHandle;
typedef intptr_t FileFindHandle;

// Calendar fields of a file time, in local time.
struct DateTimeInfo {
  int32_t year, month, day, hour, minute, second;
};

// One match of a file search.
struct FileFindInfo {
  char name[260];
  int32_t isDirectory;   // 1 for a directory
  uint32_t sizeLow;      // size, low word first
  uint32_t sizeHigh;
  DateTimeInfo creationTime;
  DateTimeInfo lastWriteTime;
};

// The twelve file operations through which the library reads every file, in this order. An
// application may install its own with SetStreamFunctionTable. Positions and sizes are 32-bit.
struct StreamFunctionTable {
  FileHandle (*Open)(const char* path, int useCache, int blockRead, int asyncRead);  // 0: failure
  int (*Close)(FileHandle file);
  int (*Tell)(FileHandle file);
  int (*Seek)(FileHandle file, int32_t offset, int origin);  // origin 0 start, 1 current, 2 end
  size_t (*Read)(void* buffer, size_t blockSize, size_t blockCount, FileHandle file);  // whole blocks
  int (*Eof)(FileHandle file);        // non-zero once a read met the end
  int (*IdleCheck)(FileHandle file);  // 1 when no request is outstanding
  int (*ChangeDir)(const char* path);
  int (*GetDir)(char* buffer);        // buffer of at least 260 bytes
  FileFindHandle (*FindFirst)(const char* pattern, FileFindInfo* info);  // info may be null
  int (*FindNext)(FileFindHandle find, FileFindInfo* info);             // -1: no more
  int (*FindClose)(FileFindHandle find);
};

// Installs a copy of table; null restores the default (disk only, or archives first).
KYLIB_API int SetStreamFunctionTable(const StreamFunctionTable* table);
// 1: the default table reads plain files only. Kept across a restart of the library.
KYLIB_API int SetDiskOnlyMode(int diskOnly);
// 0 (default): a path whose folder has an archive beside it is read from the archive;
// 1: the plain file is tried first.
KYLIB_API int SetDiskFirstMode(int diskFirst);
// The key string archives are read with (null: none, the built-in fill is used).
KYLIB_API int SetArchiveKeyString(const char* key);
// The archive extension without the dot (null or empty: "KYA").
KYLIB_API int SetArchiveExtension(const char* extension);

// Each forwards to the operation of the same name in the current table.
KYLIB_API FileHandle FileOpen(const char* path, int useCache, int blockRead, int asyncRead);
KYLIB_API int FileClose(FileHandle file);
KYLIB_API int FileTell(FileHandle file);
KYLIB_API int FileSeek(FileHandle file, int32_t offset, int origin);
KYLIB_API size_t FileRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file);
KYLIB_API int FileEof(FileHandle file);
KYLIB_API int FileIdleCheck(FileHandle file);
KYLIB_API int FileChangeDir(const char* path);
KYLIB_API int FileGetDir(char* buffer);
KYLIB_API FileFindHandle FileFindFirst(const char* pattern, FileFindInfo* info);
KYLIB_API int FileFindNext(FileFindHandle find, FileFindInfo* info);
KYLIB_API int FileFindClose(FileFindHandle find);



// ---------------------------------------------------------------------------------------------
// Vector and matrix math
// ---------------------------------------------------------------------------------------------

// Row vectors, left-handed space, angles in radians. A point is transformed as the row
// (x, y, z, 1) times the matrix; applying A first and B second is A x B.
struct VEC3F {
  float x, y, z;
};
struct MAT44F {
  float m[4][4];  // m[row][column]; translation in m[3][0..2]
};

KYLIB_API int MatIdentity(MAT44F* out);
KYLIB_API int MatMultiply(MAT44F* out, const MAT44F* a, const MAT44F* b);
// Vertical field of view; aspect is height over width. -1 (out untouched) when degenerate.
KYLIB_API int MatPerspectiveFov(MAT44F* out, float fov, float nearZ, float farZ, float aspect);
KYLIB_API int MatScale(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationX(MAT44F* out, float angle);
KYLIB_API int MatRotationY(MAT44F* out, float angle);
KYLIB_API int MatRotationZ(MAT44F* out, float angle);
KYLIB_API int MatTranslation(MAT44F* out, float x, float y, float z);
KYLIB_API int MatTranspose(MAT44F* out, const MAT44F* in);
// -1 (out untouched) when |determinant| < 1e-7.
KYLIB_API int MatInverse(MAT44F* out, const MAT44F* in);
KYLIB_API int MatViewport(MAT44F* out, float centerX, float centerY, float width, float height);
KYLIB_API int MatLookAt(MAT44F* out, const VEC3F* eye, const VEC3F* target, const VEC3F* up);
// Euler rotations: the first named axis is applied first.
KYLIB_API int MatRotationXYZ(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationXZY(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationYXZ(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationYZX(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationZXY(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationZYX(MAT44F* out, float x, float y, float z);
// Angles back from the upper 3x3 block; -1 at gimbal lock (the lock angles are still stored).
// Any output may be null.
KYLIB_API int MatToEulerXYZ(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerXZY(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerYXZ(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerYZX(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerZXY(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerZYX(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int VecNormalize(VEC3F* out, const VEC3F* in);
KYLIB_API int VecSubtract(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API int VecAdd(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API int VecCross(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API float VecDot(const VEC3F* a, const VEC3F* b);
// x, y, z of (v, 1) x m, without division by w.
KYLIB_API int VecTransform(VEC3F* out, const VEC3F* v, const MAT44F* m);
KYLIB_API int VecTransform4(VEC3F* outXYZ, float* outW, const VEC3F* inXYZ, float inW, const MAT44F* m);



// ---------------------------------------------------------------------------------------------
// Images, graphs, 2D drawing and software images
// ---------------------------------------------------------------------------------------------

// How the bits of one pixel hold red, green, blue and alpha, or which palette entry they
// index, or which compressed or floating-point layout they use.
enum ColorFormatKind : uint32_t {
  COLOR_FORMAT_MASKED = 0,     // ordinary masked pixels (palette indices when pixelBytes is 1)
  COLOR_FORMAT_DXT1 = 1,       // 4 x 4 blocks of 8 bytes
  COLOR_FORMAT_DXT2 = 2,       // 4 x 4 blocks of 16 bytes, DXT2 to DXT5
  COLOR_FORMAT_DXT3 = 3,
  COLOR_FORMAT_DXT4 = 4,
  COLOR_FORMAT_DXT5 = 5,
  COLOR_FORMAT_FLOAT16X4 = 6,  // four 16-bit floats
  COLOR_FORMAT_FLOAT32X4 = 7,  // four 32-bit floats
  COLOR_FORMAT_INT16X1 = 8,    // one 16-bit integer channel
  COLOR_FORMAT_FLOAT16X1 = 9,  // one 16-bit float
  COLOR_FORMAT_FLOAT32X1 = 10  // one 32-bit float
};

struct ColorFormat {
  uint16_t bitDepth;    // 8, 16, 24, 32, 64 or 128
  uint16_t pixelBytes;  // bitDepth / 8; 1 means a palette image for packing and reading
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;  // bits of each channel, 0 = absent
  uint8_t redShift, greenShift, blueShift, alphaShift;  // position of each channel's lowest bit
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t fillerMask;       // bits of no channel (the X of X8R8G8B8); packing sets them
  uint8_t palette[256 * 4];  // blue, green, red, alpha per entry
  uint8_t fillerShift, fillerWidth;
  uint32_t kind;  // ColorFormatKind
};

// An image in system memory: rows top row first; the pixels are allocated with the library's
// allocator. sharedPixels is 1 when the pixels belong to someone else (a bitmap the image was
// made from): freeing the image then leaves them alone.
struct BASEIMAGE {
  ColorFormat format;
  int32_t width, height;
  int32_t pitch;      // bytes from one row to the next (0 for DXT kinds)
  void* pixels;
  int32_t mipLevels;  // 0 or 1: one image; 2 or more: that many levels one after another
  int32_t sharedPixels;
};

// Format builders.
KYLIB_API void MakePaletteFormat(ColorFormat* format);
KYLIB_API void MakeXrgb32Format(ColorFormat* format);
KYLIB_API void MakeArgb32Format(ColorFormat* format);
KYLIB_API void MakeRgb24Format(ColorFormat* format);
KYLIB_API void MakeGrayFormat(ColorFormat* format);
KYLIB_API void MakeMaskFormat(ColorFormat* format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                              uint32_t blueMask, uint32_t alphaMask);
KYLIB_API void ComputeFillerMask(ColorFormat* format);
// The shared format of a Direct3D 9 format code, or null for codes without one.
KYLIB_API const ColorFormat* FormatOfD3DFormat(uint32_t d3dFormat);

// Colour values (r, g, b, a each 0..255).
KYLIB_API uint32_t PackColor(const ColorFormat* format, int r, int g, int b, int a);
KYLIB_API void UnpackColor(const ColorFormat* format, uint32_t value, int* r, int* g, int* b, int* a);
// The colour value of (red, green, blue), each 0 to 255, for the current screen: what drawing
// functions take as a colour.
KYLIB_API uint32_t ScreenColor(int red, int green, int blue);

// Base images.
KYLIB_API int AllocBaseImage(int width, int height, const ColorFormat* format, BASEIMAGE* image);
KYLIB_API int AllocArgb32BaseImage(int width, int height, BASEIMAGE* image);
KYLIB_API int AllocXrgb32BaseImage(int width, int height, BASEIMAGE* image);
KYLIB_API int FreeBaseImage(BASEIMAGE* image);
KYLIB_API int BaseImageByteSize(const BASEIMAGE* image);
KYLIB_API int PutBaseImagePixel(BASEIMAGE* image, int x, int y, int r, int g, int b, int a);
KYLIB_API int ReadBaseImagePixel(BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a);
KYLIB_API uint32_t ReadPixelAsArgb(const BASEIMAGE* image, int x, int y);
KYLIB_API int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height);
KYLIB_API int MirrorBaseImageX(BASEIMAGE* image);
KYLIB_API int RotateBaseImage180(BASEIMAGE* image);
// -1 for compressed kinds; 0 no alpha; 1 all opaque; 2 only opaque and clear; 3 translucent.
KYLIB_API int ClassifyBaseImageAlpha(const BASEIMAGE* image);
KYLIB_API int ExpandCompressedBaseImage(BASEIMAGE* image);
KYLIB_API int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY,
                                BASEIMAGE* source, BASEIMAGE* dest);
KYLIB_API int CopyBaseImageWhole(int destX, int destY, BASEIMAGE* source, BASEIMAGE* dest);
KYLIB_API int ResampleBaseImageRect(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE* source,
                                    int destX1, int destY1, int destX2, int destY2, BASEIMAGE* dest,
                                    int bilinear);

// Image files (BMP, JPEG, PNG, TGA, DDS and the raw "BGRA" format) into base images.
struct StreamData;
// A reader returns 0 when it read the image; any other value when the data is not its format.
typedef int (*ImageReader)(StreamData* stream, BASEIMAGE* image);
// Registers a reader tried before the built-in ones (at most 10); -1 when the list is full.
KYLIB_API int AddUserImageReader(ImageReader reader);
// Removes every reader registered with AddUserImageReader.
KYLIB_API int ClearUserImageReaders();
// 1: a 32-bit BMP whose fourth bytes are all 0 loads without alpha.
KYLIB_API int SetBmpAlphaCheck(int check);
// Reads an image file (or a file image in memory) into a base image; free it with FreeBaseImage.
KYLIB_API int LoadBaseImage(const char* path, BASEIMAGE* image);
KYLIB_API int LoadBaseImageFromMemory(const void* data, int size, BASEIMAGE* image);



#ifdef __cplusplus
}
#endif

// Each subsystem's functions, in a header of its own.
#include "kylib/graphics.h"  // drawing device, draw screens, states, shaders, camera, lights
#include "kylib/graph.h"     // graph handles and 2D drawing
#include "kylib/font.h"      // fonts and strings
#include "kylib/model.h"     // models
#include "kylib/input.h"     // keyboard, mouse, joypads, character input
#include "kylib/sound.h"     // sound
