// Model drawing benchmarks: a skinned character of 10,000 triangles and 50 bones, 20
// instances animated and drawn per frame at 640 x 480 (one frame = 20 animation updates, 20
// draws and a present):
//
//   Models/default_shaders  the library's default model shaders (vertex-shader skinning)
//   Models/user_shaders     the sample's own skinning shaders
//   Models/cpu_skinning     no programmable shaders: fixed function with CPU skinning
//   Models/llvmpipe         Mesa llvmpipe through OSMesa drawing the same triangles with the
//                           same bone matrices (GLSL skinning, one light), when OSMesa is there
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kylib/KyLib.h"
#include "model/model.h"
#include "model/model_draw.h"
#include "platform/d3d9/shader/shader_asm.h"
#include "platform/testing.h"
#include "tests/model/model_test_base.h"

#if KYMODEL_BENCH_OSMESA
// Animates and draws the same crowd of skinned tubes through several drawing paths and reports
// triangles and frames per second. A Scene starts the library with or without shaders, builds the
// mesh from Character and duplicates it; its destructor shuts the library down, so the next
// benchmark can choose another shader setting. Run draws one traced frame to prove that the
// intended path is in use, then times Scene::Frame. Llvmpipe uses a Scene for animation alone: it
// copies the model's vertices into OpenGL buffers once and uploads the library's skin matrices for
// each instance.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

// The tube has 101 * 50 = 5,050 vertices, well within the 16-bit indices that Llvmpipe draws with.
constexpr int kRings = 101, kSegments = 50;  // 100 x 50 x 2 = 10,000 triangles
// The GLSL bone array holds 150 vectors, three per bone, so raising this number means enlarging
// that array too.
constexpr int kBones = 50;
constexpr int kInstances = 20;
// These size the OSMesa buffer, viewport and aspect ratio. Scene sets no screen mode, so changing
// them does not resize the library's screen.
constexpr int kWidth = 640, kHeight = 480;
constexpr float kHeightUnits = 10.0f, kRadius = 0.6f;

// A tube along +Y: each ring is bound to the two nearest of 50 bones stacked along the tube;
// the animation bends every bone about Z and X with a phase along the tube.
TestBase Character() {
  TestBase d;
  // The root takes frame 0, which is why bone b is frame b + 1 below.
  d.frames.push_back({"root", -1});
  const float boneStep = kHeightUnits / kBones;
  for (int b = 0; b < kBones; ++b) {
    TestFrame f{"bone" + std::to_string(b), b};  // each bone the child of the one below
    // Translations are relative to the parent: steps of 0.2 add up, so bone 10 rests at height 2.
    f.translation = {0, b == 0 ? 0.0f : boneStep, 0};
    d.frames.push_back(f);
    TestSkinBone bone{b + 1};
    // The offset undoes the bone's rest position, bringing a vertex into the bone's own space; for
    // bone 10 it is -2. Translation sits in the fourth row of the matrix.
    bone.offset.m[3][1] = -boneStep * b;
    d.bones.push_back(bone);
  }
  TestMesh mesh;
  for (int r = 0; r < kRings; ++r) {
    float y = kHeightUnits * r / (kRings - 1);
    // Position measured in bones. Ring 3 lies at y = 0.3, so at = 1.5 and bones 1 and 2 share it
    // equally.
    float at = y / boneStep;
    int b0 = static_cast<int>(at);
    // The top ring gives at = 50, one past the last bone. It is held at bone 49, and with no bone
    // above, that bone takes the full weight.
    if (b0 > kBones - 1) b0 = kBones - 1;
    int b1 = b0 + 1 < kBones ? b0 + 1 : b0;
    float w1 = b1 == b0 ? 0.0f : at - b0;
    for (int s = 0; s < kSegments; ++s) {
      float a = 6.2831853f * s / kSegments;
      mesh.positions.push_back({kRadius * std::cos(a), y, kRadius * std::sin(a)});
      mesh.normals.push_back({std::cos(a), 0, std::sin(a)});
      if (w1 > 0.0f) mesh.weights.push_back({{b0, 1.0f - w1}, {b1, w1}});
      else mesh.weights.push_back({{b0, 1.0f}});
    }
  }
  for (int r = 0; r + 1 < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      // The remainder closes the tube: segment 49 joins segment 0. c and e are the same two
      // corners one ring higher.
      int a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
      int c = a + kSegments, e = b + kSegments;
      for (int i : {a, c, e, a, e, b}) mesh.indices.push_back(i);
    }
  d.meshes.push_back(mesh);
  TestMaterial m;
  m.diffuse = {0.9f, 0.7f, 0.5f, 1};
  m.ambient = {0.3f, 0.3f, 0.3f, 1};
  d.materials.push_back(m);
  TestAnimSet set{"bend", 10.0f, {}};
  for (int b = 0; b < kBones; ++b) {
    TestKeys k;
    k.kind = MODEL_KEY_VECTOR;
    k.target = MODEL_KEY_ROTATE;
    for (int t = 0; t <= 10; ++t) {
      k.times.push_back(static_cast<float>(t));
      float phase = 0.6f * t + 0.2f * b;
      // Three values per key, the angles about X, Y and Z. They are small because each bone
      // inherits the rotation of those below it, so bends add up along the chain.
      k.values.insert(k.values.end(), {0.04f * std::sin(phase), 0, 0.05f * std::cos(phase)});
    }
    set.anims.push_back({b + 1, {k}});
  }
  d.sets.push_back(set);
  return d;
}

// Reads a shader source from the source tree and assembles it. An error goes to stderr and the
// tokens are returned as they stand, so the caller has no other sign of failure.
std::vector<uint32_t> Assemble(const char* file) {
  std::ifstream in(std::string(KYLIB_SOURCE_DIR) + "/app/shaders/" + file);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<uint32_t> tokens;
  std::string error;
  if (!kyshader::AssembleShader(s.str(), &tokens, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  return tokens;
}

// The library started headless at 640 x 480, with or without programmable shaders, and 20
// instances of the character on one base.
struct Scene {
  std::vector<int> models;
  // Set at the very end of the constructor. An early return leaves it false, and the destructor
  // still ends the library, so callers must test it before using models.
  bool ok = false;
  explicit Scene(bool shaders) {
    setenv("KYLIB_AUDIO", "dummy", 0);  // no sound device is needed to draw
    PlatformTestResetAll();
    // Follows the reset and precedes StartLibrary, so the library starts with the shader support
    // this benchmark asks for.
    D3D9TestSetShaderVersions(shaders ? 0x0200 : 0, shaders ? 0x0200 : 0);
    ChangeWindowMode(1);
    ChangeVSyncWait(0);
    if (StartLibrary() != 0 || !GetHardwareMode()) return;
    SetCameraNearFar(1.0f, 200.0f);
    SetCameraPositionAndTarget({0, 5, -36}, {0, 5, 0});
    int first = BuildTestModel(Character());
    if (first < 0) return;
    // Done once, before duplication, on the base that the instances share.
    ModelSetUpBaseBuffers(ModelLookup(first)->base);
    models.push_back(first);
    for (int i = 1; i < kInstances; ++i) models.push_back(MV1DuplicateModel(first));
    for (int i = 0; i < kInstances; ++i) {
      // Four rows of five, each row higher and farther away: instance 7 stands at x = 0, y = -1, z
      // = 6.
      MV1SetPosition(models[i], {static_cast<float>(i % 5) * 5.0f - 10.0f, static_cast<float>(i / 5) * 1.0f - 2.0f,
                                 static_cast<float>(i / 5) * 6.0f});
      // Frame and Llvmpipe address this attachment as index 0.
      MV1AttachAnim(models[i], 0);
    }
    ok = true;
  }
  ~Scene() {
    MV1SetUseUserShader(0);
    EndLibrary();
    PlatformTestResetAll();
  }
  void Frame(int frame) {
    EraseDrawScreen(nullptr);
    for (int i = 0; i < kInstances; ++i) {
      // Instances are half a time unit apart, so their poses differ, and the time wraps at the
      // length of the animation: frame 95 of instance 3 gives 9.5 + 1.5 = 11, hence 1.
      MV1SetAttachAnimTime(models[i], 0, std::fmod(0.1f * frame + 0.5f * i, 10.0f));
      MV1DrawModel(models[i]);
    }
    PresentScreen();
  }
};

// user has an effect on the expected path only together with shaders. A scene that fails to start
// or takes another path is reported as skipped, not timed.
void Run(benchmark::State& state, bool shaders, bool user) {
  Scene scene(shaders);
  if (!scene.ok) {
    state.SkipWithError("the library or the scene could not start");
    return;
  }
  if (user) {
    std::vector<uint32_t> vs = Assemble("SkinMesh4_DirLightVS.vsa"), ps = Assemble("SkinMesh4_DirLightPS.psa");
    // The size is passed in bytes, four per token.
    SetUserVertexShader(CreateShader(1, vs.data(), static_cast<int>(vs.size() * 4), 0, 0, 0));
    SetUserPixelShader(CreateShader(0, ps.data(), static_cast<int>(ps.size() * 4), 0, 0, 0));
    MV1SetUseUserShader(1);
  }
  // Tracing covers this one frame and is off again before the timed loop, so its cost stays out of
  // the result.
  ModelDrawTraceEnable(true);
  scene.Frame(0);
  ModelDrawTraceEnable(false);
  // Path 2 is CPU skinning, 1 the default shaders, 0 the user's shaders.
  const int expectedPath = !shaders ? 2 : user ? 0 : 1;
  if (ModelDrawTraceCount() < 1 || ModelDrawTraceAt(0)->path != expectedPath) {
    state.SkipWithError("the draws did not take the path this benchmark measures");
    return;
  }
  D3D9TestFrame shown;
  int covered = 0;
  if (D3D9TestGetLastPresentedFrame(&shown))
    for (uint32_t px : shown.pixels) covered += (px & 0xFFFFFF) != 0;
  state.counters["covered_px"] = covered;  // the same scene drawn by every path
  int frame = 1;
  for (auto _ : state) scene.Frame(frame++);
  // Items are triangles: 20 * 100 * 50 * 2 = 200,000 per frame.
  state.SetItemsProcessed(state.iterations() * kInstances * (kRings - 1) * kSegments * 2);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DefaultShaders(benchmark::State& state) { Run(state, true, false); }
void UserShaders(benchmark::State& state) { Run(state, true, true); }
void CpuSkinning(benchmark::State& state) { Run(state, false, false); }
// Wall-clock time is used because processor time of the calling thread would leave out work done
// on other threads.
BENCHMARK(DefaultShaders)->Name("Models/default_shaders")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UserShaders)->Name("Models/user_shaders")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CpuSkinning)->Name("Models/cpu_skinning")->Unit(benchmark::kMillisecond)->UseRealTime();

#if KYMODEL_BENCH_OSMESA

// A bone is three vec4, one per output coordinate, so bone 7 occupies bones[21] to bones[23] and
// each dot product yields one coordinate. Normals use xyz alone and so ignore translation. The
// colours repeat the material in Character; change them together.
const char kSkinVs[] = R"(#version 330 core
uniform vec4 bones[150];
uniform mat4 viewProjection;
uniform vec3 lightDirection;
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 idx;
layout(location = 2) in vec4 wgt;
layout(location = 3) in vec3 nrm;
out vec4 colour;
void main() {
  ivec4 b = ivec4(idx) * 3;
  vec3 p = vec3(0.0), n = vec3(0.0);
  vec4 p4 = vec4(pos, 1.0);
  for (int j = 0; j < 4; ++j) {
    vec4 r0 = bones[b[j]], r1 = bones[b[j] + 1], r2 = bones[b[j] + 2];
    p += wgt[j] * vec3(dot(p4, r0), dot(p4, r1), dot(p4, r2));
    n += wgt[j] * vec3(dot(nrm, r0.xyz), dot(nrm, r1.xyz), dot(nrm, r2.xyz));
  }
  gl_Position = viewProjection * vec4(p, 1.0);
  float ndl = max(dot(normalize(n), -lightDirection), 0.0);
  colour = vec4(vec3(0.9, 0.7, 0.5) * ndl + vec3(0.3), 1.0);
}
)";
const char kSkinFs[] = R"(#version 330 core
in vec4 colour;
out vec4 fragment;
void main() { fragment = colour; }
)";

// On failure the log is printed and the shader object is still returned.
GLuint Compile(GLenum kind, const char* src) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "GLSL: %s\n", log);
  }
  return s;
}

void Llvmpipe(benchmark::State& state) {
  // The bone matrices come from the library's own update of the same 20 instances.
  Scene scene(true);
  if (!scene.ok) {
    state.SkipWithError("the library or the scene could not start");
    return;
  }
  // OSMesa draws straight into this memory, so it must outlive the context, which is destroyed
  // before the function returns.
  std::vector<unsigned char> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
  // Pairs of name and value ended by a zero. Version 3.3 core matches the GLSL version and
  // requires the vertex array object made below.
  const int attribs[] = {OSMESA_FORMAT,  OSMESA_RGBA, OSMESA_DEPTH_BITS, 24, OSMESA_PROFILE, OSMESA_CORE_PROFILE,
                         OSMESA_CONTEXT_MAJOR_VERSION, 3, OSMESA_CONTEXT_MINOR_VERSION, 3, 0};
  OSMesaContext ctx = OSMesaCreateContextAttribs(attribs, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
    if (ctx) OSMesaDestroyContext(ctx);
    state.SkipWithError("no OSMesa context");
    return;
  }
  GLuint prog = glCreateProgram();
  glAttachShader(prog, Compile(GL_VERTEX_SHADER, kSkinVs));
  glAttachShader(prog, Compile(GL_FRAGMENT_SHADER, kSkinFs));
  glLinkProgram(prog);
  glUseProgram(prog);
  // The same vertices and bone tables as the library's triangle list.
  Model* first = ModelLookup(scene.models[0]);
  const ModelBaseTriangleList& list = first->base->triangleLists[0];
  std::vector<float> pos, idx, wgt, nrm;
  for (int v = 0; v < list.vertexCount; ++v) {
    // The stride is in bytes, so the vertex address is computed on a byte pointer.
    const ModelSkin4Vertex* r = reinterpret_cast<const ModelSkin4Vertex*>(static_cast<const unsigned char*>(list.vertexData) +
                                                                           static_cast<size_t>(v) * list.vertexStride);
    pos.insert(pos.end(), {r->position[0], r->position[1], r->position[2]});
    for (int k = 0; k < 4; ++k) idx.push_back(static_cast<float>(r->bones[k]));
    wgt.insert(wgt.end(), {r->weights[0], r->weights[1], r->weights[2], r->weights[3]});
    nrm.insert(nrm.end(), {r->normal[0], r->normal[1], r->normal[2]});
  }
  GLuint vao, vbo[5];
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(5, vbo);
  const std::vector<float>* src[4] = {&pos, &idx, &wgt, &nrm};
  // Order and component counts must match locations 0 to 3 in kSkinVs.
  const int comps[4] = {3, 4, 4, 3};
  for (int i = 0; i < 4; ++i) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo[i]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(src[i]->size() * 4), src[i]->data(), GL_STATIC_DRAW);
    glVertexAttribPointer(static_cast<GLuint>(i), comps[i], GL_FLOAT, GL_FALSE, comps[i] * 4, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(i));
  }
  // The vertex array object remembers this binding, so the draw call can pass a null offset.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo[4]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, list.indexCount * 2, list.indices, GL_STATIC_DRAW);
  // A perspective of the same field of view looking at the same point.
  const float fov = 1.0471976f, aspect = static_cast<float>(kWidth) / kHeight, zn = 1.0f, zf = 200.0f;
  const float f = 1.0f / std::tan(fov / 2);
  const float eye[3] = {0, 5, -36};
  // Column-major view-projection for a camera looking along +Z (left-handed, as the library's).
  float vp[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (zf + zn) / (zf - zn), 1, 0, 0, 0, 0};
  // The last column folds the camera position into the projection; a point at the origin gets w =
  // 36.
  vp[12] = -eye[0] * vp[0];
  vp[13] = -eye[1] * vp[5];
  vp[14] = -eye[2] * vp[10] - 2 * zf * zn / (zf - zn);
  vp[15] = -eye[2];
  glUniformMatrix4fv(glGetUniformLocation(prog, "viewProjection"), 1, GL_FALSE, vp);
  const float light[3] = {0.3f, -0.5f, 0.8f};
  glUniform3fv(glGetUniformLocation(prog, "lightDirection"), 1, light);
  const GLint bonesAt = glGetUniformLocation(prog, "bones");
  glViewport(0, 0, kWidth, kHeight);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  std::vector<float> columns(static_cast<size_t>(kBones) * 12);
  int frame = 1;
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < kInstances; ++i) {
      MV1SetAttachAnimTime(scene.models[i], 0, std::fmod(0.1f * frame + 0.5f * i, 10.0f));
      Model* m = ModelLookup(scene.models[i]);
      // Must follow the time change, since the matrices read below belong to the pose computed
      // here. This update is part of the measured time, as animation is in Scene::Frame.
      ModelUpdateFrames(m);
      for (int k = 0; k < list.boneCount; ++k) {
        // Vertices carry bone numbers local to the triangle list; list.bones turns slot k into the
        // model's own matrix number.
        const MAT43F& s = m->skinMatrices[list.bones[k]];
        // Transposes each matrix column into one vec4, translation last: slot 2, column 1, row 3
        // lands at 24 + 4 + 3 = 31.
        for (int c = 0; c < 3; ++c)
          for (int r = 0; r < 4; ++r) columns[static_cast<size_t>(k) * 12 + c * 4 + r] = s.m[r][c];
      }
      glUniform4fv(bonesAt, list.boneCount * 3, columns.data());
      glDrawElements(GL_TRIANGLES, list.indexCount, GL_UNSIGNED_SHORT, nullptr);
    }
    // Waits until the pixels are finished, so an iteration covers the drawing and not just the
    // submission.
    glFinish();
    ++frame;
  }
  int covered = 0;
  // Counts the last timed frame, whereas Run counts frame 0, so the two figures are comparable but
  // need not be equal.
  for (size_t i = 0; i < buffer.size(); i += 4) covered += (buffer[i] | buffer[i + 1] | buffer[i + 2]) != 0;
  state.counters["covered_px"] = covered;
  state.SetItemsProcessed(state.iterations() * kInstances * (kRings - 1) * kSegments * 2);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // OpenGL objects are deleted while their context is still current.
  glDeleteBuffers(5, vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(prog);
  OSMesaDestroyContext(ctx);
}
BENCHMARK(Llvmpipe)->Name("Models/llvmpipe")->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
BENCHMARK_MAIN();
