// kychara: writes the sample's character, a skinned, animated humanoid, as a DirectX text
// model file ("KyChara.x") with its texture ("KyChara.bmp").
//
//   kychara OUTPUT_FOLDER
//
// The character stands with its feet at y = 0, about 700 units tall, facing -z (the sample's
// camera looks at it from (0, 700, -1100)). Seventeen bones in one hierarchy under the hips;
// each body part is a tapered tube (the head a ball) weighted to its bone, blended with the
// parent bone near the joint, so that one to three influences sum to one. The animation set
// "Walk" swings arms and legs with rotation keys and bobs the hips with translation keys. The
// texture holds coloured bands that run around each limb, so that motion shows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Normalize(V3 a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1.0 / l) : V3{0, 1, 0};
}

// ---- the skeleton ------------------------------------------------------------------------------

struct Bone {
  const char* name;
  int parent;  // index, -1 for the root bone
  V3 joint;    // bind-pose position in model space
};

// Joint positions: hips at 380, head top near 705; the character faces -z, so its left side
// is at +x.
const Bone kBones[] = {
    {"Hips", -1, {0, 380, 0}},          // 0
    {"Spine", 0, {0, 450, 0}},          // 1
    {"Chest", 1, {0, 520, 0}},          // 2
    {"Neck", 2, {0, 600, 0}},           // 3
    {"Head", 3, {0, 625, 0}},           // 4
    {"UpperArm_L", 2, {105, 580, 0}},  // 5
    {"Forearm_L", 5, {120, 440, 0}},   // 6
    {"Hand_L", 6, {128, 305, 0}},      // 7
    {"UpperArm_R", 2, {-105, 580, 0}},   // 8
    {"Forearm_R", 8, {-120, 440, 0}},    // 9
    {"Hand_R", 9, {-128, 305, 0}},       // 10
    {"Thigh_L", 0, {50, 370, 0}},      // 11
    {"Shin_L", 11, {55, 200, 0}},      // 12
    {"Foot_L", 12, {57, 40, 0}},       // 13
    {"Thigh_R", 0, {-50, 370, 0}},       // 14
    {"Shin_R", 14, {-55, 200, 0}},       // 15
    {"Foot_R", 15, {-57, 40, 0}},        // 16
};
constexpr int kBoneCount = sizeof kBones / sizeof kBones[0];

// ---- the mesh ----------------------------------------------------------------------------------

struct Vertex {
  V3 pos;
  V3 normal;
  double u, v;
  int bone[3];
  double weight[3];
  int influences;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<int> triangles;  // three indices each
};

// Texture regions by v: each body part maps its length onto one of these bands of rows.
enum Region { kLegs, kTorso, kArms, kHead };
double RegionV(Region r, double t) {  // t in 0..1 along the part
  const double start = 0.25 * static_cast<int>(r);
  return start + 0.005 + t * 0.24;
}

// Adds a triangle, wound so that its front face looks away from `inside` (the culling of the
// library drops faces whose corners run counter-clockwise on screen).
void AddTriangle(Mesh& m, int a, int b, int c, V3 inside) {
  const V3 pa = m.vertices[a].pos, pb = m.vertices[b].pos, pc = m.vertices[c].pos;
  const V3 n = Cross(pb - pa, pc - pa);
  const V3 centre = (pa + pb + pc) * (1.0 / 3.0);
  if (Dot(n, centre - inside) < 0) std::swap(b, c);
  m.triangles.insert(m.triangles.end(), {a, b, c});
}

// Influences of a point along a part: the part's bone alone, except near its start where it
// blends with the parent bone.
void Weigh(Vertex& v, int bone, int parent, double t) {
  v.influences = 1;
  v.bone[0] = bone;
  v.weight[0] = 1.0;
  if (parent >= 0 && t < 0.25) {
    const double w = 0.5 + 2.0 * t;  // 0.5 at the joint, 1.0 a quarter along
    v.influences = 2;
    v.weight[0] = w;
    v.bone[1] = parent;
    v.weight[1] = 1.0 - w;
  }
}

// A tube from a to b with radii ra and rb, `rings` rings of `segments` vertices (the seam
// vertex doubled for the texture), capped at both ends. The front of the tube (u = 0.5) faces
// -z.
void AddTube(Mesh& m, V3 a, V3 b, double ra, double rb, int bone, int parent, Region region, int rings = 6,
             int segments = 12, double depthScale = 1.0) {
  const V3 axis = Normalize(b - a);
  V3 side = std::fabs(axis.y) > 0.9 ? V3{1, 0, 0} : Normalize(Cross(V3{0, 1, 0}, axis));
  V3 front = Normalize(Cross(axis, side));
  if (front.z > 0) front = front * -1.0;  // u = 0.5 looks toward the camera
  side = Normalize(Cross(front, axis));
  const int first = static_cast<int>(m.vertices.size());
  for (int r = 0; r < rings; ++r) {
    const double t = static_cast<double>(r) / (rings - 1);
    const V3 centre = a + (b - a) * t;
    const double radius = ra + (rb - ra) * t;
    for (int s = 0; s <= segments; ++s) {
      const double angle = 2.0 * kPi * s / segments;  // 0 at the back, pi at the front
      const V3 dir = side * std::sin(angle) + front * (-std::cos(angle) * depthScale);
      Vertex v{};
      v.pos = centre + dir * radius;
      v.normal = Normalize(side * std::sin(angle) + front * (-std::cos(angle) / depthScale));
      v.u = static_cast<double>(s) / segments;
      v.v = RegionV(region, t);
      Weigh(v, bone, parent, t);
      m.vertices.push_back(v);
    }
  }
  const int row = segments + 1;
  for (int r = 0; r + 1 < rings; ++r) {
    const double t = (r + 0.5) / (rings - 1);
    const V3 inside = a + (b - a) * t;
    for (int s = 0; s < segments; ++s) {
      const int i0 = first + r * row + s, i1 = i0 + 1, i2 = i0 + row, i3 = i2 + 1;
      AddTriangle(m, i0, i2, i1, inside);
      AddTriangle(m, i1, i2, i3, inside);
    }
  }
  // Caps: a centre vertex at each end.
  for (int end = 0; end < 2; ++end) {
    const double t = end;
    Vertex c{};
    c.pos = end ? b : a;
    c.normal = end ? axis : axis * -1.0;
    c.u = 0.5;
    c.v = RegionV(region, t);
    Weigh(c, bone, parent, t);
    const int centre = static_cast<int>(m.vertices.size());
    m.vertices.push_back(c);
    const int ring = first + (end ? (rings - 1) * row : 0);
    const V3 inside = c.pos - (end ? axis : axis * -1.0) * 10.0;
    for (int s = 0; s < segments; ++s) AddTriangle(m, centre, ring + s, ring + s + 1, inside);
  }
}

// A ball of radius r around c, weighted to one bone.
void AddBall(Mesh& m, V3 c, double r, int bone, Region region) {
  const int stacks = 8, slices = 14;
  const int first = static_cast<int>(m.vertices.size());
  for (int i = 0; i <= stacks; ++i) {
    const double phi = kPi * i / stacks;  // 0 at the top
    for (int j = 0; j <= slices; ++j) {
      const double theta = 2.0 * kPi * j / slices;  // 0 at the back, pi at the front
      const V3 dir{std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
      Vertex v{};
      v.pos = c + dir * r;
      v.normal = dir;
      v.u = static_cast<double>(j) / slices;
      v.v = RegionV(region, static_cast<double>(i) / stacks);
      v.influences = 1;
      v.bone[0] = bone;
      v.weight[0] = 1.0;
      m.vertices.push_back(v);
    }
  }
  const int row = slices + 1;
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      const int i0 = first + i * row + j, i1 = i0 + 1, i2 = i0 + row, i3 = i2 + 1;
      if (i > 0) AddTriangle(m, i0, i2, i1, c);
      if (i + 1 < stacks) AddTriangle(m, i1, i2, i3, c);
    }
  }
}

Mesh BuildBody() {
  Mesh m;
  const auto& B = kBones;
  // Torso: hips to chest, chest to the shoulders, a neck.
  AddTube(m, V3{0, 330, 0}, B[1].joint, 70, 66, 0, -1, kTorso, 4, 14, 0.7);
  AddTube(m, B[1].joint, B[2].joint, 66, 78, 1, 0, kTorso, 4, 14, 0.7);
  AddTube(m, B[2].joint, V3{0, 598, 0}, 78, 60, 2, 1, kTorso, 4, 14, 0.7);
  AddTube(m, B[3].joint, V3{0, 632, 0}, 22, 22, 3, 2, kHead, 3, 10);
  AddBall(m, V3{0, 660, 0}, 48, 4, kHead);
  // Arms.
  for (int side = 0; side < 2; ++side) {
    const int upper = side ? 8 : 5;
    AddTube(m, B[upper].joint, B[upper + 1].joint, 30, 25, upper, 2, kArms);
    AddTube(m, B[upper + 1].joint, B[upper + 2].joint, 25, 20, upper + 1, upper, kArms);
    AddTube(m, B[upper + 2].joint, B[upper + 2].joint + V3{0, -60, 0}, 21, 16, upper + 2, upper + 1, kArms, 3, 10);
  }
  // Legs and feet (the feet point toward the camera, -z, and rest on y = 0).
  for (int side = 0; side < 2; ++side) {
    const int thigh = side ? 14 : 11;
    AddTube(m, B[thigh].joint, B[thigh + 1].joint, 44, 34, thigh, 0, kLegs);
    AddTube(m, B[thigh + 1].joint, B[thigh + 2].joint, 34, 26, thigh + 1, thigh, kLegs);
    const V3 ankle = B[thigh + 2].joint;
    AddTube(m, V3{ankle.x, 20, 18}, V3{ankle.x, 20, -70}, 20, 18, thigh + 2, thigh + 1, kLegs, 3, 10, 1.0);
  }
  return m;
}

// ---- the texture -------------------------------------------------------------------------------

// 128 x 128, 24-bit: four regions of rows (legs, torso, arms, head), each with bands of two
// colours along the part and darker stripes around it; the head's front has eyes.
bool WriteTexture(const std::string& path) {
  const int w = 128, h = 128;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  struct Colours {
    uint8_t a[3], b[3];
  } regions[4] = {
      {{40, 60, 150}, {70, 100, 200}},    // legs: blue jeans
      {{200, 50, 40}, {240, 200, 60}},    // torso: red and yellow
      {{230, 180, 140}, {200, 60, 50}},   // arms: skin and red sleeves
      {{235, 190, 150}, {220, 170, 130}}, // head: skin
  };
  for (int y = 0; y < h; ++y) {
    const double v = (y + 0.5) / h;  // texture v, 0 at the top row
    const int region = static_cast<int>(v * 4);
    const double along = v * 4 - region;
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      const Colours& c = regions[region];
      const bool band = static_cast<int>(along * 8) % 2 == 1;
      const uint8_t* base = band ? c.b : c.a;
      double shade = (static_cast<int>(u * 12) % 2) ? 0.85 : 1.0;
      uint8_t px[3] = {base[0], base[1], base[2]};
      if (region == kHead) {
        px[0] = c.a[0], px[1] = c.a[1], px[2] = c.a[2];
        shade = 1.0;
        if (along < 0.3) px[0] = 60, px[1] = 40, px[2] = 30;  // hair on the top
        const double eyeU1 = 0.42, eyeU2 = 0.58, eyeV = 0.45;
        if ((std::fabs(u - eyeU1) < 0.03 || std::fabs(u - eyeU2) < 0.03) && std::fabs(along - eyeV) < 0.05)
          px[0] = 20, px[1] = 20, px[2] = 40;
        if (std::fabs(u - 0.5) < 0.06 && std::fabs(along - 0.62) < 0.02) px[0] = 160, px[1] = 40, px[2] = 40;
      }
      uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(px[k] * shade);
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t rowBytes = w * 3, imageBytes = rowBytes * h;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put32(2, 54 + imageBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  header[26] = 1;
  header[28] = 24;
  put32(34, imageBytes);
  bool ok = std::fwrite(header, 1, 54, f) == 54;
  for (int y = h - 1; y >= 0 && ok; --y) {  // bottom-up rows, BGR
    for (int x = 0; x < w && ok; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const uint8_t bgr[3] = {p[2], p[1], p[0]};
      ok = std::fwrite(bgr, 1, 3, f) == 3;
    }
  }
  return std::fclose(f) == 0 && ok;
}

// ---- the animation -----------------------------------------------------------------------------

// A rotation about X by angle (radians) as the quaternion that the model files store: the
// file's quaternion gives the row-vector matrix with rows (1 - 2(yy + zz), 2(xy - zw),
// 2(xz + yw)), ..., so the matrix wanted (RotationX: rows (1, 0, 0), (0, c, s), (0, -s, c)) is
// met by the trace method on that form.
struct Quat {
  double w, x, y, z;
};
Quat FromMatrix(const double m[3][3]) {
  const double trace = m[0][0] + m[1][1] + m[2][2];
  Quat q{};
  q.w = std::sqrt(std::fmax(0.0, 1.0 + trace)) * 0.5;
  const double s = 0.25 / q.w;
  q.x = (m[2][1] - m[1][2]) * s;
  q.y = (m[0][2] - m[2][0]) * s;
  q.z = (m[1][0] - m[0][1]) * s;
  return q;
}
Quat RotationXZ(double ax, double az) {
  // Row-vector rotation about X, then about Z.
  const double cx = std::cos(ax), sx = std::sin(ax), cz = std::cos(az), sz = std::sin(az);
  const double rx[3][3] = {{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}};
  const double rz[3][3] = {{cz, sz, 0}, {-sz, cz, 0}, {0, 0, 1}};
  double m[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += rx[i][k] * rz[k][j];
  return FromMatrix(m);
}

constexpr int kTicksPerSecond = 4800;
constexpr int kCycle = 9600;  // one stride: two steps
constexpr int kKeys = 9;      // keys per cycle, the last equal to the first

// Swing of a joint over the cycle: amplitude, phase (in cycles) and a constant bend.
double Swing(double t, double amplitude, double phase, double offset) {
  return offset + amplitude * std::sin(2.0 * kPi * (t / kCycle + phase));
}

std::string F(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", std::fabs(v) < 5e-7 ? 0.0 : v);
  return buffer;
}

void WriteRotationAnimation(std::string& out, const char* bone, double amplitude, double phase, double offset,
                            double roll = 0.0) {
  out += "  Animation {\n    {" + std::string(bone) + "}\n    AnimationKey {\n      0;\n      " +
         std::to_string(kKeys) + ";\n";
  for (int k = 0; k < kKeys; ++k) {
    const int t = kCycle * k / (kKeys - 1);
    double a = Swing(t, amplitude, phase, offset);
    if (amplitude < 0) a = offset - std::fabs(amplitude) * 0.5 * (1.0 + std::sin(2.0 * kPi * (t / double(kCycle) + phase)));
    const Quat q = RotationXZ(a, roll);
    out += "      " + std::to_string(t) + ";4;" + F(q.w) + "," + F(q.x) + "," + F(q.y) + "," + F(q.z) + ";;" +
           (k + 1 < kKeys ? "," : ";") + "\n";
  }
  out += "    }\n  }\n";
}

std::string Matrix(V3 t) {
  return "1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000," +
         F(t.x) + "," + F(t.y) + "," + F(t.z) + ",1.000000;;";
}

void WriteFrames(std::string& out, int bone, int depth) {
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  const V3 parent = kBones[bone].parent >= 0 ? kBones[kBones[bone].parent].joint : V3{0, 0, 0};
  out += pad + "Frame " + kBones[bone].name + " {\n";
  out += pad + "  FrameTransformMatrix {\n" + pad + "    " + Matrix(kBones[bone].joint - parent) + "\n" + pad + "  }\n";
  for (int child = 0; child < kBoneCount; ++child)
    if (kBones[child].parent == bone) WriteFrames(out, child, depth + 1);
  out += pad + "}\n";
}

std::string ModelText(const Mesh& m) {
  std::string out;
  out += "xof 0303txt 0032\n";
  out += "// KyChara: the sample's character, written by tools/kychara.\n\n";
  out += "template KyCharaNote {\n  <6B1F0C2D-5A3E-4F70-8E91-A2B3C4D5E6F7>\n  STRING text;\n}\n\n";
  out += "KyCharaNote {\n  \"An object of a template the readers do not know: skipped.\";\n}\n\n";
  out += "AnimTicksPerSecond {\n  " + std::to_string(kTicksPerSecond) + ";\n}\n\n";
  out += "Material KyCharaSkin {\n  1.000000;1.000000;1.000000;1.000000;;\n  12.000000;\n  0.250000;0.250000;0.250000;;\n"
         "  0.300000;0.300000;0.300000;;\n  TextureFilename {\n    \"KyChara.bmp\";\n  }\n}\n\n";
  out += "Frame KyChara_Root {\n  FrameTransformMatrix {\n    " + Matrix(V3{0, 0, 0}) + "\n  }\n";
  WriteFrames(out, 0, 1);
  const size_t n = m.vertices.size(), f = m.triangles.size() / 3;
  out += "  Mesh KyChara_Body {\n    " + std::to_string(n) + ";\n";
  for (size_t i = 0; i < n; ++i) {
    const V3 p = m.vertices[i].pos;
    out += "    " + F(p.x) + ";" + F(p.y) + ";" + F(p.z) + ";" + (i + 1 < n ? "," : ";") + "\n";
  }
  out += "    " + std::to_string(f) + ";\n";
  for (size_t i = 0; i < f; ++i) {
    out += "    3;" + std::to_string(m.triangles[3 * i]) + "," + std::to_string(m.triangles[3 * i + 1]) + "," +
           std::to_string(m.triangles[3 * i + 2]) + ";" + (i + 1 < f ? "," : ";") + "\n";
  }
  out += "    MeshNormals {\n      " + std::to_string(n) + ";\n";
  for (size_t i = 0; i < n; ++i) {
    const V3 p = m.vertices[i].normal;
    out += "      " + F(p.x) + ";" + F(p.y) + ";" + F(p.z) + ";" + (i + 1 < n ? "," : ";") + "\n";
  }
  out += "      " + std::to_string(f) + ";\n";
  for (size_t i = 0; i < f; ++i) {
    out += "      3;" + std::to_string(m.triangles[3 * i]) + "," + std::to_string(m.triangles[3 * i + 1]) + "," +
           std::to_string(m.triangles[3 * i + 2]) + ";" + (i + 1 < f ? "," : ";") + "\n";
  }
  out += "    }\n";
  out += "    MeshTextureCoords {\n      " + std::to_string(n) + ";\n";
  for (size_t i = 0; i < n; ++i) {
    out += "      " + F(m.vertices[i].u) + ";" + F(m.vertices[i].v) + ";" + (i + 1 < n ? "," : ";") + "\n";
  }
  out += "    }\n";
  out += "    MeshMaterialList {\n      1;\n      " + std::to_string(f) + ";\n";
  for (size_t i = 0; i < f; ++i) out += std::string(i ? "," : "      ") + "0";
  out += ";\n      {KyCharaSkin}\n    }\n";
  int maxPerVertex = 0;
  for (const Vertex& v : m.vertices) maxPerVertex = std::max(maxPerVertex, v.influences);
  int maxPerFace = 0;
  for (size_t i = 0; i < f; ++i) {
    int bones[9], count = 0;
    for (int c = 0; c < 3; ++c) {
      const Vertex& v = m.vertices[static_cast<size_t>(m.triangles[3 * i + c])];
      for (int k = 0; k < v.influences; ++k) {
        bool seen = false;
        for (int j = 0; j < count; ++j) seen = seen || bones[j] == v.bone[k];
        if (!seen) bones[count++] = v.bone[k];
      }
    }
    maxPerFace = std::max(maxPerFace, count);
  }
  out += "    XSkinMeshHeader {\n      " + std::to_string(maxPerVertex) + ";\n      " + std::to_string(maxPerFace) +
         ";\n      " + std::to_string(kBoneCount) + ";\n    }\n";
  for (int b = 0; b < kBoneCount; ++b) {
    std::vector<size_t> indices;
    std::vector<double> weights;
    for (size_t i = 0; i < n; ++i) {
      const Vertex& v = m.vertices[i];
      for (int k = 0; k < v.influences; ++k) {
        if (v.bone[k] == b) {
          indices.push_back(i);
          weights.push_back(v.weight[k]);
        }
      }
    }
    out += "    SkinWeights {\n      \"" + std::string(kBones[b].name) + "\";\n      " + std::to_string(indices.size()) +
           ";\n";
    for (size_t i = 0; i < indices.size(); ++i)
      out += std::string(i ? "," : "      ") + std::to_string(indices[i]);
    out += ";\n";
    for (size_t i = 0; i < weights.size(); ++i) out += std::string(i ? "," : "      ") + F(weights[i]);
    out += ";\n";
    // The offset takes a model-space point into the bone's space: the inverse of the bone's
    // bind-pose matrix, which here is a translation to its joint.
    out += "      " + Matrix(kBones[b].joint * -1.0) + "\n    }\n";
  }
  out += "  }\n}\n\n";

  // The walk: legs swing opposite each other, knees bend on the way forward, arms swing
  // against the legs, the chest turns a little, the hips bob twice a stride.
  out += "AnimationSet Walk {\n";
  const double leg = 0.45, knee = -0.9, arm = 0.35, elbow = 0.25;
  WriteRotationAnimation(out, "Thigh_L", leg, 0.0, 0.05);
  WriteRotationAnimation(out, "Thigh_R", leg, 0.5, 0.05);
  WriteRotationAnimation(out, "Shin_L", knee, 0.25, 0.0);
  WriteRotationAnimation(out, "Shin_R", knee, 0.75, 0.0);
  WriteRotationAnimation(out, "UpperArm_L", arm, 0.5, 0.0, 0.08);
  WriteRotationAnimation(out, "UpperArm_R", arm, 0.0, 0.0, -0.08);
  WriteRotationAnimation(out, "Forearm_L", elbow * 0.5, 0.5, elbow);
  WriteRotationAnimation(out, "Forearm_R", elbow * 0.5, 0.0, elbow);
  WriteRotationAnimation(out, "Head", 0.06, 0.25, 0.0);
  // Hips: translation keys (the joint's rest position plus a bob).
  out += "  Animation {\n    {Hips}\n    AnimationKey {\n      2;\n      " + std::to_string(kKeys) + ";\n";
  for (int k = 0; k < kKeys; ++k) {
    const int t = kCycle * k / (kKeys - 1);
    const double bob = -12.0 * std::fabs(std::cos(2.0 * kPi * t / kCycle));
    out += "      " + std::to_string(t) + ";3;" + F(kBones[0].joint.x) + "," + F(kBones[0].joint.y + bob) + "," +
           F(kBones[0].joint.z) + ";;" + (k + 1 < kKeys ? "," : ";") + "\n";
  }
  out += "    }\n  }\n}\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: kychara OUTPUT_FOLDER\n"
                 "Writes the sample's character KyChara.x (a skinned, animated DirectX text model)\n"
                 "and its texture KyChara.bmp into OUTPUT_FOLDER.\n");
    return argc == 2 ? 0 : 2;
  }
  const std::string folder = argv[1];
  const Mesh body = BuildBody();
  const std::string text = ModelText(body);
  FILE* f = std::fopen((folder + "/KyChara.x").c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kychara: cannot write %s/KyChara.x\n", folder.c_str());
    return 1;
  }
  if (!WriteTexture(folder + "/KyChara.bmp")) {
    std::fprintf(stderr, "kychara: cannot write %s/KyChara.bmp\n", folder.c_str());
    return 1;
  }
  return 0;
}
