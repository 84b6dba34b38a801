// Preparation of read-model meshes: merging of equal positions and creation of normals by
// fans of neighbouring triangles within the smoothing angle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "model/read_model.h"

namespace {

// Compared exactly, without a tolerance on the weight.
struct Influence {
  int record;
  float weight;
  bool operator==(const Influence& o) const { return record == o.record && weight == o.weight; }
};

// Per position, its (skin-weight record, weight) pairs, in record order.
std::vector<std::vector<Influence>> PositionInfluences(const ReadMesh* mesh) {
  std::vector<std::vector<Influence>> influences(static_cast<size_t>(mesh->positionCount));
  for (int r = 0; r < mesh->skinWeightCount; ++r) {
    const ReadSkinWeight* w = mesh->skinWeights[r];
    for (int i = 0; i < w->count; ++i) {
      const int v = w->vertex[i];
      // Vertex numbers outside the position list are ignored rather than trusted as an index.
      if (v >= 0 && v < mesh->positionCount) influences[v].push_back({r, w->weight[i]});
    }
  }
  return influences;
}

// The order of the pairs does not matter, and two positions without influences match.
bool SameInfluences(const std::vector<Influence>& a, const std::vector<Influence>& b) {
  if (a.size() != b.size()) return false;
  for (const Influence& x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) return false;
  return true;
}

VEC3F Sub(VEC3F a, VEC3F b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VEC3F Cross(VEC3F a, VEC3F b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(VEC3F a, VEC3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero or NaN length gives the zero vector, so a triangle without area adds nothing to a sum of
// normals.
VEC3F Normalize(VEC3F v) {
  const float length = std::sqrt(Dot(v, v));
  if (!(length > 0.0f)) return {0, 0, 0};
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

// Positions that lie within the tolerance on each axis and have the same skin influences become
// one, the lowest index surviving. For positions A, B, A, target[2] is 0, newIndex is 0, 1, 0 and
// two positions remain. Faces and skin weights are then renumbered to match.
int MergeMeshVertices(ReadModel* model, ReadMesh* mesh) {
  const int n = mesh->positionCount;
  if (n < 2) return 0;
  std::vector<std::vector<Influence>> influences = PositionInfluences(mesh);
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  // Equal x values are ordered by index, which makes the order independent of the sort's handling
  // of ties.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return mesh->positions[a].x < mesh->positions[b].x || (mesh->positions[a].x == mesh->positions[b].x && a < b);
  });
  std::vector<int> target(static_cast<size_t>(n), -1);  // the position a removed one merges into
  std::vector<int> rank(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rank[order[i]] = i;
  bool removed = false;
  constexpr float kTolerance = 0.00001f;
  for (int i = 0; i < n; ++i) {
    // A position that was merged away takes in no others, so a target is itself a survivor and
    // there are no chains to follow.
    if (target[i] >= 0) continue;
    const VEC3F p = mesh->positions[i];
    // Walk both ways along the sorted x order while x stays within the tolerance.
    for (int dir = -1; dir <= 1; dir += 2) {
      for (int r = rank[i] + dir; r >= 0 && r < n; r += dir) {
        const int j = order[r];
        const VEC3F q = mesh->positions[j];
        // Sorted by x, everything further on is at least as far away. y and z are not sorted, so a
        // mismatch there only skips the one candidate.
        if (std::fabs(q.x - p.x) > kTolerance) break;
        if (j <= i || target[j] >= 0) continue;
        if (std::fabs(q.y - p.y) > kTolerance || std::fabs(q.z - p.z) > kTolerance) continue;
        // Positions that coincide but are weighted differently must stay apart, since skinning can
        // move them to different places.
        if (!SameInfluences(influences[i], influences[j])) continue;
        target[j] = i;
        removed = true;
      }
    }
  }
  if (!removed) return 0;
  std::vector<int> newIndex(static_cast<size_t>(n));
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (target[i] < 0) {
      newIndex[i] = kept;
      // Compacting in place works because kept never exceeds i, so no unread position is
      // overwritten.
      mesh->positions[kept++] = mesh->positions[i];
    }
  }
  for (int i = 0; i < n; ++i)
    if (target[i] >= 0) newIndex[i] = newIndex[target[i]];
  for (int f = 0; f < mesh->faceCount; ++f) {
    ReadFace& face = mesh->faces[f];
    for (int c = 0; c < face.vertexCount; ++c) {
      int& index = face.index[kFacePosition][c];
      if (index >= 0 && index < n) index = newIndex[index];
    }
  }
  for (int r = 0; r < mesh->skinWeightCount; ++r) {
    ReadSkinWeight* w = mesh->skinWeights[r];
    for (int k = 0; k < w->count; ++k) {
      const int v = w->vertex[k];
      if (v < 0 || v >= n) continue;
      // The survivor already has the same weight in this record. Once both entries point to it,
      // 0.5 and 0.5 would add up to 1, so the removed one's share is cleared; the entry itself
      // stays.
      if (target[v] >= 0) w->weight[k] = 0.0f;
      w->vertex[k] = newIndex[v];
    }
  }
  mesh->positionCount = kept;
  (void)model;
  return 0;
}

// Expects triangles, as it reads three corners of each face. Corners that share a position are
// gathered into fans across neighbouring triangles, and each fan gets one normal, the normalized
// sum of its face normals. A sharp edge ends a fan, so one position can have several normals.
int CreateMeshNormals(ReadModel* model, ReadMesh* mesh) {
  const int triangles = mesh->faceCount;
  float angle = mesh->frame ? mesh->frame->smoothingAngle : 0.0f;
  // An angle of 0 selects the default, so it cannot be used to ask for no smoothing.
  if (angle == 0.0f) angle = kDefaultSmoothingAngle;
  const float cosLimit = std::cos(angle);
  const int positions = mesh->positionCount;

  // Face normals.
  for (int t = 0; t < triangles; ++t) {
    ReadFace& face = mesh->faces[t];
    const int* p = face.index[kFacePosition];
    if (p[0] < 0 || p[0] >= positions || p[1] < 0 || p[1] >= positions || p[2] < 0 || p[2] >= positions) {
      face.normal = {0, 0, 0};
      continue;
    }
    const VEC3F e1 = Sub(mesh->positions[p[1]], mesh->positions[p[0]]);
    const VEC3F e2 = Sub(mesh->positions[p[2]], mesh->positions[p[0]]);
    // Swapping the operands flips the normal: edges along x and y give +z, or -z with reversed
    // winding.
    face.normal = Normalize(model->reversedWinding ? Cross(e2, e1) : Cross(e1, e2));
  }

  // Per position, the (triangle, corner) pairs that use it, as one offset table.
  std::vector<int> start(static_cast<size_t>(positions) + 1, 0);
  for (int t = 0; t < triangles; ++t)
    for (int c = 0; c < 3; ++c) {
      const int p = mesh->faces[t].index[kFacePosition][c];
      if (p >= 0 && p < positions) ++start[p + 1];
    }
  // Turns counts into offsets: 2, 1 and 3 uses give 0, 2, 3, 6, so the uses of p run from start[p]
  // up to, but not including, start[p + 1].
  for (int p = 0; p < positions; ++p) start[p + 1] += start[p];
  std::vector<int> uses(static_cast<size_t>(start[positions]));
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int t = 0; t < triangles; ++t)
      for (int c = 0; c < 3; ++c) {
        const int p = mesh->faces[t].index[kFacePosition][c];
        // Triangle and corner are packed in one number: 7 is corner 1 of triangle 2.
        if (p >= 0 && p < positions) uses[fill[p]++] = t * 3 + c;
      }
  }

  std::vector<int> slot(static_cast<size_t>(triangles) * 3, -1);  // final normal slot per corner
  std::vector<VEC3F> slotNormal;
  slotNormal.reserve(static_cast<size_t>(triangles) * 3);
  // Holds the id of the last fan that took in each triangle. Ids differ per starting corner, so
  // the marks need no clearing between fans.
  std::vector<int> fanMark(static_cast<size_t>(triangles), -1);
  std::vector<int> fan;
  auto pos = [&](int t, int c) { return mesh->faces[t].index[kFacePosition][c]; };

  for (int t = 0; t < triangles; ++t) {
    for (int c = 0; c < 3; ++c) {
      if (slot[t * 3 + c] >= 0) continue;
      const int p = pos(t, c);
      const int fanId = t * 3 + c;
      fan.clear();
      fan.push_back(t * 3 + c);
      fanMark[t] = fanId;
      VEC3F sum = mesh->faces[t].normal;
      if (p >= 0 && p < positions) {
        // The second pass starts again from the first triangle and collects those on its other
        // side, which the first pass misses when it stops at a border or a sharp edge.
        for (int direction = 0; direction < 2; ++direction) {
          int current = t, corner = c;
          for (;;) {
            // Forward: the edge to the next corner, which a consistently wound neighbour runs
            // the other way; backward: the edge to the previous corner.
            const int q = direction == 0 ? pos(current, (corner + 1) % 3) : pos(current, (corner + 2) % 3);
            int found = -1, foundCorner = -1;
            bool sameDirection = false;
            for (int u = start[p]; u < start[p + 1]; ++u) {
              const int other = uses[u] / 3, oc = uses[u] % 3;
              if (other == current) continue;
              const bool opposite = direction == 0 ? pos(other, (oc + 2) % 3) == q : pos(other, (oc + 1) % 3) == q;
              const bool same = direction == 0 ? pos(other, (oc + 1) % 3) == q : pos(other, (oc + 2) % 3) == q;
              if (!opposite && !same) continue;
              if (other == t) {  // back at the start: the fan is closed
                found = -2;
                break;
              }
              // Triangles already in this fan, or whose corner got its normal from an earlier one,
              // are passed over; this also keeps the walk finite.
              if (fanMark[other] == fanId || slot[other * 3 + oc] >= 0) continue;
              found = other;
              foundCorner = oc;
              sameDirection = !opposite;
              break;
            }
            // Stops at a border, at a closed fan, or at a neighbour wound the other way, whose
            // normal would point to the opposite side.
            if (found < 0 || sameDirection) break;
            // The angle is measured between neighbours, not against the first triangle. With the
            // default limit, steps of 60 degrees all join, though the third triangle is 120
            // degrees from the first.
            if (Dot(mesh->faces[current].normal, mesh->faces[found].normal) < cosLimit) break;
            fanMark[found] = fanId;
            fan.push_back(found * 3 + foundCorner);
            sum.x += mesh->faces[found].normal.x;
            sum.y += mesh->faces[found].normal.y;
            sum.z += mesh->faces[found].normal.z;
            current = found;
            corner = foundCorner;
          }
        }
      }
      const int s = static_cast<int>(slotNormal.size());
      slotNormal.push_back(Normalize(sum));
      for (int corner : fan) slot[corner] = s;
    }
  }

  // Compact: slots in order of first use over the faces (every slot is used, so this is the
  // creation order already).
  const size_t count = slotNormal.size();
  VEC3F* normals = PoolAllocArray<VEC3F>(&model->pool, count);
  if (!normals) {
    LogWrite("Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n");
    return -1;
  }
  if (count > 0) std::memcpy(normals, slotNormal.data(), sizeof(VEC3F) * count);
  // The old normals are freed only after the new block exists, so a failed allocation leaves them
  // and the faces' normal indexes in place.
  if (mesh->normals) PoolFree(&model->pool, mesh->normals);
  mesh->normals = normals;
  mesh->normalCount = static_cast<int>(count);
  for (int t = 0; t < triangles; ++t)
    for (int c = 0; c < 3; ++c) mesh->faces[t].index[kFaceNormal][c] = slot[t * 3 + c];
  return 0;
}
