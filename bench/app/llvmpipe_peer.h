// The frame benchmark's peer: Mesa's llvmpipe (through OSMesa) drawing the sample's posed
// character with GLSL shaders equivalent to the sample's own (four-bone skinning, one
// directional light, texture times lit colour).
//
// llvmpipe reads its thread count (LP_NUM_THREADS) once per process, so the peer runs in a
// child process of the benchmark: the same executable started again with kLlvmpipePeerFlag
// and LP_NUM_THREADS set, fed over two pipes. The benchmark process keeps the library and its
// model; for every frame it sends the bone matrices the library computed for that frame's
// animation time, and the child answers with the time its GL work took (clear, uniforms,
// draws, glFinish, which delivers the pixels into the child's colour buffer), so that the
// pipe's round trip is not counted.
//
// Order of calls: Start, Setup once, then any number of Frame and ReadBack, then Stop (or the
// destructor). All on one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The command-line flag that turns the benchmark executable into the peer.
inline constexpr const char kLlvmpipePeerFlag[] = "--llvmpipe-peer";

// One vertex as the peer's vertex shader reads it (the library's four-bone list vertex with
// the mesh's texture coordinate).
struct PeerVertex {
  float position[3];
  float weights[4];
  float normal[3];
  float uv[2];
  uint8_t bones[4];  // into the list's bone table
};

struct PeerList {
  int boneCount = 0;
  std::vector<PeerVertex> vertices;
  std::vector<uint16_t> indices;
};

// What the child needs to draw the character as the device draws it.
struct PeerScene {
  int width = 640, height = 480;
  bool rgb565 = false;  // the colour buffer: 5-6-5 like a 16-bit back buffer, else RGBA 8
  int depthBits = 24;
  int cullMode = 3;    // D3DCULL: 1 none, 2 clockwise, 3 counter-clockwise faces culled
  int depthFunc = 4;   // D3DCMP
  // The vertex shader's constant registers 0 to 18, as the library set them for the draw.
  float constants[19][4] = {};
  // Texture levels as 0xAARRGGBB, largest first, and the sampler's filters and wrap modes.
  int textureWidth = 0, textureHeight = 0;
  std::vector<std::vector<uint32_t>> textureLevels;
  int minFilter = 2, magFilter = 2, mipFilter = 0;  // D3DTEXF
  int addressU = 1, addressV = 1;                    // D3DTADDRESS
  std::vector<PeerList> lists;
};

class LlvmpipePeer {
 public:
  LlvmpipePeer() = default;
  LlvmpipePeer(const LlvmpipePeer&) = delete;
  LlvmpipePeer& operator=(const LlvmpipePeer&) = delete;
  ~LlvmpipePeer() { Stop(); }

  // Starts the child with llvmpipe on `threads` rasterizer threads.
  bool Start(int threads);
  // Sends the scene; false (with Error()) when the child cannot draw it.
  bool Setup(const PeerScene& scene);
  // Draws one frame with these bone columns (per list, boneCount x 3 registers of 4 floats);
  // the child's time for it in nanoseconds, or -1.
  int64_t Frame(const std::vector<std::vector<float>>& boneColumns);
  // A frame of the clear alone (glClear, glFinish); nanoseconds or -1.
  int64_t EmptyFrame();
  // The last frame as 0xAARRGGBB pixels, top row first.
  bool ReadBack(std::vector<uint32_t>* pixels);
  void Stop();
  const std::string& Error() const { return error_; }
  // GL_RENDERER of the child's context (after Setup).
  const std::string& Renderer() const { return renderer_; }

 private:
  bool Fail(const std::string& what);
  pid_t child_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  int width_ = 0, height_ = 0;
  std::string error_;
  std::string renderer_;
};

// The child's side: reads the scene and the frames from standard input, answers on standard
// output. The exit code is 0 after the parent closed the pipe.
int LlvmpipePeerMain();
