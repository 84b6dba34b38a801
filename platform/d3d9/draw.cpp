// The draw calls: checks, vertex fetch, the vertex stage (fixed-function transform and
// lighting, or a vertex shader), primitive assembly, clipping in homogeneous space, viewport
// mapping, and hand-over of screen-space primitives to the renderer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_link.h"
#include "platform/d3d9/shader/shader_runtime.h"
#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {
namespace {

// ---- small vector helpers -------------------------------------------------------------------

struct V3 {
  float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
inline V3 Normalize(V3 a) {
  float l = Length(a);
  return l > 0.0f ? a * (1.0f / l) : a;
}

inline void TransformPoint(const float p[4], const D3DMATRIX& m, float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = p[0] * m.m[0][j] + p[1] * m.m[1][j] + p[2] * m.m[2][j] + p[3] * m.m[3][j];
}

inline V3 TransformDir(V3 v, const D3DMATRIX& m) {
  return {v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
          v.x * m._13 + v.y * m._23 + v.z * m._33};
}

inline V3 TransformPos(V3 v, const D3DMATRIX& m) {
  return {v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42,
          v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43};
}

// The inverse transpose of the upper 3x3 of m (for normals); the plain matrix when singular.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  D3DMATRIX r;
  std::memset(&r, 0, sizeof(r));
  r._44 = 1.0f;
  if (det == 0.0f || !std::isfinite(det)) {
    r._11 = a; r._12 = b; r._13 = c; r._21 = d; r._22 = e; r._23 = f; r._31 = g; r._32 = h; r._33 = i;
    return r;
  }
  const float inv = 1.0f / det;
  // inverse = adjugate / det; inverse transpose = cofactor matrix / det.
  r._11 = A * inv; r._12 = B * inv; r._13 = C * inv;
  r._21 = -(b * i - c * h) * inv; r._22 = (a * i - c * g) * inv; r._23 = -(a * h - b * g) * inv;
  r._31 = (b * f - c * e) * inv; r._32 = -(a * f - c * d) * inv; r._33 = (a * e - b * d) * inv;
  return r;
}

inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// ---- vertex fetch -------------------------------------------------------------------------

inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline uint16_t Load16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline int16_t LoadS16(const uint8_t* p) { return (int16_t)Load16(p); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Decodes one element to four floats; missing components read (0, 0, 0, 1).
__attribute__((always_inline)) inline void DecodeElement(uint8_t type, const uint8_t* p, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  switch (type) {
    case D3DDECLTYPE_FLOAT4: out[3] = LoadFloat(p + 12); [[fallthrough]];
    case D3DDECLTYPE_FLOAT3: out[2] = LoadFloat(p + 8); [[fallthrough]];
    case D3DDECLTYPE_FLOAT2: out[1] = LoadFloat(p + 4); [[fallthrough]];
    case D3DDECLTYPE_FLOAT1: out[0] = LoadFloat(p); break;
    case D3DDECLTYPE_D3DCOLOR: ColorToFloats(Load32(p), out); break;
    case D3DDECLTYPE_UBYTE4:
      for (int i = 0; i < 4; ++i) out[i] = (float)p[i];
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = (float)p[i] / 255.0f;
      break;
    case D3DDECLTYPE_SHORT2:
      out[0] = (float)LoadS16(p);
      out[1] = (float)LoadS16(p + 2);
      break;
    case D3DDECLTYPE_SHORT4:
      for (int i = 0; i < 4; ++i) out[i] = (float)LoadS16(p + 2 * i);
      break;
    case D3DDECLTYPE_SHORT2N:
      for (int i = 0; i < 2; ++i) out[i] = std::max((float)LoadS16(p + 2 * i) / 32767.0f, -1.0f);
      break;
    case D3DDECLTYPE_SHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = std::max((float)LoadS16(p + 2 * i) / 32767.0f, -1.0f);
      break;
    case D3DDECLTYPE_USHORT2N:
      for (int i = 0; i < 2; ++i) out[i] = (float)Load16(p + 2 * i) / 65535.0f;
      break;
    case D3DDECLTYPE_USHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = (float)Load16(p + 2 * i) / 65535.0f;
      break;
    case D3DDECLTYPE_UDEC3: {
      uint32_t v = Load32(p);
      out[0] = (float)(v & 0x3ff);
      out[1] = (float)((v >> 10) & 0x3ff);
      out[2] = (float)((v >> 20) & 0x3ff);
      break;
    }
    case D3DDECLTYPE_DEC3N: {
      uint32_t v = Load32(p);
      for (int i = 0; i < 3; ++i) {
        int32_t x = (int32_t)((v >> (10 * i)) & 0x3ff);
        if (x & 0x200) x -= 0x400;
        out[i] = std::max((float)x / 511.0f, -1.0f);
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_2:
      out[0] = HalfToFloat(Load16(p));
      out[1] = HalfToFloat(Load16(p + 2));
      break;
    case D3DDECLTYPE_FLOAT16_4:
      for (int i = 0; i < 4; ++i) out[i] = HalfToFloat(Load16(p + 2 * i));
      break;
    default: break;
  }
}

// The inputs of the fixed-function vertex stage, by meaning.
enum FFInput { kInPosition, kInWeight, kInIndices, kInNormal, kInPSize, kInColor0, kInColor1, kInTex0, kInCount = kInTex0 + 8 };

struct FetchItem {
  int stream;
  uint32_t offset;
  uint8_t type;
  int slot;
  uint32_t size;       // the element's bytes
  uint8_t components;  // what it gives of x, y, z, w
  // (No member initialisers: a draw's FetchList holds MAXD3DDECLLENGTH of them, which would
  // be cleared at every draw; push_back fills every field.)
};

// The elements a draw fetches, held in the draw's context (no allocation per draw): a
// declaration has at most MAXD3DDECLLENGTH elements.
struct FetchList {
  FetchItem items[MAXD3DDECLLENGTH];
  int count = 0;
  void clear() { count = 0; }
  bool push_back(const FetchItem& f) {
    if (count == MAXD3DDECLLENGTH) return false;
    items[count++] = f;
    return true;
  }
  const FetchItem* begin() const { return items; }
  const FetchItem* end() const { return items + count; }
};

struct VertexIn {
  float r[kInCount][4];
  uint32_t present;  // bit per slot
  uint8_t components[kInCount];
};

// ---- the fixed-function vertex stage ----------------------------------------------------------

struct FFLight {
  D3DLIGHTTYPE type;
  float diffuse[3], specular[3], ambient[3];
  V3 position;   // camera space
  V3 direction;  // camera space, toward the light for directional lights
  V3 spotAxis;   // camera space, normalised light direction
  float range, falloff, att0, att1, att2, cosHalfTheta, cosHalfPhi;
};

struct FFSetup {
  bool pretransformed;
  bool lighting, specular, localViewer, normalize, colorVertex;
  DWORD diffuseSource, ambientSource, specularSource, emissiveSource;
  float globalAmbient[3];
  D3DMATERIAL9 material;
  std::vector<FFLight> lights;
  int blendWeights;  // number of matrices blended (1 = no blending)
  bool indexedBlend;
  D3DMATRIX worldView[4], normalWV[4];
  D3DMATRIX projection;
  D3DMATRIX wvp;  // world x view x projection when not blending
  // Fog computed per vertex: 0 none, else the fog mode; fogFromSpecular: the factor is the
  // specular alpha (pretransformed vertices, or fog with neither vertex nor table mode).
  DWORD vertexFog;
  bool fogFromSpecular, rangeFog;
  float fogStart, fogEnd, fogDensity;
  // Texture coordinates for each stage.
  struct Stage {
    bool used;
    DWORD index, generate, transformFlags;
    D3DMATRIX matrix;
  } stages[8];
  // Points.
  bool pointScale;
  float pointSize, pointMin, pointMax, pointA, pointB, pointC;
  float viewportHeight;
};

float FogFactor(DWORD mode, float d, float start, float end, float density) {
  float f = 1.0f;
  switch (mode) {
    case D3DFOG_LINEAR: f = end != start ? (end - d) / (end - start) : 1.0f; break;
    case D3DFOG_EXP: f = std::exp(-(density * d)); break;
    case D3DFOG_EXP2: {
      float x = density * d;
      f = std::exp(-(x * x));
      break;
    }
    default: break;
  }
  return Clamp01(f);
}

// Copies n components and pads: the first missing component is 1, the rest 0.
void PadCoordinate(const float* in, int n, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = i < n ? in[i] : (i == n ? 1.0f : 0.0f);
}

void RunFixedFunction(const FFSetup& s, const VertexIn& in, ClipVertex& out) {
  const bool hasNormal = (in.present >> kInNormal) & 1;
  V3 pv{0, 0, 0}, nv{0, 0, 0};
  if (s.pretransformed) {
    const float* p = in.r[kInPosition];
    out.pos[0] = p[0];
    out.pos[1] = p[1];
    out.pos[2] = p[2];
    out.pos[3] = p[3];
  } else {
    const float* p = in.r[kInPosition];
    float p4[4] = {p[0], p[1], p[2], 1.0f};
    if (s.blendWeights <= 1 && !s.indexedBlend) {
      TransformPoint(p4, s.wvp, out.pos);
      pv = TransformPos(V3{p[0], p[1], p[2]}, s.worldView[0]);
      if (hasNormal) nv = TransformDir(V3{in.r[kInNormal][0], in.r[kInNormal][1], in.r[kInNormal][2]}, s.normalWV[0]);
    } else {
      // Vertex blending: weights w0..w(n-2) from the vertex, the last one 1 - their sum.
      float sum = 0.0f;
      V3 n{in.r[kInNormal][0], in.r[kInNormal][1], in.r[kInNormal][2]};
      for (int k = 0; k < s.blendWeights; ++k) {
        float w = k + 1 < s.blendWeights ? in.r[kInWeight][k] : 1.0f - sum;
        sum += w;
        int m = k;
        if (s.indexedBlend) m = std::min(3, std::max(0, (int)in.r[kInIndices][k]));
        pv = pv + TransformPos(V3{p[0], p[1], p[2]}, s.worldView[m]) * w;
        if (hasNormal) nv = nv + TransformDir(n, s.normalWV[m]) * w;
      }
      float pv4[4] = {pv.x, pv.y, pv.z, 1.0f};
      TransformPoint(pv4, s.projection, out.pos);
    }
    if (s.normalize) nv = Normalize(nv);
  }

  // Colours.
  float vd[4] = {1, 1, 1, 1}, vs[4] = {0, 0, 0, 0};
  if ((in.present >> kInColor0) & 1) std::memcpy(vd, in.r[kInColor0], sizeof(vd));
  if ((in.present >> kInColor1) & 1) std::memcpy(vs, in.r[kInColor1], sizeof(vs));
  float* diffuse = out.v[kVarColor0];
  float* specular = out.v[kVarColor1];
  if (s.lighting && !s.pretransformed) {
    auto source = [&](DWORD src, const D3DCOLORVALUE& m, float c[4]) {
      const float* from = nullptr;
      if (s.colorVertex) {
        if (src == D3DMCS_COLOR1 && ((in.present >> kInColor0) & 1)) from = vd;
        if (src == D3DMCS_COLOR2 && ((in.present >> kInColor1) & 1)) from = vs;
      }
      if (from) {
        std::memcpy(c, from, sizeof(float) * 4);
      } else {
        c[0] = m.r; c[1] = m.g; c[2] = m.b; c[3] = m.a;
      }
    };
    float md[4], ma[4], ms[4], me[4];
    source(s.diffuseSource, s.material.Diffuse, md);
    source(s.ambientSource, s.material.Ambient, ma);
    source(s.specularSource, s.material.Specular, ms);
    source(s.emissiveSource, s.material.Emissive, me);
    float amb[3] = {s.globalAmbient[0], s.globalAmbient[1], s.globalAmbient[2]};
    float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
    const V3 toEye = s.localViewer ? Normalize(V3{-pv.x, -pv.y, -pv.z}) : V3{0, 0, -1};
    for (const FFLight& l : s.lights) {
      V3 L;
      float atten = 1.0f, spot = 1.0f;
      if (l.type == D3DLIGHT_DIRECTIONAL) {
        L = l.direction;
      } else {
        V3 d = l.position - pv;
        float dist = Length(d);
        if (dist > l.range) continue;
        L = dist > 0.0f ? d * (1.0f / dist) : V3{0, 0, 0};
        float denom = l.att0 + l.att1 * dist + l.att2 * dist * dist;
        atten = denom > 0.0f ? 1.0f / denom : 1.0f;
        if (l.type == D3DLIGHT_SPOT) {
          float rho = Dot(l.spotAxis * -1.0f, L);
          if (rho > l.cosHalfTheta) {
            spot = 1.0f;
          } else if (rho <= l.cosHalfPhi) {
            spot = 0.0f;
          } else {
            float t = (rho - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
            spot = l.falloff == 1.0f ? t : std::pow(t, l.falloff);
          }
        }
      }
      const float k = atten * spot;
      for (int c = 0; c < 3; ++c) amb[c] += l.ambient[c] * k;
      const float nl = Dot(nv, L);
      if (nl > 0.0f) {
        for (int c = 0; c < 3; ++c) dif[c] += l.diffuse[c] * nl * k;
        if (s.specular) {
          V3 h = Normalize(L + toEye);
          float nh = Dot(nv, h);
          if (nh > 0.0f) {
            float p = s.material.Power > 0.0f ? std::pow(nh, s.material.Power) : 1.0f;
            for (int c = 0; c < 3; ++c) spe[c] += l.specular[c] * p * k;
          }
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      diffuse[c] = Clamp01(me[c] + ma[c] * amb[c] + md[c] * dif[c]);
      specular[c] = Clamp01(ms[c] * spe[c]);
    }
    diffuse[3] = Clamp01(md[3]);
    specular[3] = Clamp01(ms[3]);
  } else {
    for (int c = 0; c < 4; ++c) {
      diffuse[c] = Clamp01(vd[c]);
      specular[c] = Clamp01(vs[c]);
    }
  }

  // Fog.
  float fog = 1.0f;
  if (s.fogFromSpecular) {
    fog = Clamp01(vs[3]);
  } else if (s.vertexFog != D3DFOG_NONE) {
    float d = s.rangeFog ? Length(pv) : pv.z;
    fog = FogFactor(s.vertexFog, d, s.fogStart, s.fogEnd, s.fogDensity);
  }
  out.v[kVarFog][0] = fog;
  out.v[kVarFog][1] = out.v[kVarFog][2] = 0.0f;
  out.v[kVarFog][3] = 1.0f;

  // Texture coordinates, per stage.
  for (int st = 0; st < 8; ++st) {
    const FFSetup::Stage& stage = s.stages[st];
    float* t = out.v[kVarTex0 + st];
    if (!stage.used) continue;
    float src[4];
    int n = 0;
    switch (stage.generate) {
      case D3DTSS_TCI_CAMERASPACENORMAL: src[0] = nv.x; src[1] = nv.y; src[2] = nv.z; n = 3; break;
      case D3DTSS_TCI_CAMERASPACEPOSITION: src[0] = pv.x; src[1] = pv.y; src[2] = pv.z; n = 3; break;
      case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
      case D3DTSS_TCI_SPHEREMAP: {
        V3 e = s.localViewer ? Normalize(pv) : V3{0, 0, 1};
        V3 r = e - nv * (2.0f * Dot(nv, e));
        if (stage.generate == D3DTSS_TCI_SPHEREMAP) {
          float m = 2.0f * std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0f) * (r.z + 1.0f));
          src[0] = m > 0.0f ? r.x / m + 0.5f : 0.5f;
          src[1] = m > 0.0f ? r.y / m + 0.5f : 0.5f;
          n = 2;
        } else {
          src[0] = r.x; src[1] = r.y; src[2] = r.z;
          n = 3;
        }
        break;
      }
      default: {
        int set = (int)(stage.index & 7);
        if ((in.present >> (kInTex0 + set)) & 1) {
          std::memcpy(src, in.r[kInTex0 + set], sizeof(src));
          n = in.components[kInTex0 + set];
        } else {
          n = 0;
        }
        break;
      }
    }
    float padded[4];
    PadCoordinate(src, n, padded);
    DWORD count = stage.transformFlags & 0xff;
    if (count >= D3DTTFF_COUNT1 && count <= D3DTTFF_COUNT4) {
      TransformPoint(padded, stage.matrix, t);
    } else {
      std::memcpy(t, padded, sizeof(padded));
    }
  }
  // Point size.
  float size = ((in.present >> kInPSize) & 1) ? in.r[kInPSize][0] : s.pointSize;
  if (s.pointScale && !s.pretransformed) {
    float d = Length(pv);
    float q = s.pointA + s.pointB * d + s.pointC * d * d;
    size = q > 0.0f ? s.viewportHeight * size * std::sqrt(1.0f / q) : size;
  }
  out.pointSize = std::min(std::max(size, s.pointMin), s.pointMax);
}

// The stages whose coordinates a screen-space vertex carries, found once for a draw.
struct ScreenStages {
  int count = 0;
  int8_t stage[8];
  bool generated = false;  // one generates its coordinates (never for screen-space vertices)
};

inline ScreenStages ScreenStagesOf(const FFSetup& s) {
  ScreenStages r;
  for (int st = 0; st < 8; ++st) {
    if (!s.stages[st].used) continue;
    r.stage[r.count++] = (int8_t)st;
    if (s.stages[st].generate != D3DTSS_TCI_PASSTHRU) r.generated = true;
  }
  return r;
}

// Clamp01 on four lanes: the same comparisons and choices per lane (NaN to 0 included).
inline f4 Clamp01Lanes(f4 v) {
  const f4 zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = Splat(1.0f);
  return v > zero ? (v < one ? v : one) : zero;
}

// RunFixedFunction for screen-space vertices (s.pretransformed) whose stages pass their
// coordinates through (!stages.generated), without the branches those never take: the same
// operations on the same values (four lanes at once where each lane is what the scalar form
// computes), so the same results. (For them there is no lighting, vertex fog or coordinate
// generation, and the camera-space position and normal stay zero.)
inline void RunPretransformed(const FFSetup& s, const ScreenStages& stages, const VertexIn& in, ClipVertex& out) {
  std::memcpy(out.pos, in.r[kInPosition], sizeof(out.pos));
  f4 vd = Splat(1.0f), vs = {0.0f, 0.0f, 0.0f, 0.0f};
  if ((in.present >> kInColor0) & 1) std::memcpy(&vd, in.r[kInColor0], sizeof(vd));
  if ((in.present >> kInColor1) & 1) std::memcpy(&vs, in.r[kInColor1], sizeof(vs));
  const f4 diffuse = Clamp01Lanes(vd), specular = Clamp01Lanes(vs);
  std::memcpy(out.v[kVarColor0], &diffuse, sizeof(diffuse));
  std::memcpy(out.v[kVarColor1], &specular, sizeof(specular));
  float fog = 1.0f;
  if (s.fogFromSpecular) {
    fog = Clamp01(vs[3]);
  } else if (s.vertexFog != D3DFOG_NONE) {
    fog = FogFactor(s.vertexFog, 0.0f, s.fogStart, s.fogEnd, s.fogDensity);  // (the position is zero)
  }
  out.v[kVarFog][0] = fog;
  out.v[kVarFog][1] = out.v[kVarFog][2] = 0.0f;
  out.v[kVarFog][3] = 1.0f;
  for (int k = 0; k < stages.count; ++k) {
    const int st = stages.stage[k];
    const FFSetup::Stage& stage = s.stages[st];
    float* t = out.v[kVarTex0 + st];
    float src[4];
    int n = 0;
    const int set = (int)(stage.index & 7);
    if ((in.present >> (kInTex0 + set)) & 1) {
      std::memcpy(src, in.r[kInTex0 + set], sizeof(src));
      n = in.components[kInTex0 + set];
    }
    float padded[4];
    PadCoordinate(src, n, padded);
    const DWORD count = stage.transformFlags & 0xff;
    if (count >= D3DTTFF_COUNT1 && count <= D3DTTFF_COUNT4) {
      TransformPoint(padded, stage.matrix, t);
    } else {
      std::memcpy(t, padded, sizeof(padded));
    }
  }
  const float size = ((in.present >> kInPSize) & 1) ? in.r[kInPSize][0] : s.pointSize;
  out.pointSize = std::min(std::max(size, s.pointMin), s.pointMax);
}

// ColorToFloats on four lanes: each lane converts the same byte and divides it by 255.
inline void ColorToFloatLanes(uint32_t c, float out[4]) {
  const i4 bytes = {(int32_t)((c >> 16) & 0xff), (int32_t)((c >> 8) & 0xff), (int32_t)(c & 0xff), (int32_t)(c >> 24)};
  const f4 v = __builtin_convertvector(bytes, f4) / Splat(255.0f);
  std::memcpy(out, &v, sizeof(v));
}

}  // namespace

// ---- the draw context -----------------------------------------------------------------------

// Primitives in one slice of a large draw, at most: its processed vertices stay in the cache
// until its primitives are set up (vertices two slices share are processed by both, so not
// much smaller). A batch on a worker has at least kBatchPrimitives.
constexpr UINT kSlicePrimitives = 1024;
constexpr UINT kBatchPrimitives = 512;

struct DrawScratch {
  std::vector<uint32_t> order, unique;
  std::vector<int32_t> slotOf, slots;
  std::vector<ClipVertex> transformed;
};

struct DrawContext {
  Device& d;
  FFSetup ff;
  FetchList fetch;
  const VertexStreams& streams;  // the draw's (outlives the context)
  bool pretransformed = false;
  const PixelState* state = nullptr;  // held by the device's remembered states
  // Clipping and viewport.
  float vpX, vpY, vpW, vpH, vpMinZ, vpMaxZ;
  float guard;  // |x| and |y| at most guard * w
  bool clipping;
  DWORD cull, fill;
  bool flat;
  bool pointSprite;
  // The vertex shader, when one is bound (see PrepareShading).
  const kyshader::Program* program = nullptr;
  std::vector<const VertexElement*> shaderInputs;  // per program input; null reads (0, 0, 0, 1)
  std::unique_ptr<kyshader::ConstantBlock> constants;
  // (Made only for a vertex shader: four views with their level tables are a few KB that a
  // fixed-function draw would otherwise clear each time.)
  std::unique_ptr<SamplerView[]> vertexSamplers;
  std::unique_ptr<DeviceSampler> sampler;

  DrawContext(Device& device, const VertexStreams& vertexStreams) : d(device), streams(vertexStreams) {}

  bool Prepare(const VertexLayout& layout, bool shader);
  // The vertex shader's inputs, constants and vertex textures, gathered on the submitting
  // thread before any vertex runs.
  bool PrepareShading(const VertexLayout& layout);
  // Vertex numbers to clip-space vertices through the fixed-function stage or the vertex
  // shader, on the calling thread; false when a fetch falls outside its stream.
  bool Transform(const uint32_t* vertices, size_t count, ClipVertex* out) const;
  bool ShadeVertices(const uint32_t* vertices, size_t count, ClipVertex* out) const;
  // Transform for screen-space vertices through the fixed-function stage (pretransformed and
  // no shader): the same results, without the per-element and per-stage choices.
  bool TransformScreenVertices(const uint32_t* vertices, size_t count, ClipVertex* out) const;
  // Transform, or TransformScreenVertices where it applies.
  bool ProcessVertices(const uint32_t* vertices, size_t count, ClipVertex* out) const;
  bool CheckedScreenVertices(const uint32_t* vertices, size_t count, ClipVertex* out) const;
  bool Fetch(UINT index, VertexIn& in) const;
  // Whether every element the vertex stage reads is inside its stream for vertex `index` (and
  // so for every lower one: the offsets grow with the number).
  bool CanFetch(uint32_t index) const;
  void Project(const ClipVertex& c, ScreenVertex& s) const;
  // Primitive assembly to screen space; what is drawn goes to out. Reads only the context, so
  // batches of one draw can run on several threads at once.
  void Triangle(PrimSink& out, const ClipVertex* a, const ClipVertex* b, const ClipVertex* c) const;
  void Line(PrimSink& out, const ClipVertex* a, const ClipVertex* b) const;
  void Point(PrimSink& out, const ClipVertex* a) const;
  void ClipAndEmitTriangle(PrimSink& out, const ClipVertex* a, const ClipVertex* b, const ClipVertex* c,
                           bool front) const;
  void Place(ClipVertex& v) const;
};

static int FFSlot(uint8_t usage, uint8_t index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? kInPosition : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? kInWeight : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? kInIndices : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? kInNormal : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? kInPSize : -1;
    case D3DDECLUSAGE_COLOR: return index == 0 ? kInColor0 : index == 1 ? kInColor1 : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? kInTex0 + index : -1;
    default: return -1;
  }
}

static int Components(uint8_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
  }
}

bool DrawContext::Prepare(const VertexLayout& layout, bool shader) {
  fetch.clear();
  for (const VertexElement& e : layout.elements) {
    int slot = FFSlot(e.usage, e.usageIndex);
    if (slot < 0) continue;
    if (!fetch.push_back(FetchItem{e.stream, e.offset, e.type, slot, DeclTypeSize(e.type), (uint8_t)Components(e.type)}))
      return false;
  }
  pretransformed = layout.pretransformed && !shader;
  if (!shader && !layout.Find(D3DDECLUSAGE_POSITION, 0) && !layout.Find(D3DDECLUSAGE_POSITIONT, 0)) return false;

  const DWORD* rs = d.rs;
  FFSetup& s = ff;
  s.pretransformed = pretransformed;
  s.lighting = rs[D3DRS_LIGHTING] != 0;
  s.specular = rs[D3DRS_SPECULARENABLE] != 0;
  s.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
  s.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
  s.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
  s.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
  s.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
  s.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
  s.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
  float ga[4];
  ColorToFloats(rs[D3DRS_AMBIENT], ga);
  std::memcpy(s.globalAmbient, ga, sizeof(s.globalAmbient));
  s.material = d.material;
  DWORD blend = rs[D3DRS_VERTEXBLEND];
  s.indexedBlend = rs[D3DRS_INDEXEDVERTEXBLENDENABLE] != 0 && blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS;
  s.blendWeights = (blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS) ? (int)blend + 1 : 1;
  // Matrices and lights are read only by the fixed-function transform of untransformed
  // vertices, and only the world matrices the blend can pick.
  const bool transforms = !shader && !pretransformed;
  if (transforms) {
    const int matrices = s.indexedBlend ? 4 : s.blendWeights;
    for (int i = 0; i < matrices; ++i) {
      s.worldView[i] = MatrixProduct(d.world[i], d.view);
      s.normalWV[i] = NormalMatrix(s.worldView[i]);
    }
    s.projection = d.projection;
    s.wvp = MatrixProduct(s.worldView[0], d.projection);
  }
  s.lights.clear();
  if (transforms && s.lighting) {
    for (const auto& entry : d.lights) {
      if (!entry.second.enabled) continue;
      const D3DLIGHT9& l = entry.second.light;
      FFLight f;
      f.type = l.Type;
      f.diffuse[0] = l.Diffuse.r; f.diffuse[1] = l.Diffuse.g; f.diffuse[2] = l.Diffuse.b;
      f.specular[0] = l.Specular.r; f.specular[1] = l.Specular.g; f.specular[2] = l.Specular.b;
      f.ambient[0] = l.Ambient.r; f.ambient[1] = l.Ambient.g; f.ambient[2] = l.Ambient.b;
      f.position = TransformPos(V3{l.Position.x, l.Position.y, l.Position.z}, d.view);
      V3 dir = Normalize(TransformDir(V3{l.Direction.x, l.Direction.y, l.Direction.z}, d.view));
      f.direction = dir * -1.0f;
      f.spotAxis = dir;
      f.range = l.Range;
      f.falloff = l.Falloff;
      f.att0 = l.Attenuation0;
      f.att1 = l.Attenuation1;
      f.att2 = l.Attenuation2;
      f.cosHalfTheta = std::cos(l.Theta * 0.5f);
      f.cosHalfPhi = std::cos(l.Phi * 0.5f);
      s.lights.push_back(f);
    }
  }
  const bool fogOn = rs[D3DRS_FOGENABLE] != 0;
  s.vertexFog = D3DFOG_NONE;
  s.fogFromSpecular = false;
  if (fogOn && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
    if (pretransformed || rs[D3DRS_FOGVERTEXMODE] == D3DFOG_NONE)
      s.fogFromSpecular = true;
    else
      s.vertexFog = rs[D3DRS_FOGVERTEXMODE];
  }
  s.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
  s.fogStart = StateFloat(rs[D3DRS_FOGSTART]);
  s.fogEnd = StateFloat(rs[D3DRS_FOGEND]);
  s.fogDensity = StateFloat(rs[D3DRS_FOGDENSITY]);
  for (int st = 0; st < 8; ++st) {
    FFSetup::Stage& stage = s.stages[st];
    stage.used = (state->varyingMask >> (kVarTex0 + st)) & 1;
    stage.index = d.tss[st][D3DTSS_TEXCOORDINDEX] & 0xffff;
    stage.generate = d.tss[st][D3DTSS_TEXCOORDINDEX] & 0xffff0000u;
    if (pretransformed) stage.generate = D3DTSS_TCI_PASSTHRU;
    stage.transformFlags = d.tss[st][D3DTSS_TEXTURETRANSFORMFLAGS];
    if (stage.used) stage.matrix = d.textureMatrix[st];  // (read only for the stages used)
  }
  s.pointSize = StateFloat(rs[D3DRS_POINTSIZE]);
  s.pointMin = StateFloat(rs[D3DRS_POINTSIZE_MIN]);
  s.pointMax = std::min(StateFloat(rs[D3DRS_POINTSIZE_MAX]), d.caps().MaxPointSize);
  const float maxPoint = d.caps().MaxPointSize;
  if (!(s.pointMin >= 0.0f)) s.pointMin = 0.0f;
  if (s.pointMin > maxPoint) s.pointMin = maxPoint;
  if (!(s.pointMax >= s.pointMin)) s.pointMax = s.pointMin;
  s.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
  s.pointA = StateFloat(rs[D3DRS_POINTSCALE_A]);
  s.pointB = StateFloat(rs[D3DRS_POINTSCALE_B]);
  s.pointC = StateFloat(rs[D3DRS_POINTSCALE_C]);
  s.viewportHeight = (float)d.viewport.Height;

  vpX = (float)d.viewport.X;
  vpY = (float)d.viewport.Y;
  vpW = (float)d.viewport.Width;
  vpH = (float)d.viewport.Height;
  vpMinZ = d.viewport.MinZ;
  vpMaxZ = d.viewport.MaxZ;
  float extent = std::max(vpW, vpH);
  guard = extent > 0 ? 16000.0f / extent : 1.0f;
  if (guard < 1.0f) guard = 1.0f;
  clipping = rs[D3DRS_CLIPPING] != 0;
  cull = rs[D3DRS_CULLMODE];
  fill = rs[D3DRS_FILLMODE];
  flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
  return true;
}

bool DrawContext::Fetch(UINT index, VertexIn& in) const {
  in.present = 0;
  for (const FetchItem& f : fetch) {
    const uint64_t at = (uint64_t)index * streams.stride[f.stream] + f.offset;
    if (!streams.data[f.stream] || at + f.size > streams.size[f.stream]) return false;
    DecodeElement(f.type, streams.data[f.stream] + at, in.r[f.slot]);
    in.present |= 1u << f.slot;
    in.components[f.slot] = f.components;
  }
  return true;
}

bool DrawContext::CanFetch(uint32_t index) const {
  auto inside = [&](int stream, uint32_t offset, uint8_t type) {
    const uint64_t at = (uint64_t)index * streams.stride[stream] + offset;
    return streams.data[stream] && at + DeclTypeSize(type) <= streams.size[stream];
  };
  if (program) {
    for (const VertexElement* e : shaderInputs)
      if (e && !inside(e->stream, e->offset, e->type)) return false;
  } else {
    for (const FetchItem& f : fetch)
      if (!inside(f.stream, f.offset, f.type)) return false;
  }
  return true;
}

void DrawContext::Project(const ClipVertex& c, ScreenVertex& s) const {
  if (pretransformed) {
    // Screen-space vertices keep their position exactly; rhw is the given value.
    s.x = c.pos[0];
    s.y = c.pos[1];
    s.z = c.pos[2];
    s.rhw = c.pos[3];
  } else {
    const float inv = 1.0f / c.pos[3];
    s.x = vpX + (1.0f + c.pos[0] * inv) * vpW * 0.5f;
    s.y = vpY + (1.0f - c.pos[1] * inv) * vpH * 0.5f;
    s.z = vpMinZ + c.pos[2] * inv * (vpMaxZ - vpMinZ);
    s.rhw = inv;
  }
  s.source = &c;
}

// ---- clipping -------------------------------------------------------------------------------

namespace {

constexpr int kPlanes = 7;

// Distances of a vertex to the clip planes (inside >= 0): near, far, left, right, top,
// bottom, and w > 0.
void PlaneDistances(const DrawContext& ctx, const ClipVertex& v, float out[kPlanes]) {
  const float x = v.pos[0], y = v.pos[1], z = v.pos[2], w = v.pos[3];
  if (ctx.pretransformed) {
    // Screen space: keep x and y inside a band around the viewport; no depth clipping.
    const float cx = ctx.vpX + ctx.vpW * 0.5f, cy = ctx.vpY + ctx.vpH * 0.5f;
    const float k = 16000.0f;
    out[0] = out[1] = 1.0f;
    out[2] = x - (cx - k);
    out[3] = (cx + k) - x;
    out[4] = y - (cy - k);
    out[5] = (cy + k) - y;
    out[6] = 1.0f;
    return;
  }
  out[0] = z;
  out[1] = w - z;
  out[2] = x + ctx.guard * w;
  out[3] = ctx.guard * w - x;
  out[4] = y + ctx.guard * w;
  out[5] = ctx.guard * w - y;
  out[6] = w - 1e-7f * std::fabs(w) - 1e-30f;
}

void Lerp(const ClipVertex& a, const ClipVertex& b, float t, uint32_t mask, ClipVertex& out) {
  for (int i = 0; i < 4; ++i) out.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
  for (int s = 0; s < kMaxVaryings; ++s) {
    if (!((mask >> s) & 1)) continue;
    for (int i = 0; i < 4; ++i) out.v[s][i] = a.v[s][i] + (b.v[s][i] - a.v[s][i]) * t;
  }
  out.pointSize = a.pointSize;
}

}  // namespace

// The clip planes a vertex is outside of and, when none, its screen position: what
// ClipAndEmitTriangle reads from every corner, made once per vertex.
void DrawContext::Place(ClipVertex& v) const {
  float d[kPlanes];
  PlaneDistances(*this, v, d);
  uint32_t outside = 0;
  for (int p = 0; p < kPlanes; ++p) outside |= (uint32_t)(d[p] < 0.0f) << p;
  v.outside = outside;
  if (outside) return;
  ScreenVertex s;
  Project(v, s);
  v.screen[0] = s.x;
  v.screen[1] = s.y;
  v.screen[2] = s.z;
  v.screen[3] = s.rhw;
}

void DrawContext::ClipAndEmitTriangle(PrimSink& r, const ClipVertex* a, const ClipVertex* b, const ClipVertex* c,
                                      bool front) const {
  // (The planes each corner is outside of, and its screen position, were found once for the
  // vertex: see Transform.)
  const uint32_t outA = a->outside, outB = b->outside, outC = c->outside;
  if (outA & outB & outC) return;  // wholly outside one plane
  if ((outA | outB | outC) == 0) {
    const ScreenVertex sa{a->screen[0], a->screen[1], a->screen[2], a->screen[3], a};
    const ScreenVertex sb{b->screen[0], b->screen[1], b->screen[2], b->screen[3], b};
    const ScreenVertex sc{c->screen[0], c->screen[1], c->screen[2], c->screen[3], c};
    r.AddTriangle(sa, sb, sc, front);
    return;
  }
  // Sutherland-Hodgman against the planes the triangle crosses.
  const uint32_t mask = state->varyingMask;
  ClipVertex polygonA[16], polygonB[16];
  ClipVertex* in = polygonA;
  ClipVertex* outp = polygonB;
  int count = 3;
  in[0] = *a;
  in[1] = *b;
  in[2] = *c;
  const uint32_t crossing = outA | outB | outC;
  for (int p = 0; p < kPlanes && count >= 3; ++p) {
    if (!((crossing >> p) & 1)) continue;
    // Each corner's distance to this plane, once.
    float dist[16];
    for (int i = 0; i < count; ++i) {
      float all[kPlanes];
      PlaneDistances(*this, in[i], all);
      dist[i] = all[p];
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const int next = (i + 1) % count;
      const float d0 = dist[i], d1 = dist[next];
      if (d0 >= 0.0f && n < 15) outp[n++] = in[i];
      if ((d0 >= 0.0f) != (d1 >= 0.0f) && n < 15) {
        float t = d0 / (d0 - d1);
        Lerp(in[i], in[next], t, mask, outp[n++]);
      }
    }
    count = n;
    std::swap(in, outp);
  }
  if (count < 3) return;
  ScreenVertex sv[16];
  for (int i = 0; i < count; ++i) Project(in[i], sv[i]);
  for (int i = 1; i + 1 < count; ++i) r.AddTriangle(sv[0], sv[i], sv[i + 1], front);
}

void DrawContext::Triangle(PrimSink& out, const ClipVertex* a, const ClipVertex* b, const ClipVertex* c) const {
  // Facing from the homogeneous determinant, valid across w = 0; screen-space vertices from
  // their signed area (the screen's y grows downward).
  bool clockwise;
  if (pretransformed) {
    const float ax = a->pos[0], ay = a->pos[1], bx = b->pos[0], by = b->pos[1], cx = c->pos[0], cy = c->pos[1];
    const double area = ((double)bx - ax) * ((double)cy - ay) - ((double)cx - ax) * ((double)by - ay);
    if (area == 0.0) return;
    clockwise = area > 0.0;
  } else {
    const double det = (double)a->pos[0] * ((double)b->pos[1] * c->pos[3] - (double)c->pos[1] * b->pos[3]) -
                       (double)b->pos[0] * ((double)a->pos[1] * c->pos[3] - (double)c->pos[1] * a->pos[3]) +
                       (double)c->pos[0] * ((double)a->pos[1] * b->pos[3] - (double)b->pos[1] * a->pos[3]);
    if (det == 0.0) return;
    clockwise = det < 0.0;
  }
  if (cull == D3DCULL_CW && clockwise) return;
  if (cull == D3DCULL_CCW && !clockwise) return;
  const bool front = clockwise;
  if (fill == D3DFILL_POINT) {
    Point(out, a);
    Point(out, b);
    Point(out, c);
    return;
  }
  ClipVertex fb, fc;
  if (flat) {
    // Flat shading: the first vertex's colours for the whole triangle.
    fb = *b;
    fc = *c;
    std::memcpy(fb.v[kVarColor0], a->v[kVarColor0], sizeof(float) * 8);
    std::memcpy(fc.v[kVarColor0], a->v[kVarColor0], sizeof(float) * 8);
    b = &fb;
    c = &fc;
  }
  if (fill == D3DFILL_WIREFRAME) {
    Line(out, a, b);
    Line(out, b, c);
    Line(out, c, a);
    return;
  }
  ClipAndEmitTriangle(out, a, b, c, front);
}

void DrawContext::Line(PrimSink& out, const ClipVertex* a, const ClipVertex* b) const {
  float da[kPlanes], db[kPlanes];
  PlaneDistances(*this, *a, da);
  PlaneDistances(*this, *b, db);
  float t0 = 0.0f, t1 = 1.0f;
  for (int p = 0; p < kPlanes; ++p) {
    if (da[p] < 0.0f && db[p] < 0.0f) return;
    if (da[p] < 0.0f) t0 = std::max(t0, da[p] / (da[p] - db[p]));
    if (db[p] < 0.0f) t1 = std::min(t1, da[p] / (da[p] - db[p]));
  }
  if (t0 >= t1) return;
  ClipVertex ca = *a, cb = *b;
  if (flat) std::memcpy(cb.v[kVarColor0], a->v[kVarColor0], sizeof(float) * 8);
  ClipVertex la = ca, lb = cb;
  if (t0 > 0.0f) Lerp(ca, cb, t0, state->varyingMask, la);
  if (t1 < 1.0f) Lerp(ca, cb, t1, state->varyingMask, lb);
  ScreenVertex sa, sb;
  Project(la, sa);
  Project(lb, sb);
  // The renderer copies the varyings it needs before returning.
  out.AddLine(sa, sb);
}

void DrawContext::Point(PrimSink& out, const ClipVertex* a) const {
  float da[kPlanes];
  PlaneDistances(*this, *a, da);
  for (int p = 0; p < kPlanes; ++p)
    if (da[p] < 0.0f) return;
  ScreenVertex s;
  Project(*a, s);
  const float half = a->pointSize * 0.5f;
  ClipVertex corner[4];
  ScreenVertex sv[4];
  static const float kDx[4] = {-1, 1, -1, 1}, kDy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    corner[i] = *a;
    if (pointSprite) {
      for (int st = 0; st < 8; ++st) {
        corner[i].v[kVarTex0 + st][0] = kDx[i] > 0 ? 1.0f : 0.0f;
        corner[i].v[kVarTex0 + st][1] = kDy[i] > 0 ? 1.0f : 0.0f;
      }
    }
    sv[i] = s;
    sv[i].x = s.x + kDx[i] * half;
    sv[i].y = s.y + kDy[i] * half;
    sv[i].source = &corner[i];
  }
  out.AddTriangle(sv[0], sv[1], sv[2], true);
  out.AddTriangle(sv[2], sv[1], sv[3], true);
}

// Gathers what the bound vertex shader reads: the declaration element of each input's usage
// and index, the constants, and the vertex textures (sampled as they are now).
bool DrawContext::PrepareShading(const VertexLayout& layout) {
  program = d.vertexShader->program->runtime.get();
  const auto& inputs = program->VertexInputs();
  shaderInputs.assign(inputs.size(), nullptr);
  for (size_t k = 0; k < inputs.size(); ++k) shaderInputs[k] = layout.Find(inputs[k].usage, inputs[k].usageIndex);
  constants = std::make_unique<kyshader::ConstantBlock>();
  std::memcpy(constants->f, d.vsConstF, sizeof(d.vsConstF));
  std::memcpy(constants->i, d.vsConstI, sizeof(d.vsConstI));
  for (int i = 0; i < 16; ++i) constants->b[i] = d.vsConstB[i] ? 1 : 0;
  vertexSamplers = std::make_unique<SamplerView[]>(4);
  for (int i = 0; i < 4; ++i) {
    SamplerView& v = vertexSamplers[i];
    SamplerFromStates(d.samp[16 + i], v);
    v.texture = d.textures[16 + i];
    if (v.texture) {
      // Sampled now, not when the renderer flushes: pending drawing into it goes first.
      d.FlushIfUsing(v.texture);
      v.kind = v.texture->Kind();
      v.levelCount = std::min<uint32_t>(v.texture->Levels(), 16);
      for (uint32_t l = 0; l < v.levelCount; ++l) v.levels[l] = v.texture->PrepareTexels(l);
    }
  }
  sampler = std::make_unique<DeviceSampler>(nullptr, vertexSamplers.get());
  return true;
}

// Runs the vertex shader over the given vertices: each input register is fed from its
// declaration element, and each output goes to the varying of its meaning. Runs on any
// thread, with that thread's executor.
bool DrawContext::ShadeVertices(const uint32_t* vertices, size_t n, ClipVertex* out) const {
  const auto& inputs = program->VertexInputs();
  const auto& outputs = program->VertexOutputs();
  thread_local std::vector<float> inData, outData;
  thread_local std::vector<kyshader::InStream> inStreams;
  thread_local std::vector<kyshader::OutStream> outStreams;
  thread_local kyshader::ShaderExecutor executor;
  inData.assign(inputs.size() * n * 4, 0.0f);
  outData.assign(outputs.size() * n * 4, 0.0f);
  inStreams.assign(inputs.size(), kyshader::InStream());
  outStreams.assign(outputs.size(), kyshader::OutStream());
  for (size_t k = 0; k < inputs.size(); ++k) {
    const VertexElement* e = shaderInputs[k];
    if (!e) continue;  // reads (0, 0, 0, 1)
    const uint32_t size = DeclTypeSize(e->type);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t at = (uint64_t)vertices[i] * streams.stride[e->stream] + e->offset;
      if (!streams.data[e->stream] || at + size > streams.size[e->stream]) return false;
      DecodeElement(e->type, streams.data[e->stream] + at, &inData[(k * n + i) * 4]);
    }
    inStreams[k].data = &inData[k * n * 4];
  }
  for (size_t j = 0; j < outputs.size(); ++j) outStreams[j].data = &outData[j * n * 4];
  kyshader::VertexRun run;
  run.count = n;
  run.inputs = inStreams.data();
  run.outputs = outStreams.data();
  run.sampler = sampler.get();
  executor.RunVertices(*program, *constants, run);
  // Outputs to clip vertices.
  const bool clampColors = program->MajorVersion() < 3;
  const float pointSize = std::min(std::max(ff.pointSize, ff.pointMin), ff.pointMax);
  for (size_t i = 0; i < n; ++i) {
    ClipVertex& c = out[i];
    c.pos[0] = c.pos[1] = c.pos[2] = 0.0f;
    c.pos[3] = 1.0f;
    for (int slot = 0; slot < kMaxVaryings; ++slot) {
      c.v[slot][0] = c.v[slot][1] = c.v[slot][2] = 0.0f;
      c.v[slot][3] = 1.0f;
    }
    c.v[kVarFog][0] = 1.0f;  // no fog unless the shader writes it
    c.pointSize = pointSize;
    for (size_t j = 0; j < outputs.size(); ++j) {
      const float* o = &outData[(j * n + i) * 4];
      const kyshader::VertexOutputDecl& decl = outputs[j];
      if (decl.usage == kyshader::kUsagePosition && decl.usageIndex == 0) {
        std::memcpy(c.pos, o, sizeof(c.pos));
      } else if (decl.usage == kyshader::kUsagePointSize && decl.usageIndex == 0) {
        c.pointSize = std::min(std::max(o[0], ff.pointMin), ff.pointMax);
      } else {
        int slot = VaryingSlot(*state, decl.usage, decl.usageIndex);
        if (slot < 0) continue;
        std::memcpy(c.v[slot], o, sizeof(float) * 4);
        if (slot == kVarFog) c.v[slot][0] = o[0];
        if (clampColors && decl.usage == kyshader::kUsageColor)
          for (float& v : c.v[slot]) v = Clamp01(v);
      }
    }
  }
  return true;
}

bool DrawContext::Transform(const uint32_t* vertices, size_t n, ClipVertex* out) const {
  if (program) {
    if (!ShadeVertices(vertices, n, out)) return false;
    for (size_t i = 0; i < n; ++i) Place(out[i]);
    return true;
  }
  VertexIn in;
  // Blend weights and matrix indices a layout lacks read 0 (fetches write only what it has).
  std::memset(in.r[kInWeight], 0, sizeof(in.r[kInWeight]));
  std::memset(in.r[kInIndices], 0, sizeof(in.r[kInIndices]));
  for (size_t i = 0; i < n; ++i) {
    if (!Fetch(vertices[i], in)) return false;
    RunFixedFunction(ff, in, out[i]);
    Place(out[i]);
  }
  return true;
}

bool DrawContext::TransformScreenVertices(const uint32_t* vertices, size_t n, ClipVertex* out) const {
  const ScreenStages stages = ScreenStagesOf(ff);
  if (stages.generated) return Transform(vertices, n, out);
  // What Fetch finds for every vertex: the slots present, their component counts; and each
  // element's stream, size and decoding, looked up once.
  struct Item {
    const uint8_t* data;
    uint64_t stride, size;
    uint32_t offset, bytes;
    uint8_t type;
    int slot;
  } items[MAXD3DDECLLENGTH];
  int count = 0;
  VertexIn in;
  in.present = 0;
  for (const FetchItem& f : fetch) {
    if (!streams.data[f.stream]) return false;
    items[count++] =
        Item{streams.data[f.stream], streams.stride[f.stream], streams.size[f.stream], f.offset, f.size, f.type,
             f.slot};
    in.present |= 1u << f.slot;
    in.components[f.slot] = f.components;
  }
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < count; ++k) {
      const Item& f = items[k];
      const uint64_t at = (uint64_t)vertices[i] * f.stride + f.offset;
      if (at + f.bytes > f.size) return false;
      const uint8_t* p = f.data + at;
      float* r = in.r[f.slot];
      // The float types as DecodeElement reads them (missing components 0, 0, 0, 1).
      switch (f.type) {
        case D3DDECLTYPE_FLOAT4: std::memcpy(r, p, 16); break;
        case D3DDECLTYPE_FLOAT2:
          std::memcpy(r, p, 8);
          r[2] = 0.0f;
          r[3] = 1.0f;
          break;
        case D3DDECLTYPE_D3DCOLOR: ColorToFloatLanes(Load32(p), r); break;
        default: DecodeElement(f.type, p, r); break;
      }
    }
    RunPretransformed(ff, stages, in, out[i]);
    Place(out[i]);
  }
  return true;
}

// The test control that runs both vertex stages for screen-space vertices and compares them.
static std::atomic<bool> g_checkScreenVertices{false};
static std::atomic<uint64_t> g_screenVerticesCompared{0}, g_screenVerticesDiffering{0};

bool DrawContext::ProcessVertices(const uint32_t* vertices, size_t n, ClipVertex* out) const {
  if (!pretransformed || program) return Transform(vertices, n, out);
  if (g_checkScreenVertices.load(std::memory_order_relaxed)) return CheckedScreenVertices(vertices, n, out);
  return TransformScreenVertices(vertices, n, out);
}

bool DrawContext::CheckedScreenVertices(const uint32_t* vertices, size_t n, ClipVertex* out) const {
  // What either stage leaves unwritten (unused coordinate sets) starts out the same.
  std::vector<ClipVertex> general(n);
  std::memset(general.data(), 0x5a, sizeof(ClipVertex) * n);
  std::memset(out, 0x5a, sizeof(ClipVertex) * n);
  const bool ok = TransformScreenVertices(vertices, n, out);
  const bool generalOk = Transform(vertices, n, general.data());
  uint64_t differing = 0;
  if (ok != generalOk) {
    differing = n;
  } else if (ok) {
    for (size_t i = 0; i < n; ++i) differing += std::memcmp(&out[i], &general[i], sizeof(ClipVertex)) != 0;
  }
  g_screenVerticesCompared += n;
  g_screenVerticesDiffering += differing;
  return ok;
}

// ---- the device's draw calls ----------------------------------------------------------------

static UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexStreams& vertexStreams,
                     const void* indexData, D3DFORMAT indexFormat, UINT indexCount, INT baseVertex,
                     UINT lowestVertex, UINT startVertex) {
  if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
  if (primitiveCount > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  if (!inScene_) return D3DERR_INVALIDCALL;
  if (!declaration) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = declaration->layout;
  if (layout.elements.empty()) return D3DERR_INVALIDCALL;
  for (int s = 0; s < 16; ++s)
    if (((layout.streamMask >> s) & 1) && !vertexStreams.data[s]) return D3DERR_INVALIDCALL;
  if (vertexShader || pixelShader) {
    // Programmable stages run through the shader runtime once it decoded the program.
    if ((vertexShader && !ShaderRunnable(*vertexShader->program)) ||
        (pixelShader && !ShaderRunnable(*pixelShader->program)))
      return D3DERR_INVALIDCALL;
  }
  if (primitiveCount == 0 || lost_) return D3D_OK;
  const UINT count = VertexCount(type, primitiveCount);

  // The vertex number at position i of the draw (the index plus the base vertex); false for
  // one below the lowest vertex the caller gave.
  if (indexData && indexCount < count) return D3DERR_INVALIDCALL;
  // (The last vertex number must not wrap past 32 bits to one at the start of the stream.)
  if (!indexData && (uint64_t)startVertex + count - 1 > UINT32_MAX) return D3DERR_INVALIDCALL;
  const int64_t lowest = lowestVertex;
  auto number = [&](UINT i, uint32_t& out) {
    if (!indexData) {
      out = startVertex + i;
      return true;
    }
    const uint32_t idx =
        indexFormat == D3DFMT_INDEX16 ? ((const uint16_t*)indexData)[i] : ((const uint32_t*)indexData)[i];
    const int64_t v = (int64_t)idx + baseVertex;
    // (Vertex numbers are 32-bit: one past that range must not wrap to a small one.)
    if (v < lowest || v > (int64_t)UINT32_MAX) return false;
    out = (uint32_t)v;
    return true;
  };
  // Scratch memory kept between draws (large draws would otherwise map fresh pages each time).
  thread_local DrawScratch scratch;

  DrawContext ctx(*this, vertexStreams);
  const std::shared_ptr<PixelState>& pixelState = DrawPixelState();
  ctx.state = pixelState.get();
  if (!ctx.Prepare(layout, vertexShader != nullptr)) return D3DERR_INVALIDCALL;
  if (vertexShader && !ctx.PrepareShading(layout)) return D3DERR_INVALIDCALL;

  // Primitives [first, end) of the draw, in order; at(i) is the processed vertex at position i.
  auto assemble = [&](PrimSink& out, UINT first, UINT end, auto&& at) {
    switch (type) {
      case D3DPT_POINTLIST:
        for (UINT p = first; p < end; ++p) ctx.Point(out, at(p));
        break;
      case D3DPT_LINELIST:
        for (UINT p = first; p < end; ++p) ctx.Line(out, at(2 * p), at(2 * p + 1));
        break;
      case D3DPT_LINESTRIP:
        for (UINT p = first; p < end; ++p) ctx.Line(out, at(p), at(p + 1));
        break;
      case D3DPT_TRIANGLELIST:
        for (UINT p = first; p < end; ++p) ctx.Triangle(out, at(3 * p), at(3 * p + 1), at(3 * p + 2));
        break;
      case D3DPT_TRIANGLESTRIP:
        for (UINT p = first; p < end; ++p) {
          if (p & 1)
            ctx.Triangle(out, at(p), at(p + 2), at(p + 1));
          else
            ctx.Triangle(out, at(p), at(p + 1), at(p + 2));
        }
        break;
      case D3DPT_TRIANGLEFAN:
        for (UINT p = first; p < end; ++p) ctx.Triangle(out, at(p + 1), at(p + 2), at(0));
        break;
      default: break;
    }
  };
  // The vertex positions primitives [first, end) read: [*from, *to), and for fans position 0.
  auto positions = [&](UINT first, UINT end, UINT* from, UINT* to) {
    switch (type) {
      case D3DPT_POINTLIST: *from = first, *to = end; break;
      case D3DPT_LINELIST: *from = 2 * first, *to = 2 * end; break;
      case D3DPT_LINESTRIP: *from = first, *to = end + 1; break;
      case D3DPT_TRIANGLELIST: *from = 3 * first, *to = 3 * end; break;
      case D3DPT_TRIANGLESTRIP: *from = first, *to = end + 2; break;
      default: *from = first + 1, *to = end + 2; break;  // fan
    }
  };

  if (primitiveCount >= 2 * kBatchPrimitives) {
    // Large draws: slices of primitives each process the vertices they read (those two slices
    // share are processed by both, the same way) while those are in the cache, then clip and
    // set up the slice's primitives. With several threads, runs of slices go to the workers
    // as batches, each into its own tile lists, which the renderer joins in order; each reads
    // its own indices, so nothing of the draw runs on this thread alone.
    const bool fan = type == D3DPT_TRIANGLEFAN;
    auto slices = [&](PrimSink& out, UINT firstPrimitive, UINT endPrimitive) {
      thread_local DrawScratch local;
      std::vector<uint32_t>& order = local.order;  // the slice's vertex numbers
      std::vector<int32_t>& slots = local.slots;
      std::vector<uint32_t>& unique = local.unique;
      std::vector<ClipVertex>& transformed = local.transformed;
      for (UINT first = firstPrimitive; first < endPrimitive;) {
        const UINT end = std::min(endPrimitive, first + kSlicePrimitives);
        UINT from, to;
        positions(first, end, &from, &to);
        const UINT n = to - from;
        order.resize(n + 1);
        uint32_t lo = UINT32_MAX, hi = 0;
        for (UINT i = 0; i < n; ++i) {
          if (!number(from + i, order[i])) return false;
          lo = std::min(lo, order[i]);
          hi = std::max(hi, order[i]);
        }
        if (fan && !number(0, order[n])) return false;  // the centre, position 0
        if (!ctx.CanFetch(fan ? std::max(hi, order[n]) : hi)) return false;
        slots.resize(n + 1);
        unique.clear();
        if ((uint64_t)hi - lo + 1 <= (uint64_t)n * 4 + 4096) {
          std::vector<int32_t>& slotOf = local.slotOf;
          slotOf.assign((size_t)hi - lo + 1, -1);
          for (UINT i = 0; i < n; ++i) {
            int32_t& slot = slotOf[order[i] - lo];
            if (slot < 0) {
              slot = (int32_t)unique.size();
              unique.push_back(order[i]);
            }
            slots[i] = slot;
          }
        } else {
          std::unordered_map<uint32_t, int32_t> slotMap;
          for (UINT i = 0; i < n; ++i) {
            auto it = slotMap.emplace(order[i], (int32_t)unique.size()).first;
            if (it->second == (int32_t)unique.size()) unique.push_back(order[i]);
            slots[i] = it->second;
          }
        }
        slots[n] = (int32_t)unique.size();
        if (fan) unique.push_back(order[n]);
        transformed.resize(unique.size());
        if (!ctx.ProcessVertices(unique.data(), unique.size(), transformed.data())) return false;
        const ClipVertex* V = transformed.data();
        assemble(out, first, end, [&](UINT i) { return &V[slots[i == 0 && fan ? n : i - from]]; });
        first = end;
      }
      return true;
    };
    const int threads = WorkerPool::Get().Threads();
    const int batches = threads > 1 ? (int)std::min<UINT>(primitiveCount / kBatchPrimitives, (UINT)threads * 4) : 1;
    if (batches == 1) {
      // Straight into the renderer's lists: the whole draw is checked first (every vertex up
      // to the highest it reads can be fetched), so none of it is drawn when it fails. Batches
      // check their own part, and a draw with a failed one keeps none of them.
      uint32_t highest = 0;
      for (UINT i = 0; i < count; ++i) {
        uint32_t v;
        if (!number(i, v)) return D3DERR_INVALIDCALL;
        highest = std::max(highest, v);
      }
      if (!ctx.CanFetch(highest)) return D3DERR_INVALIDCALL;
    }
    renderer_.Target(renderTarget_, depthStencil_);
    renderer_.UseState(pixelState);
    if (batches == 1) return slices(renderer_, 0, primitiveCount) ? D3D_OK : D3DERR_INVALIDCALL;
    const bool ok = renderer_.AddBatches(batches, [&](int b, PrimSink& out) {
      return slices(out, (UINT)((uint64_t)primitiveCount * b / batches),
                    (UINT)((uint64_t)primitiveCount * (b + 1) / batches));
    });
    return ok ? D3D_OK : D3DERR_INVALIDCALL;
  }

  // Transform each distinct vertex once (the post-transform cache), checking every fetch
  // against the bytes its stream has. Without indices the vertices are startVertex + i, each
  // once: the cache would hand back the draw's own order.
  std::vector<uint32_t>& unique = scratch.unique;
  std::vector<int32_t>& slots = scratch.slots;
  const bool sequential = !indexData;
  if (sequential) {
    unique.resize(count);
    for (UINT i = 0; i < count; ++i) unique[i] = startVertex + i;
  } else {
    std::vector<uint32_t>& order = scratch.order;
    order.resize(count);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (UINT i = 0; i < count; ++i) {
      if (!number(i, order[i])) return D3DERR_INVALIDCALL;
      lo = std::min(lo, order[i]);
      hi = std::max(hi, order[i]);
    }
    std::vector<int32_t>& slotOf = scratch.slotOf;
    std::unordered_map<uint32_t, int32_t> slotMap;
    const bool dense = (uint64_t)hi - lo + 1 <= (uint64_t)count * 4 + 4096;
    if (dense) slotOf.assign((size_t)hi - lo + 1, -1);
    slots.resize(count);
    unique.clear();
    for (UINT i = 0; i < count; ++i) {
      uint32_t v = order[i];
      int32_t* slot;
      if (dense) {
        slot = &slotOf[v - lo];
      } else {
        auto it = slotMap.emplace(v, -1).first;
        slot = &it->second;
      }
      if (*slot < 0) {
        *slot = (int32_t)unique.size();
        unique.push_back(v);
      }
      slots[i] = *slot;
    }
  }
  std::vector<ClipVertex>& transformed = scratch.transformed;
  transformed.resize(unique.size());
  // Vertices are independent: many of them are spread over the workers.
  const size_t chunk = 512;
  const int chunks = (int)((unique.size() + chunk - 1) / chunk);
  std::atomic<bool> ok{true};
  auto work = [&](int c) {
    const size_t at = (size_t)c * chunk, n = std::min(unique.size(), at + chunk) - at;
    if (!ctx.ProcessVertices(unique.data() + at, n, transformed.data() + at)) ok = false;
  };
  if (chunks > 2)
    WorkerPool::Get().Run(chunks, work);
  else
    for (int c = 0; c < chunks; ++c) work(c);
  if (!ok) return D3DERR_INVALIDCALL;

  renderer_.Target(renderTarget_, depthStencil_);
  renderer_.UseState(pixelState);
  const ClipVertex* V = transformed.data();
  if (sequential)
    assemble(renderer_, 0, primitiveCount, [&](UINT i) { return &V[i]; });
  else
    assemble(renderer_, 0, primitiveCount, [&](UINT i) { return &V[slots[i]]; });
  return D3D_OK;
}

VertexStreams Device::BoundStreams() const {
  VertexStreams v;
  for (int s = 0; s < 16; ++s) {
    const Stream& st = streams[s];
    v.data[s] = st.buffer && st.offset <= st.buffer->size() ? st.buffer->data() + st.offset : nullptr;
    v.stride[s] = st.stride;
    v.size[s] = v.data[s] ? st.buffer->size() - st.offset : 0;
  }
  return v;
}

void Device::UnsetUserStreams(bool unsetIndices) {
  Rebind(streams[0].buffer, (VertexBuffer*)nullptr);
  streams[0].offset = streams[0].stride = 0;
  if (unsetIndices) Rebind(indices, (IndexBuffer*)nullptr);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  return Draw(type, primitiveCount, BoundStreams(), nullptr, D3DFMT_INDEX16, 0, 0, 0, startVertex);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primitiveCount) {
  if (!indices) return D3DERR_INVALIDCALL;
  const UINT indexSize = indices->format() == D3DFMT_INDEX16 ? 2 : 4;
  const UINT available = indices->size() / indexSize;
  if (startIndex > available) return D3DERR_INVALIDCALL;
  // The vertices themselves are checked against their buffers, whatever range the caller named.
  return Draw(type, primitiveCount, BoundStreams(), indices->data() + (size_t)startIndex * indexSize,
              indices->format(), available - startIndex, baseVertex, 0, 0);
}

// User memory holds what the caller says it does; strides are those a stream may have, so a
// stride cannot reach far past the vertices it names.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT stride) {
  if (!vertexData || stride == 0 || stride > caps_.MaxStreamStride) return D3DERR_INVALIDCALL;
  // (Kept per thread: only stream 0 is ever set, and clearing the other fifteen each draw
  // costs more than a small draw's vertices.)
  thread_local VertexStreams user;
  user.data[0] = static_cast<const uint8_t*>(vertexData);
  user.stride[0] = stride;
  const uint64_t need = (uint64_t)VertexCount(type, primitiveCount) * stride;
  user.size[0] = need > 0xffffffffu ? 0xffffffffu : (UINT)need;
  HRESULT hr = Draw(type, primitiveCount, user, nullptr, D3DFMT_INDEX16, 0, 0, 0, 0);
  UnsetUserStreams(false);
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                       const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                       UINT stride) {
  if (!vertexData || !indexData || stride == 0 || stride > caps_.MaxStreamStride) return D3DERR_INVALIDCALL;
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  // The vertices the caller provides: minIndex .. minIndex + numVertices - 1 (counted from
  // vertexData); indices outside them are refused.
  // (Kept per thread: only stream 0 is ever set, and clearing the other fifteen each draw
  // costs more than a small draw's vertices.)
  thread_local VertexStreams user;
  user.data[0] = static_cast<const uint8_t*>(vertexData);
  user.stride[0] = stride;
  const uint64_t need = ((uint64_t)minIndex + numVertices) * stride;
  user.size[0] = need > 0xffffffffu ? 0xffffffffu : (UINT)need;
  const UINT count = VertexCount(type, primitiveCount);
  HRESULT hr = Draw(type, primitiveCount, user, indexData, indexFormat, count, 0, minIndex, 0);
  UnsetUserStreams(true);
  return hr;
}

}  // namespace d3d9

void D3D9TestCheckScreenVertexStage(bool enable) {
  d3d9::g_screenVerticesCompared = 0;
  d3d9::g_screenVerticesDiffering = 0;
  d3d9::g_checkScreenVertices = enable;
}

void D3D9TestGetScreenVertexChecks(uint64_t* compared, uint64_t* differing) {
  if (compared) *compared = d3d9::g_screenVerticesCompared;
  if (differing) *differing = d3d9::g_screenVerticesDiffering;
}
