// A generated DirectX model file of a skinned, animated character (about 1 MB of text), for
// the benchmark against a peer reader and for the test that such a file loads.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace x_test {

// A character: a chain of bones, a cylinder of rings around them skinned to the two nearest
// bones, normals, texture coordinates, one material, and an animation set with rotation and
// translation keys for every bone. About 1 MB of text.
// A matrix as exporters write it: 16 values of six decimals, then ";;".
inline std::string MatrixText(float tx, float ty, float tz) {
  char b[256];
  std::snprintf(b, sizeof(b),
                "1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,"
                "0.000000,%.6f,%.6f,%.6f,1.000000;;\n",
                tx, ty, tz);
  return b;
}

inline std::string GenerateCharacter() {
  const int bones = 24, ringsPerBone = 6, sides = 32, keys = 100;
  const int rings = bones * ringsPerBone + 1;
  const int vertices = rings * sides;
  std::string s = "xof 0303txt 0032\n";
  s += "Material Skin {\n 0.800000;0.700000;0.600000;1.000000;;\n 20.000000;\n 0.200000;0.200000;0.200000;;\n 0.000000;0.000000;0.000000;;\n}\n";
  s += "Frame Root {\n FrameTransformMatrix {\n" + MatrixText(0, 0, 0) + " }\n";
  for (int b = 0; b < bones; ++b) {
    char line[256];
    std::snprintf(line, sizeof(line), "Frame Bone%02d {\n FrameTransformMatrix {\n", b);
    s += line + MatrixText(0, b == 0 ? 0.0f : static_cast<float>(ringsPerBone), 0) + " }\n";
  }
  for (int b = 0; b < bones; ++b) s += "}\n";
  char buffer[512];
  s += "Mesh Body {\n";
  s += std::to_string(vertices) + ";\n";
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      const double a = 6.283185307 * k / sides;
      std::snprintf(buffer, sizeof(buffer), "%.6f;%.6f;%.6f;%s\n", std::cos(a) * 2.0, static_cast<double>(r),
                    std::sin(a) * 2.0, r == rings - 1 && k == sides - 1 ? ";" : ",");
      s += buffer;
    }
  const int faces = (rings - 1) * sides;
  s += std::to_string(faces) + ";\n";
  for (int r = 0; r + 1 < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      const int a = r * sides + k, b = r * sides + (k + 1) % sides;
      std::snprintf(buffer, sizeof(buffer), "4;%d,%d,%d,%d;%s\n", a, a + sides, b + sides, b,
                    r == rings - 2 && k == sides - 1 ? ";" : ",");
      s += buffer;
    }
  s += "MeshNormals {\n" + std::to_string(vertices) + ";\n";
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      const double a = 6.283185307 * k / sides;
      std::snprintf(buffer, sizeof(buffer), "%.6f;0.000000;%.6f;%s\n", std::cos(a), std::sin(a),
                    r == rings - 1 && k == sides - 1 ? ";" : ",");
      s += buffer;
    }
  s += std::to_string(faces) + ";\n";
  for (int r = 0; r + 1 < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      const int a = r * sides + k, b = r * sides + (k + 1) % sides;
      std::snprintf(buffer, sizeof(buffer), "4;%d,%d,%d,%d;%s\n", a, a + sides, b + sides, b,
                    r == rings - 2 && k == sides - 1 ? ";" : ",");
      s += buffer;
    }
  s += "}\nMeshTextureCoords {\n" + std::to_string(vertices) + ";\n";
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      std::snprintf(buffer, sizeof(buffer), "%.6f;%.6f;%s\n", static_cast<double>(k) / sides,
                    static_cast<double>(r) / rings, r == rings - 1 && k == sides - 1 ? ";" : ",");
      s += buffer;
    }
  s += "}\nMeshMaterialList {\n1;\n1;\n0;;\n{Skin}\n}\n";
  s += "XSkinMeshHeader {\n2;\n6;\n" + std::to_string(bones) + ";\n}\n";
  for (int b = 0; b < bones; ++b) {
    // Rings of this bone's span, and of the next bone's first half, with falling weights.
    std::vector<std::pair<int, double>> weights;
    for (int r = 0; r < rings; ++r) {
      const double d = std::fabs(r / static_cast<double>(ringsPerBone) - (b + 0.5));
      if (d >= 1.0) continue;
      for (int k = 0; k < sides; ++k) weights.push_back({r * sides + k, 1.0 - d});
    }
    s += "SkinWeights {\n\"Bone";
    std::snprintf(buffer, sizeof(buffer), "%02d\";\n%zu;\n", b, weights.size());
    s += buffer;
    for (size_t i = 0; i < weights.size(); ++i) s += std::to_string(weights[i].first) + (i + 1 < weights.size() ? "," : ";") + "\n";
    for (size_t i = 0; i < weights.size(); ++i) {
      std::snprintf(buffer, sizeof(buffer), "%.6f%s\n", weights[i].second, i + 1 < weights.size() ? "," : ";");
      s += buffer;
    }
    s += MatrixText(0, static_cast<float>(-b * ringsPerBone), 0) + "}\n";
  }
  s += "}\n}\n";  // Body, Root
  s += "AnimationSet Walk {\n";
  for (int b = 0; b < bones; ++b) {
    std::snprintf(buffer, sizeof(buffer), "Animation {\n{Bone%02d}\nAnimationKey {\n0;\n%d;\n", b, keys);
    s += buffer;
    for (int k = 0; k < keys; ++k) {
      const double a = 0.3 * std::sin(k * 0.2 + b);
      std::snprintf(buffer, sizeof(buffer), "%d;4;%.6f,%.6f,0.000000,%.6f;;%s\n", k * 160, std::cos(a / 2), 0.0,
                    std::sin(a / 2), k + 1 < keys ? "," : ";");
      s += buffer;
    }
    s += "}\nAnimationKey {\n2;\n" + std::to_string(keys) + ";\n";
    for (int k = 0; k < keys; ++k) {
      std::snprintf(buffer, sizeof(buffer), "%d;3;%.6f,%d.000000,%.6f;;%s\n", k * 160, 0.01 * k, b == 0 ? 0 : ringsPerBone,
                    0.02 * std::sin(k * 0.1), k + 1 < keys ? "," : ";");
      s += buffer;
    }
    s += "}\n}\n";
  }
  s += "}\n";
  return s;
}

}  // namespace x_test
