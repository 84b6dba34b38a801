// The llvmpipe peer of the sample's frame benchmark: the parent's client (spawn, scene,
// frames, read-back) and the child's GL renderer. See llvmpipe_peer.h.
#include "bench/app/llvmpipe_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

// This has to come before the GL headers, because glext.h declares the newer entry points such as
// glCreateShader as callable functions only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>

extern char** environ;

namespace {

// Requests from the parent; every one but 'Q' is answered.
enum : uint8_t { kSetup = 'S', kFrame = 'F', kEmptyFrame = 'E', kReadBack = 'R', kQuit = 'Q' };

// Limits the child checks the scene against (far above the sample's character).
constexpr uint32_t kMaxSide = 8192, kMaxLists = 64, kMaxListBones = 54, kMaxVertices = 65536,
                   kMaxIndices = 3u * 1024u * 1024u, kMaxLevels = 16;

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write stopped
// and retries after a signal. On false, part of the data may already be sent, so the stream can't
// be used for another message.
bool WriteAll(int fd, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    ssize_t n = write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// A read of 0 bytes means the other side closed its end, and it counts as a failure. A request for
// 0 bytes succeeds without touching the pipe, which lets an empty text or a list without indices
// pass.
bool ReadAll(int fd, void* data, size_t bytes) {
  unsigned char* p = static_cast<unsigned char*>(data);
  while (bytes > 0) {
    ssize_t n = read(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// A request built in memory and written in one go.
struct Message {
  std::vector<unsigned char> bytes;
  template <typename T>
  void Put(const T& v) {
    // Values travel as their raw memory, with native byte order and layout. That works because
    // both ends are the same executable; T must be plain data without pointers.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  void PutBytes(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
};

// T may be an array: Get with the address of int32_t head[15] reads all 60 bytes or fails.
template <typename T>
bool Get(int fd, T* v) {
  return ReadAll(fd, v, sizeof *v);
}

}  // namespace

// ---- the parent's side -------------------------------------------------------------------------

bool LlvmpipePeer::Fail(const std::string& what) {
  // Stop leaves error_ alone, so the reason survives the shutdown. Afterwards child_ is -1 and the
  // later calls are refused until Start is called again.
  error_ = what;
  Stop();
  return false;
}

bool LlvmpipePeer::Start(int threads) {
  Stop();
  error_.clear();
  int down[2], up[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited a copy of
  // down[1], its standard input would never reach end of file after the parent closed its own
  // copy.
  if (pipe2(down, O_CLOEXEC) != 0) return Fail("pipe: " + std::string(std::strerror(errno)));
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]), close(down[1]);
    return Fail("pipe: " + std::string(std::strerror(errno)));
  }
  // The child's environment: ours with llvmpipe and its thread count fixed.
  std::vector<std::string> env;
  // Inherited settings of the two variables are dropped first, since with duplicate names a lookup
  // could find the old value. Both prefixes are 15 characters long, including the equals sign.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0 && std::strncmp(*e, "GALLIUM_DRIVER=", 15) != 0) env.emplace_back(*e);
  env.push_back("LP_NUM_THREADS=" + std::to_string(threads));
  env.push_back("GALLIUM_DRIVER=llvmpipe");
  std::vector<char*> envp;
  // The pointers are taken only once env is complete: a later push_back could move the strings and
  // leave these pointers dangling.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The link is resolved in the spawned process, which at that point still runs this executable,
  // so the same program starts again whatever path it was launched by.
  char self[] = "/proc/self/exe";
  char flag[sizeof kLlvmpipePeerFlag];
  std::memcpy(flag, kLlvmpipePeerFlag, sizeof flag);
  char* argv[] = {self, flag, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made here don't carry the close-on-exec flag, so standard input and output stay
  // open in the new program while the original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why the message below is built from rc
  // and not from errno.
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the child's ends. If it kept up[1] open, a read from a child that
  // had ended would block forever where it should report end of file.
  close(down[0]);
  close(up[1]);
  if (rc != 0) {
    close(down[1]), close(up[0]);
    return Fail("posix_spawn: " + std::string(std::strerror(rc)));
  }
  // The members are set only after everything succeeded, so a Stop run by an earlier Fail finds
  // nothing to close or wait for.
  child_ = pid;
  toChild_ = down[1];
  fromChild_ = up[0];
  return true;
}

bool LlvmpipePeer::Setup(const PeerScene& scene) {
  if (child_ < 0) return Fail("the peer is not running");
  Message m;
  m.Put(kSetup);
  // SetUp picks these 15 values by position, so an insertion or a reordering here must be matched
  // there. The rest follows in the order SetUp reads it: constants, texture levels, lists.
  const int32_t head[] = {scene.width,       scene.height,        scene.rgb565 ? 1 : 0, scene.depthBits,
                          scene.cullMode,    scene.depthFunc,     scene.textureWidth,   scene.textureHeight,
                          static_cast<int32_t>(scene.textureLevels.size()), scene.minFilter, scene.magFilter,
                          scene.mipFilter,   scene.addressU,      scene.addressV,       static_cast<int32_t>(scene.lists.size())};
  m.Put(head);
  m.PutBytes(scene.constants, sizeof scene.constants);
  for (const std::vector<uint32_t>& level : scene.textureLevels) {
    m.Put(static_cast<uint32_t>(level.size()));
    m.PutBytes(level.data(), level.size() * 4);
  }
  for (const PeerList& list : scene.lists) {
    const uint32_t counts[] = {static_cast<uint32_t>(list.boneCount), static_cast<uint32_t>(list.vertices.size()),
                               static_cast<uint32_t>(list.indices.size())};
    m.Put(counts);
    m.PutBytes(list.vertices.data(), list.vertices.size() * sizeof(PeerVertex));
    m.PutBytes(list.indices.data(), list.indices.size() * 2);
  }
  // The process must ignore SIGPIPE, as the benchmark's main does; otherwise writing to a child
  // that has ended would kill the benchmark and this error would never be returned.
  if (!WriteAll(toChild_, m.bytes.data(), m.bytes.size())) return Fail("the peer did not take the scene");
  int32_t status = -1;
  uint32_t length = 0;
  // The length limit stops a garbled answer from causing a huge allocation. The longest shader log
  // the child sends fits: its buffer holds 2048 bytes, plus a short prefix.
  if (!Get(fromChild_, &status) || !Get(fromChild_, &length) || length > 4096) return Fail("the peer did not answer");
  std::string text(length, '\0');
  if (!ReadAll(fromChild_, text.data(), length)) return Fail("the peer did not answer");
  if (status != 0) return Fail("the peer could not set up: " + text);
  // The same text field carries the renderer's name on status 0 and the reason for the failure
  // otherwise.
  renderer_ = text;
  width_ = scene.width;
  height_ = scene.height;
  return true;
}

// No counts are sent with the columns: the child works out the size from the bone counts given at
// Setup. The outer vector must therefore have the same lists in the same order, each with
// boneCount x 12 floats; 20 bones make 240 floats or 960 bytes. With too few, both sides would
// wait for each other.
int64_t LlvmpipePeer::Frame(const std::vector<std::vector<float>>& boneColumns) {
  if (child_ < 0) return -1;
  Message m;
  m.Put(kFrame);
  for (const std::vector<float>& columns : boneColumns) m.PutBytes(columns.data(), columns.size() * 4);
  int64_t ns = -1;
  if (!WriteAll(toChild_, m.bytes.data(), m.bytes.size()) || !Get(fromChild_, &ns)) {
    Fail("the peer stopped during a frame");
    return -1;
  }
  return ns;
}

int64_t LlvmpipePeer::EmptyFrame() {
  if (child_ < 0) return -1;
  const uint8_t request = kEmptyFrame;
  int64_t ns = -1;
  if (!WriteAll(toChild_, &request, 1) || !Get(fromChild_, &ns)) {
    Fail("the peer stopped during a frame");
    return -1;
  }
  return ns;
}

bool LlvmpipePeer::ReadBack(std::vector<uint32_t>* pixels) {
  if (child_ < 0) return false;
  const uint8_t request = kReadBack;
  // The answer has no length in front, so its size comes from the scene of the last Setup: 640 x
  // 480 gives 307200 pixels, or 1228800 bytes.
  pixels->resize(static_cast<size_t>(width_) * height_);
  if (!WriteAll(toChild_, &request, 1) || !ReadAll(fromChild_, pixels->data(), pixels->size() * 4))
    return Fail("the peer did not send its frame");
  return true;
}

// May be called repeatedly and before any Start, since each step checks its descriptor or process
// id, and all of them are reset to -1.
void LlvmpipePeer::Stop() {
  if (toChild_ >= 0) {
    const uint8_t request = kQuit;
    (void)WriteAll(toChild_, &request, 1);
    // Closing the pipe also ends the child if the quit request could not be written, because its
    // next read then reports end of file.
    close(toChild_);
  }
  // This comes before the wait on purpose: a child still blocked on writing an answer gets a write
  // error and leaves, where otherwise waitpid would never return.
  if (fromChild_ >= 0) close(fromChild_);
  toChild_ = fromChild_ = -1;
  if (child_ > 0) {
    int status = 0;
    // Waiting collects the exit status so that no zombie process remains; a signal only restarts
    // the wait.
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

// ---- the child's side --------------------------------------------------------------------------

namespace {

// The sample's vertex shader in GLSL, register for register: four bones blended with all four
// weights (unused ones weigh 0), world to view to clip, the light in view space, the material
// and ambient terms, the colour clamped as a colour output is. Two adjustments carry the
// device's conventions: depth from [0, w] to [-w, w], and pixel centres on integer coordinates
// (half a pixel right and down against GL's centres).
const char kVertexShader[] = R"(#version 330 core
uniform mat4 projection;        // c2..c5 as rows
uniform mat4 view;              // c6..c9 as rows
uniform vec4 ambientEmissive;   // c1: global ambient x material ambient + emissive
uniform vec4 materialDiffuse;   // c11
uniform vec3 lightDirection;    // c15: in view space
uniform vec4 lightDiffuse;      // c16
uniform vec4 lightAmbient;      // c18: light ambient x material ambient
uniform vec4 bones[162];        // three column registers per bone
uniform vec2 pixelCentre;       // (1 / width, -1 / height)
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 weights;
layout(location = 2) in vec3 normal;
layout(location = 3) in vec2 uv;
layout(location = 4) in uvec4 boneIndex;
out vec4 colour;
out vec2 texCoord;
void main() {
  vec4 p4 = vec4(position, 1.0);
  vec3 p = vec3(0.0), n = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    int b = int(boneIndex[j]) * 3;
    vec4 x = bones[b], y = bones[b + 1], z = bones[b + 2];
    p += weights[j] * vec3(dot(p4, x), dot(p4, y), dot(p4, z));
    n += weights[j] * vec3(dot(normal, x.xyz), dot(normal, y.xyz), dot(normal, z.xyz));
  }
  vec4 clip = projection * (view * vec4(p, 1.0));
  clip.z = 2.0 * clip.z - clip.w;
  clip.xy += pixelCentre * clip.w;
  gl_Position = clip;
  float lit = max(dot(normalize(mat3(view) * n), -lightDirection), 0.0);
  vec4 c = lightDiffuse * materialDiffuse * lit + lightAmbient + ambientEmissive;
  c.w = materialDiffuse.w;
  colour = clamp(c, 0.0, 1.0);
  texCoord = uv;
}
)";

// The sample's pixel shader: the texture times the lit vertex colour.
const char kFragmentShader[] = R"(#version 330 core
uniform sampler2D diffuseTexture;
in vec4 colour;
in vec2 texCoord;
out vec4 fragment;
void main() { fragment = texture(diffuseTexture, texCoord) * colour; }
)";

struct ChildList {
  int boneCount = 0;
  GLsizei indexCount = 0;
  // buffers[0] holds the vertices and buffers[1] the indices. They live as long as the context;
  // nothing deletes them one by one.
  GLuint vao = 0, buffers[2] = {0, 0};
};

struct Child {
  OSMesaContext context = nullptr;
  // OSMesa draws straight into this memory, so the vector must not be resized or freed while the
  // context is current.
  std::vector<unsigned char> colour;
  int width = 0, height = 0;
  bool rgb565 = false;
  GLuint program = 0, texture = 0;
  GLint bonesAt = -1;
  std::vector<ChildList> lists;
  // Holds the bone columns of all lists back to back, and is kept between frames so that only the
  // first frame allocates.
  std::vector<float> boneBuffer;
  std::string error;
};

// The shader is returned even when it does not compile; the caller has to look at the error text,
// which stays untouched on success.
GLuint CompileShader(GLenum kind, const char* source, std::string* error) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    *error = std::string("GLSL: ") + log;
  }
  return s;
}

GLenum DepthFunction(int d3dCompare) {
  // Indexed directly by the Direct3D compare value, which starts at 1, so entry 0 is only a
  // filler. The value 4 gives GL_LEQUAL, which is also the result for anything outside 1 to 8.
  static const GLenum kFunctions[] = {GL_NEVER, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return d3dCompare >= 1 && d3dCompare <= 8 ? kFunctions[d3dCompare] : GL_LEQUAL;
}
GLint Wrap(int d3dAddress) {
  // The value 1 and any value not listed repeat the texture. With 4, GL's default border colour
  // applies, since SetUp sets none.
  switch (d3dAddress) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

bool Fail(Child* c, const std::string& what) {
  // Only the first reason is kept, and the constant false lets callers report and return in one
  // statement.
  if (c->error.empty()) c->error = what;
  return false;
}

// Reads the scene and builds the context, the program, the texture and the buffers.
bool SetUp(Child* c) {
  int32_t head[15];
  if (!Get(STDIN_FILENO, &head)) return Fail(c, "short scene");
  const int width = head[0], height = head[1], depthBits = head[3];
  c->rgb565 = head[2] != 0;
  const int cullMode = head[4], depthFunc = head[5], texWidth = head[6], texHeight = head[7], levels = head[8];
  const int minFilter = head[9], magFilter = head[10], mipFilter = head[11], addressU = head[12], addressV = head[13];
  const int listCount = head[14];
  // The sign is tested before the cast to unsigned, and all sizes are bounded before any of them
  // decides an allocation or a loop count.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxSide || static_cast<uint32_t>(height) > kMaxSide ||
      texWidth <= 0 || texHeight <= 0 || static_cast<uint32_t>(texWidth) > kMaxSide ||
      static_cast<uint32_t>(texHeight) > kMaxSide || levels < 1 || static_cast<uint32_t>(levels) > kMaxLevels ||
      listCount < 1 || static_cast<uint32_t>(listCount) > kMaxLists)
    return Fail(c, "scene sizes out of range");
  float constants[19][4];
  if (!Get(STDIN_FILENO, &constants)) return Fail(c, "short scene");

  c->width = width;
  c->height = height;
  // Two bytes per pixel for 5-6-5, four for RGBA: 614400 or 1228800 bytes at 640 x 480. It must
  // have its final size before OSMesaMakeCurrent receives its address.
  c->colour.assign(static_cast<size_t>(width) * height * (c->rgb565 ? 2 : 4), 0);
  // Pairs of name and value, ended by a 0. The 3.3 core context matches the "#version 330 core" of
  // both shaders.
  const int attribs[] = {OSMESA_FORMAT, c->rgb565 ? OSMESA_RGB_565 : OSMESA_RGBA, OSMESA_DEPTH_BITS, depthBits,
                         OSMESA_STENCIL_BITS, 0, OSMESA_PROFILE, OSMESA_CORE_PROFILE,
                         OSMESA_CONTEXT_MAJOR_VERSION, 3, OSMESA_CONTEXT_MINOR_VERSION, 3, 0};
  c->context = OSMesaCreateContextAttribs(attribs, nullptr);
  if (!c->context) return Fail(c, "no OSMesa context");
  if (!OSMesaMakeCurrent(c->context, c->colour.data(), c->rgb565 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE, width, height))
    return Fail(c, "OSMesaMakeCurrent failed");

  std::string error;
  c->program = glCreateProgram();
  glAttachShader(c->program, CompileShader(GL_VERTEX_SHADER, kVertexShader, &error));
  glAttachShader(c->program, CompileShader(GL_FRAGMENT_SHADER, kFragmentShader, &error));
  glLinkProgram(c->program);
  GLint linked = 0;
  glGetProgramiv(c->program, GL_LINK_STATUS, &linked);
  // Compile errors are reported ahead of the link status, because a shader that did not compile
  // also makes the link fail and its log says more.
  if (!error.empty()) return Fail(c, error);
  if (!linked) return Fail(c, "GLSL program did not link");
  // The glUniform calls below act on the program in use, so this has to precede them.
  glUseProgram(c->program);
  const GLuint p = c->program;
  // The pointer starts at register 2 and the upload runs on through register 5, 16 floats in all.
  // GL_TRUE makes each register a matrix row, so the shader's projection * v yields the dot
  // product of each register with v.
  glUniformMatrix4fv(glGetUniformLocation(p, "projection"), 1, GL_TRUE, constants[2]);
  glUniformMatrix4fv(glGetUniformLocation(p, "view"), 1, GL_TRUE, constants[6]);
  glUniform4fv(glGetUniformLocation(p, "ambientEmissive"), 1, constants[1]);
  glUniform4fv(glGetUniformLocation(p, "materialDiffuse"), 1, constants[11]);
  glUniform3fv(glGetUniformLocation(p, "lightDirection"), 1, constants[15]);
  glUniform4fv(glGetUniformLocation(p, "lightDiffuse"), 1, constants[16]);
  glUniform4fv(glGetUniformLocation(p, "lightAmbient"), 1, constants[18]);
  // Clip space is 2 units wide across the picture, so at 640 pixels one pixel is 2/640 and half a
  // pixel is 1/640. The y value is negative because GL's y axis points up and the shift goes down.
  glUniform2f(glGetUniformLocation(p, "pixelCentre"), 1.0f / static_cast<float>(width), -1.0f / static_cast<float>(height));
  glUniform1i(glGetUniformLocation(p, "diffuseTexture"), 0);
  c->bonesAt = glGetUniformLocation(p, "bones");

  glGenTextures(1, &c->texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, c->texture);
  for (int level = 0; level < levels; ++level) {
    // Each level halves the size but never goes below 1: a 256 x 64 texture has level 7 at 2 x 1,
    // since 64 >> 7 is 0. The sender's count must match this exactly.
    const int w = std::max(1, texWidth >> level), h = std::max(1, texHeight >> level);
    uint32_t count = 0;
    if (!Get(STDIN_FILENO, &count) || count != static_cast<uint32_t>(w) * static_cast<uint32_t>(h))
      return Fail(c, "texture level of the wrong size");
    std::vector<uint32_t> pixels(count);
    if (!ReadAll(STDIN_FILENO, pixels.data(), count * 4u)) return Fail(c, "short texture");
    // On a little-endian machine 0xAARRGGBB lies in memory as B, G, R, A, hence GL_BGRA with byte
    // components.
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  }
  const bool mips = mipFilter != 0 && levels > 1;
  const bool linearMin = minFilter >= 2;
  // Direct3D keeps the filter within a level and the one between levels apart, while GL joins them
  // in one value. A minFilter of 2 with a mipFilter of 1 becomes GL_LINEAR_MIPMAP_NEAREST; values
  // above 2 count as linear.
  GLint min = linearMin ? GL_LINEAR : GL_NEAREST;
  if (mips) {
    if (mipFilter >= 2) min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    else min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // GL treats a mipmapped texture as incomplete if levels up to its maximum are absent, so the
  // maximum is set to the last level that was sent, or to 0 without mipmapping.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mips ? levels - 1 : 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter >= 2 ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, Wrap(addressU));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, Wrap(addressV));

  for (int i = 0; i < listCount; ++i) {
    uint32_t counts[3];
    if (!Get(STDIN_FILENO, &counts)) return Fail(c, "short list");
    const uint32_t bones = counts[0], vertices = counts[1], indices = counts[2];
    // The limit of 54 bones fills the shader's array exactly: 54 x 3 = 162 registers. An empty
    // index list is allowed, but a partial triangle is not.
    if (bones < 1 || bones > kMaxListBones || vertices < 1 || vertices > kMaxVertices || indices > kMaxIndices ||
        indices % 3 != 0)
      return Fail(c, "list sizes out of range");
    std::vector<PeerVertex> vertexData(vertices);
    std::vector<uint16_t> indexData(indices);
    if (!ReadAll(STDIN_FILENO, vertexData.data(), vertices * sizeof(PeerVertex)) ||
        !ReadAll(STDIN_FILENO, indexData.data(), indices * 2u))
      return Fail(c, "short list");
    // All four bone entries are checked, even those with weight 0, because the shader fetches the
    // registers before it applies the weight.
    for (const PeerVertex& v : vertexData)
      for (uint8_t b : v.bones)
        if (b >= bones) return Fail(c, "a vertex names a bone outside its list");
    for (uint16_t x : indexData)
      if (x >= vertices) return Fail(c, "an index outside its list");
    ChildList list;
    list.boneCount = static_cast<int>(bones);
    list.indexCount = static_cast<GLsizei>(indices);
    glGenVertexArrays(1, &list.vao);
    // The vertex array is bound first so that it records the attribute layout and the index buffer
    // set below; DrawFrame then needs to bind only this one object.
    glBindVertexArray(list.vao);
    glGenBuffers(2, list.buffers);
    glBindBuffer(GL_ARRAY_BUFFER, list.buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexData.size() * sizeof(PeerVertex)), vertexData.data(), GL_STATIC_DRAW);
    const GLsizei stride = sizeof(PeerVertex);
    auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(PeerVertex, position)));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PeerVertex, weights)));
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(PeerVertex, normal)));
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(PeerVertex, uv)));
    // The integer variant hands the bytes to the shader's uvec4 unchanged; glVertexAttribPointer
    // would convert them to floats.
    glVertexAttribIPointer(4, 4, GL_UNSIGNED_BYTE, stride, at(offsetof(PeerVertex, bones)));
    for (GLuint a = 0; a < 5; ++a) glEnableVertexAttribArray(a);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, list.buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexData.size() * 2), indexData.data(), GL_STATIC_DRAW);
    c->lists.push_back(list);
  }
  glBindVertexArray(0);

  glViewport(0, 0, width, height);
  // GL starts with dithering enabled, which could alter colours when they are reduced to 5-6-5.
  glDisable(GL_DITHER);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(DepthFunction(depthFunc));
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1.0);
  // The device culls by the winding on its screen, whose y axis points down; GL's window y
  // points up, but the two show the same picture (GL's first row is the bottom one), so a
  // face the device sees clockwise GL sees clockwise too.
  if (cullMode == 2 || cullMode == 3) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Direct3D names the winding that is culled, GL the one that faces front. With cullMode 3 the
    // counter-clockwise faces go, so clockwise becomes the front.
    glFrontFace(cullMode == 3 ? GL_CW : GL_CCW);
  } else {
    glDisable(GL_CULL_FACE);
  }
  // GL holds an error until it is read, so one query here covers all the calls since the context
  // was made current.
  if (glGetError() != GL_NO_ERROR) return Fail(c, "GL error during set-up");
  return true;
}

int64_t Elapsed(const timespec& start) {
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  // The nanosecond difference may be negative and the sum is still right: from 1.9 s to 2.1 s it
  // is 1000000000 + (100000000 - 900000000) = 200000000.
  return (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
}

int64_t ClearFrame() {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // GL calls may return before the drawing is done; without this wait the clock would stop too
  // early.
  glFinish();
  return Elapsed(start);
}

int64_t DrawFrame(Child* c) {
  for (const ChildList& list : c->lists) {
    const size_t floats = static_cast<size_t>(list.boneCount) * 12;
    // The largest list's size times the number of lists is always enough. Lists of 20 and 30 bones
    // need 600 floats; the buffer grows to 480, then to 720.
    if (c->boneBuffer.size() < floats * c->lists.size()) c->boneBuffer.resize(floats * c->lists.size());
  }
  // The bone columns of every list arrive before the clock starts.
  size_t at = 0;
  for (const ChildList& list : c->lists) {
    const size_t floats = static_cast<size_t>(list.boneCount) * 12;
    if (!ReadAll(STDIN_FILENO, c->boneBuffer.data() + at, floats * 4)) return -1;
    at += floats;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  at = 0;
  for (const ChildList& list : c->lists) {
    // Registers beyond this list's bones keep the values of an earlier list, which does no harm
    // since SetUp refused vertices that name a bone outside their own list.
    glUniform4fv(c->bonesAt, list.boneCount * 3, c->boneBuffer.data() + at);
    at += static_cast<size_t>(list.boneCount) * 12;
    glBindVertexArray(list.vao);
    glDrawElements(GL_TRIANGLES, list.indexCount, GL_UNSIGNED_SHORT, nullptr);
  }
  glFinish();
  return Elapsed(start);
}

// The colour buffer as 0xAARRGGBB, top row first (OSMesa's first row is the bottom one).
std::vector<uint32_t> Pixels(const Child& c) {
  std::vector<uint32_t> out(static_cast<size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y) {
    // Flips the picture: at height 480, output row 0 comes from buffer row 479.
    const int row = c.height - 1 - y;
    for (int x = 0; x < c.width; ++x) {
      const size_t i = static_cast<size_t>(row) * c.width + x;
      uint32_t r, g, b;
      if (c.rgb565) {
        uint16_t v;
        std::memcpy(&v, c.colour.data() + i * 2, 2);
        r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        // The top bits are repeated in the freed low bits so that the full range is reached: red
        // 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
        r = (r << 3) | (r >> 2), g = (g << 2) | (g >> 4), b = (b << 3) | (b >> 2);
      } else {
        const unsigned char* p = c.colour.data() + i * 4;
        r = p[0], g = p[1], b = p[2];
      }
      out[static_cast<size_t>(y) * c.width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return out;
}

// Setup reads the status, the length and the text in this order and refuses a text longer than
// 4096 bytes. Write errors are ignored here, as the main loop notices a closed pipe at its next
// read.
void Answer(int32_t status, const std::string& text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  (void)WriteAll(STDOUT_FILENO, &status, 4);
  (void)WriteAll(STDOUT_FILENO, &length, 4);
  (void)WriteAll(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int LlvmpipePeerMain() {
  // Nothing but answers may reach standard output.
  signal(SIGPIPE, SIG_IGN);
  Child c;
  bool ready = false;
  for (;;) {
    uint8_t request = 0;
    // A quit request and a closed pipe end the loop alike, so the child also leaves when the
    // benchmark process dies.
    if (!Get(STDIN_FILENO, &request) || request == kQuit) break;
    // Only one scene is accepted per process; a second set-up request falls through to the last
    // branch and ends the child.
    if (request == kSetup && !ready) {
      ready = SetUp(&c);
      if (ready) {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        Answer(0, renderer ? renderer : "?");
      } else {
        // There is no second try after a failure: part of the scene may still be unread in the
        // pipe, and its bytes would be taken for requests.
        Answer(1, c.error);
        break;
      }
    } else if (request == kFrame && ready) {
      const int64_t ns = DrawFrame(&c);
      // A negative time means the bone data ended early. It is not sent; the parent sees the
      // closed pipe and returns -1 itself.
      if (ns < 0 || !WriteAll(STDOUT_FILENO, &ns, sizeof ns)) break;
    } else if (request == kEmptyFrame && ready) {
      const int64_t ns = ClearFrame();
      if (!WriteAll(STDOUT_FILENO, &ns, sizeof ns)) break;
    } else if (request == kReadBack && ready) {
      const std::vector<uint32_t> pixels = Pixels(c);
      if (!WriteAll(STDOUT_FILENO, pixels.data(), pixels.size() * 4)) break;
    } else {
      break;  // out of order: the parent sees the pipe close
    }
  }
  // The context goes before c, whose colour vector it draws into. It is null if no scene arrived
  // or set-up failed before creating it.
  if (c.context) OSMesaDestroyContext(c.context);
  return 0;
}
