// Conversion of a read model into model base data (see model/convert.h).
//
// The work goes in two passes: every mesh is prepared and cut into its base meshes, mesh
// vertices and triangle lists in working arrays, which gives every count; then the base's two
// blocks are allocated at their exact sizes and filled from the working arrays.
#include "model/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "model/model_base_build.h"
#include "model/model_math.h"
#include "model/xfile/x_reader.h"

namespace {

// Turns the linked lists of a read model into a model base with its own copies, reached through a
// handle. ConvertReadModel numbers the frames, materials and textures, has ConvertMesh fill the
// shared Work record, lets OptimiseSkinBones merge the bones, adds up the sizes, and only then
// allocates and fills. Bone numbers change meaning on the way: mesh-local record, raw skin bone,
// final skin bone. The sizing and filling loops must skip the same items, because space is carved
// from blocks sized beforehand. A failure after the handle exists deletes it and gives -1.
constexpr int kMaxBoneGroups = 128;  // per skin type and material

struct Influence {
  int record;  // mesh-local skin-weight record
  float weight;
};

// The bones needed by a set of faces that end up in one triangle list. Entries at or beyond
// boneCount are not set, so readers must stop there.
struct BoneGroup {
  int boneCount = 0;
  int bones[kModelMaxListBones];  // mesh-local records
  int triangleCount = 0;
  bool Has(int bone) const {
    for (int i = 0; i < boneCount; ++i)
      if (bones[i] == bone) return true;
    return false;
  }
};

// One triangle list in the making. Its indices count into meshVertices, which in turn holds vertex
// numbers of the work mesh, so a work vertex used by two lists appears in both.
struct WorkList {
  int skinType = 0;
  int maxBones = 0;
  int boneCount = 0;
  int bones[kModelMaxListBones];  // raw skin bone numbers, then final ones
  std::vector<int> meshVertices;
  std::vector<uint16_t> indices;
};

// The vertices are a run of byte records, since a record's length depends on the number of UV
// sets; vertex v starts at v * vertexStride.
struct WorkMesh {
  int frame = 0;
  int material = 0;
  int uvSetCount = 1;
  int vertexStride = 0;
  int vertexCount = 0;
  std::vector<unsigned char> vertices;
  std::vector<ModelBaseTriangle> triangles;
  std::vector<WorkList> lists;
  int semiTransparent = 0;
  int useVertexDiffuse = 0;
  int shaped = 0;
};

// A skin bone record before merging: from one skin-weight record of one read mesh.
struct RawSkinBone {
  MAT43F offset;
  int boneFrame;
  int userFrame;
  int slot;
  int final = -1;
};

struct WorkPosition {
  VEC3F position;
  std::vector<Influence> influences;  // raw skin bone numbers
};

// The part of a read shape that falls on one work mesh. The name still points into the read model,
// which must stay alive until the base has its copy.
struct WorkShape {
  const char* name;
  int frame;
  int mesh;  // work mesh index
  std::vector<ModelBaseShapeVertex> vertices;
};

// Positions and normals of all meshes of the frame, joined end to end. They share one record
// length, so maxInfluences is the largest need among those meshes.
struct WorkFrame {
  std::vector<WorkPosition> positions;
  std::vector<VEC3F> normals;
  int maxInfluences = 0;
  int firstMesh = 0;
  int meshCount = 0;
  std::vector<WorkShape> shapes;
};

// State carried through both passes. The finalBone vectors run in parallel, one entry per merged
// bone, and must grow together.
struct Work {
  const ModelLoadRequest* request;
  ReadModel* model;
  std::vector<WorkFrame> frames;
  std::vector<WorkMesh> meshes;
  std::vector<RawSkinBone> rawBones;
  std::vector<int> finalBoneFrame;        // per final skin bone
  std::vector<MAT43F> finalBoneOffset;
  std::vector<std::vector<ModelBaseSkinBoneUser>> finalBoneUsers;
  std::vector<ReadMaterial*> materials;
  std::vector<ReadTexture*> textures;
};

// Cuts the fraction off instead of rounding: 0.5 gives 127 and 0.999 gives 254, while 1.0 and
// above give 255.
uint8_t ColorByte(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;  // below 0, and NaN
  return static_cast<uint8_t>(c * 255.0f);
}

// Drops the fourth column. The translation sits in row 3, so it is kept.
MAT43F ToMat43(const MAT44F& m) {
  MAT43F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[i][j];
  return r;
}

// The count is that of the most influenced corner of a face: 4 still gives the four-bone type, 5
// the eight-bone type, 9 the CPU type.
int SkinTypeOf(int influences) {
  if (influences == 0) return MODEL_SKIN_RIGID;
  if (influences <= 4) return MODEL_SKIN_FOUR;
  if (influences <= 8) return MODEL_SKIN_EIGHT;
  return MODEL_SKIN_SOFTWARE;
}

// ---- per mesh ---------------------------------------------------------------------------------

// Groups the faces of one material and skin type so that no group needs more than 54 bones;
// returns the group number, or -1 when the material already has all its groups.
int JoinBoneGroup(std::vector<BoneGroup>& groups, const std::vector<int>& bones) {
  // Each group becomes exactly one triangle list later, without further cutting, so the index
  // limit has to be kept here. The test is strict, as in cutLists.
  auto fits = [](const BoneGroup& g) { return (g.triangleCount + 1) * 3 < kModelMaxListIndices; };
  // Groups that already hold every bone of the face come first, so that no bone slots are spent
  // while a ready group exists.
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!fits(groups[g])) continue;
    bool all = true;
    for (int b : bones) all = all && groups[g].Has(b);
    if (all) {
      ++groups[g].triangleCount;
      return static_cast<int>(g);
    }
  }
  // The first attempt adds the missing bones to existing groups; the second runs after a new group
  // was appended. A face sent here has at most 8 influences per corner, so at most 24 bones, and
  // an empty group can hold them. That leaves -1 for the case where the group limit is reached.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (size_t g = 0; g < groups.size(); ++g) {
      BoneGroup& group = groups[g];
      if (!fits(group)) continue;
      bool all = true;
      for (int b : bones) {
        if (group.Has(b)) continue;
        if (group.boneCount < kModelMaxListBones) group.bones[group.boneCount++] = b;
        else all = false;
      }
      if (all) {
        ++group.triangleCount;
        return static_cast<int>(g);
      }
    }
    if (attempt == 1 || groups.size() >= static_cast<size_t>(kMaxBoneGroups)) break;
    groups.emplace_back();
    // Only the new group can take the face now: every other one is full or was refused.
  }
  return -1;
}

// Per-material tally over the faces of one mesh. bonesPerVertex is 4 or 8 for the grouped skin
// types, or the largest bone count of a CPU-skinned face if that is higher.
struct MaterialGroups {
  int triangles[4] = {0, 0, 0, 0};
  int bonesPerVertex = 0;
  std::vector<BoneGroup> groups[3];  // skin types 1 and 2 (index 0 unused)
};

// Prepares one read mesh, then adds one work mesh per material, its positions, normals and shapes
// to the frame, and its bones to the raw list. False stops the whole conversion. The read mesh
// itself is changed: faces receive their skin type, bone group and corrected material. Frame and
// material ids and the shaped flags must be set before the call.
bool ConvertMesh(Work& w, ReadMesh* mesh, int frameIndex) {
  ReadModel* model = w.model;
  const ModelLoadSettings& settings = w.request->settings;
  // Comes first because everything below reads exactly three corners per face.
  if (TriangulateMesh(model, mesh) != 0) return false;
  if (settings.mergeVertices && MergeMeshVertices(model, mesh) != 0) return false;
  // Normals from the file survive only if there are some and neither the model nor the settings
  // ask for new ones.
  const bool keepNormals = mesh->normalCount > 0 && !model->alwaysCreateNormals && !settings.recreateNormals;
  if (!keepNormals) {
    if (!model->alwaysCreateNormals && mesh->frame) mesh->frame->smoothingAngle = settings.smoothingAngle;
    if (CreateMeshNormals(model, mesh) != 0) return false;
  }
  // Taken after the preparation steps, which work on the mesh itself and may alter its tables.
  const int positions = mesh->positionCount;
  for (int f = 0; f < mesh->faceCount; ++f) {
    const ReadFace& face = mesh->faces[f];
    for (int c = 0; c < 3; ++c) {
      const int p = face.index[kFacePosition][c], n = face.index[kFaceNormal][c];
      // Position and normal numbers are used without further tests below, so one bad number fails
      // the mesh. Colour and UV numbers are tested where they are used and fall back to defaults
      // instead.
      if (p < 0 || p >= positions || n < 0 || n >= mesh->normalCount) {
        LogWriteFormat("Read Model Convert Error : 面 %d の頂点または法線のインデックスが範囲外です\n", f);
        return false;
      }
    }
  }

  // Influences of every position, and each face's bones and skin type.
  WorkFrame& frame = w.frames[frameIndex];
  // A record whose bone frame the file does not have is left out (exporters write such
  // files); the positions it moved keep their other influences, scaled back to a sum of 1.
  std::vector<int> rawOf(static_cast<size_t>(mesh->skinWeightCount), -1);
  // Indexed by position; at this stage the record in each influence is the mesh-local one.
  std::vector<std::vector<Influence>> influences(static_cast<size_t>(positions));
  std::vector<char> lostInfluence(static_cast<size_t>(positions), 0);
  for (int r = 0; r < mesh->skinWeightCount; ++r) {
    const ReadSkinWeight* sw = mesh->skinWeights[r];
    for (int k = 0; k < sw->count; ++k) {
      const int v = sw->vertex[k];
      // This runs before the test for a missing bone frame, because that branch also uses the
      // vertex numbers, to index lostInfluence.
      if (v < 0 || v >= positions) {
        LogWriteFormat("Read Model Convert Error : スキンウエイト情報の頂点インデックス %d が範囲外です\n", v);
        return false;
      }
    }
    if (sw->targetFrame < 0 || sw->targetFrame >= model->frameCount) {
      LogWriteFormat("Read Model Convert Error : フレーム %s のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
                     mesh->frame ? mesh->frame->name : "");
      for (int k = 0; k < sw->count; ++k)
        if (sw->weight[k] > 0.0f) lostInfluence[sw->vertex[k]] = 1;
      continue;
    }
    RawSkinBone raw;
    raw.offset = ToMat43(sw->offset);
    raw.boneFrame = sw->targetFrame;
    raw.userFrame = frameIndex;
    raw.slot = r;
    // Records that are left out keep -1 here. None of their influences is stored, so the later
    // lookups through rawOf never meet that -1.
    rawOf[r] = static_cast<int>(w.rawBones.size());
    w.rawBones.push_back(raw);
    for (int k = 0; k < sw->count; ++k) {
      const int v = sw->vertex[k];
      // Written as a negated test so that NaN weights are dropped along with zero and negative
      // ones.
      if (!(sw->weight[k] > 0.0f)) continue;
      bool merged = false;
      // Without the summing, a repeated position would count as two influences and could push its
      // faces into a heavier skin type.
      for (Influence& in : influences[v])
        if (in.record == r) {
          in.weight += sw->weight[k];  // one record naming a position twice
          merged = true;
        }
      if (!merged) influences[v].push_back({r, sw->weight[k]});
    }
  }
  // Only positions that lost something are rescaled; others keep the file's weights whatever their
  // sum. If 0.5 and 0.25 remain after a loss, the sum is 0.75 and they become about 0.667 and
  // 0.333. A position that lost everything has no influences and counts as unskinned.
  for (int p = 0; p < positions; ++p) {
    if (!lostInfluence[p] || influences[p].empty()) continue;
    float sum = 0.0f;
    for (const Influence& in : influences[p]) sum += in.weight;
    if (sum > 0.0f)
      for (Influence& in : influences[p]) in.weight /= sum;
  }
  const bool skinned = mesh->skinWeightCount > 0;
  // A mesh without materials still gets one work mesh, as if it had a single material.
  const int materialCount = std::max(1, mesh->materialCount);
  std::vector<MaterialGroups> groups(static_cast<size_t>(materialCount));
  std::vector<int> faceBones;
  int positionMaxInfluences = 0;
  // Covers positions no face uses as well, because they too are written to the frame's table and
  // must fit its record.
  for (const auto& in : influences) positionMaxInfluences = std::max<int>(positionMaxInfluences, static_cast<int>(in.size()));
  for (int f = 0; f < mesh->faceCount; ++f) {
    ReadFace& face = mesh->faces[f];
    // A face with a material number out of range goes to material 0; otherwise it would belong to
    // no work mesh and would index outside groups.
    if (face.material < 0 || face.material >= materialCount) face.material = 0;
    MaterialGroups& mg = groups[face.material];
    face.skinType = 0;
    face.boneGroup = 0;
    face.boneCount = 0;
    if (skinned) {
      // Collects the different bones of the three corners, while most keeps the largest count on
      // one corner. Corners with bones {1,2}, {2,3} and {3} give a most of 2 and three face bones.
      faceBones.clear();
      int most = 0;
      for (int c = 0; c < 3; ++c) {
        const auto& in = influences[face.index[kFacePosition][c]];
        most = std::max<int>(most, static_cast<int>(in.size()));
        for (const Influence& i : in)
          if (std::find(faceBones.begin(), faceBones.end(), i.record) == faceBones.end()) faceBones.push_back(i.record);
      }
      // Every corner takes the type of the heaviest one: 2, 4 and 5 influences make an eight-bone
      // face. A face without influences is rigid even in a skinned mesh.
      face.skinType = SkinTypeOf(most);
      face.boneCount = static_cast<int>(faceBones.size());
      if (face.skinType == MODEL_SKIN_FOUR || face.skinType == MODEL_SKIN_EIGHT) {
        const int group = JoinBoneGroup(mg.groups[face.skinType], faceBones);
        if (group >= 0) {
          face.boneGroup = group;
          mg.bonesPerVertex = std::max(mg.bonesPerVertex, face.skinType == MODEL_SKIN_FOUR ? 4 : 8);
        } else {
          face.skinType = MODEL_SKIN_SOFTWARE;  // no group left: the CPU skins it
        }
      }
      // The number of different bones on the face is at least the influence count of each corner,
      // so a CPU list sized by it has room for them all.
      if (face.skinType == MODEL_SKIN_SOFTWARE) mg.bonesPerVertex = std::max(mg.bonesPerVertex, face.boneCount);
    }
    ++mg.triangles[face.skinType];
  }
  int meshBonesPerVertex = 0;
  for (const MaterialGroups& mg : groups) meshBonesPerVertex = std::max(meshBonesPerVertex, mg.bonesPerVertex);
  // The bone need of the faces can exceed that of the positions: with at most 2 influences per
  // position, a four-bone face still asks for 4 slots. The larger number wins.
  if (skinned) meshBonesPerVertex = std::max(meshBonesPerVertex, positionMaxInfluences);
  frame.maxInfluences = std::max(frame.maxInfluences, meshBonesPerVertex);

  // Positions and normals join the frame's tables.
  const int positionBase = static_cast<int>(frame.positions.size());
  // Vertices store frame-wide numbers. If earlier meshes of the frame brought 100 positions,
  // position 5 of this mesh is stored as 105.
  const int normalBase = static_cast<int>(frame.normals.size());
  for (int p = 0; p < positions; ++p) {
    WorkPosition wp;
    wp.position = mesh->positions[p];
    wp.influences = influences[p];
    // From here on the record is an index into w.rawBones, since mesh-local numbers would clash
    // between the meshes of a frame.
    for (Influence& in : wp.influences) in.record = rawOf[in.record];
    frame.positions.push_back(std::move(wp));
  }
  frame.normals.insert(frame.normals.end(), mesh->normals, mesh->normals + mesh->normalCount);

  // One base mesh per material.
  const int uvSets = std::max(1, std::min(mesh->uvSetCount, kReadMaxUvSets));
  // All materials of the mesh share this stride, even where a UV set holds no valid coordinates.
  const int stride = ModelBaseMeshVertexStride(uvSets);
  // The work mesh of material m is firstWorkMesh + m. The shapes below rely on this, so a material
  // without faces must still push its empty mesh.
  const int firstWorkMesh = static_cast<int>(w.meshes.size());
  for (int m = 0; m < materialCount; ++m) {
    WorkMesh wm;
    wm.frame = frameIndex;
    ReadMaterial* material = m < mesh->materialCount ? mesh->materials[m] : nullptr;
    // Without a material the number is 0, which is valid because the base has at least one
    // material.
    wm.material = material ? material->id : 0;
    wm.uvSetCount = uvSets;
    wm.vertexStride = stride;
    wm.useVertexDiffuse = mesh->colorCount > 0;
    wm.shaped = mesh->shaped;
    const float* diffuse = material ? material->diffuse : nullptr;
    const float* specular = material ? material->specular : nullptr;

    // Candidate vertices per position: chains through `nextSame`.
    std::vector<int> head(static_cast<size_t>(positions), -1), nextSame;
    std::vector<int> vertexKey;  // skin type * 256 + bone group of the vertex
    std::vector<unsigned char> record(static_cast<size_t>(stride));
    for (int f = 0; f < mesh->faceCount; ++f) {
      const ReadFace& face = mesh->faces[f];
      if (face.material != m) continue;
      ModelBaseTriangle tri{};
      tri.skinType = face.skinType;
      tri.boneGroup = face.boneGroup;
      // Bone group numbers stay below 128, so the key is unique: type 2 with group 5 gives 517. It
      // keeps vertices of different lists apart even if their bytes are equal.
      const int key = face.skinType * 256 + face.boneGroup;
      for (int c = 0; c < 3; ++c) {
        // The record is compared byte by byte below, so whatever is not written must be the same
        // each time. Missing UVs and a missing specular colour stay zero through this as well.
        std::fill(record.begin(), record.end(), 0);
        auto* v = reinterpret_cast<ModelBaseMeshVertex*>(record.data());
        const int p = face.index[kFacePosition][c];
        v->position = positionBase + p;
        v->normal = normalBase + face.index[kFaceNormal][c];
        float rgba[4] = {1, 1, 1, 1};
        // A corner takes its own colour if the file has a valid one, else the material's diffuse,
        // else opaque white.
        const int ci = face.index[kFaceColor] ? face.index[kFaceColor][c] : -1;
        if (mesh->colorCount > 0 && ci >= 0 && ci < mesh->colorCount) {
          rgba[0] = mesh->colors[ci].r, rgba[1] = mesh->colors[ci].g, rgba[2] = mesh->colors[ci].b, rgba[3] = mesh->colors[ci].a;
        } else if (diffuse) {
          std::memcpy(rgba, diffuse, sizeof(rgba));
        }
        // Stored in the order blue, green, red, alpha, while the source is red first.
        v->diffuse[0] = ColorByte(rgba[2]), v->diffuse[1] = ColorByte(rgba[1]), v->diffuse[2] = ColorByte(rgba[0]);
        v->diffuse[3] = ColorByte(rgba[3]);
        if (specular) {
          v->specular[0] = ColorByte(specular[2]), v->specular[1] = ColorByte(specular[1]);
          v->specular[2] = ColorByte(specular[0]), v->specular[3] = ColorByte(specular[3]);
        }
        // A single corner below full alpha is enough to mark the whole mesh.
        if (v->diffuse[3] < 255) wm.semiTransparent = 1;
        float* uv = &v->uv[0][0];
        for (int s = 0; s < uvSets; ++s) {
          const int ui = face.index[kFaceUv0 + s] ? face.index[kFaceUv0 + s][c] : -1;
          if (s < mesh->uvSetCount && mesh->uvs[s] && ui >= 0 && ui < mesh->uvCount[s]) {
            uv[s * 2] = mesh->uvs[s][ui].u;
            uv[s * 2 + 1] = mesh->uvs[s][ui].v;
          }
        }
        // Looks for an equal vertex among those made from the same position. head[p] is the newest
        // one and nextSame leads to the older ones, which avoids a search through the whole mesh.
        int found = -1;
        for (int cand = head[p]; cand >= 0; cand = nextSame[cand])
          if (vertexKey[cand] == key &&
              std::memcmp(wm.vertices.data() + static_cast<size_t>(cand) * stride, record.data(), stride) == 0) {
            found = cand;
            break;
          }
        if (found < 0) {
          // The new number is also the index of the entries pushed to nextSame and vertexKey and
          // of the record in vertices, so these must grow together. The new vertex becomes the
          // head of its chain.
          found = wm.vertexCount++;
          wm.vertices.insert(wm.vertices.end(), record.begin(), record.end());
          nextSame.push_back(head[p]);
          vertexKey.push_back(key);
          head[p] = found;
        }
        tri.vertex[c] = found;
      }
      // Exchanging two corners turns the face round; the vertices themselves stay as they are.
      if (model->reversedWinding) std::swap(tri.vertex[1], tri.vertex[2]);
      wm.triangles.push_back(tri);
    }

    // Triangle lists: rigid, then the bone groups of skin types 1 and 2, then the CPU lists.
    const MaterialGroups& mg = groups[m];
    // Cuts the triangles of one skin type into lists limited by index count alone, which suits the
    // rigid and CPU types as they are not tied to a bone group. With no triangle of the type, no
    // list is made.
    auto cutLists = [&](int skinType, int maxBones) {
      WorkList* list = nullptr;
      std::vector<int> listVertex(static_cast<size_t>(wm.vertexCount), -1);
      for (const ModelBaseTriangle& t : wm.triangles) {
        if (t.skinType != skinType) continue;
        // The new list is opened before the triangle is added, so a triangle is never split
        // between two lists. The pointer is fetched again after each append, because the vector
        // may have moved.
        if (!list || list->indices.size() + 3 >= static_cast<size_t>(kModelMaxListIndices)) {
          wm.lists.emplace_back();
          list = &wm.lists.back();
          list->skinType = skinType;
          list->maxBones = maxBones;
          // List-local numbers start again at 0, so a vertex already used in the previous list is
          // entered anew.
          std::fill(listVertex.begin(), listVertex.end(), -1);
        }
        for (int c = 0; c < 3; ++c) {
          // Vertices are numbered in order of first use: triangles 7,3,9 and 9,3,4 give indices
          // 0,1,2 and 2,1,3 with meshVertices 7,3,9,4.
          int& lv = listVertex[t.vertex[c]];
          if (lv < 0) {
            lv = static_cast<int>(list->meshVertices.size());
            list->meshVertices.push_back(t.vertex[c]);
          }
          list->indices.push_back(static_cast<uint16_t>(lv));
        }
      }
    };
    cutLists(MODEL_SKIN_RIGID, 0);
    for (int type = MODEL_SKIN_FOUR; type <= MODEL_SKIN_EIGHT; ++type) {
      for (size_t g = 0; g < mg.groups[type].size(); ++g) {
        const BoneGroup& group = mg.groups[type][g];
        if (group.triangleCount == 0) continue;
        WorkList list;
        list.skinType = type;
        list.maxBones = type == MODEL_SKIN_FOUR ? 4 : 8;
        list.boneCount = group.boneCount;
        // Turns mesh-local records into raw skin bone numbers; OptimiseSkinBones replaces them by
        // final ones. Unused slots hold -1.
        for (int b = 0; b < kModelMaxListBones; ++b) list.bones[b] = b < group.boneCount ? rawOf[group.bones[b]] : -1;
        std::vector<int> listVertex(static_cast<size_t>(wm.vertexCount), -1);
        // One list per bone group, with no cut for length, because JoinBoneGroup stopped filling
        // the group at the index limit.
        for (const ModelBaseTriangle& t : wm.triangles) {
          if (t.skinType != type || t.boneGroup != static_cast<int>(g)) continue;
          for (int c = 0; c < 3; ++c) {
            int& lv = listVertex[t.vertex[c]];
            if (lv < 0) {
              lv = static_cast<int>(list.meshVertices.size());
              list.meshVertices.push_back(t.vertex[c]);
            }
            list.indices.push_back(static_cast<uint16_t>(lv));
          }
        }
        wm.lists.push_back(std::move(list));
      }
    }
    // The per-vertex bone room of a CPU list is never less than 1.
    cutLists(MODEL_SKIN_SOFTWARE, std::max(mg.bonesPerVertex, 1));
    w.meshes.push_back(std::move(wm));
  }

  // Shapes of this mesh: one shape vertex per mesh vertex whose position the shape moves.
  for (ReadShape* shape = mesh->frame ? mesh->frame->firstShape : nullptr; shape; shape = shape->nextInFrame) {
    if (shape->mesh != mesh) continue;
    // Maps a position of this mesh to its entry in the shape. Numbers out of range are ignored,
    // and of two entries for one position the later one counts.
    std::vector<int> moved(static_cast<size_t>(positions), -1);
    for (int i = 0; i < shape->count; ++i) {
      const int p = shape->vertices[i].position;
      if (p >= 0 && p < positions) moved[p] = i;
    }
    // A shape touching several materials becomes several work shapes with the same name, one per
    // work mesh.
    for (int m = 0; m < materialCount; ++m) {
      WorkShape ws;
      ws.name = shape->name;
      ws.frame = frameIndex;
      ws.mesh = firstWorkMesh + m;
      const WorkMesh& wm = w.meshes[ws.mesh];
      for (int v = 0; v < wm.vertexCount; ++v) {
        const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(wm.vertices.data() + static_cast<size_t>(v) * stride);
        // The vertex holds a frame-wide position number, so the base is taken off first. A
        // position split into three vertices yields three shape vertices.
        const int i = moved[mv->position - positionBase];
        if (i < 0) continue;
        ModelBaseShapeVertex sv;
        sv.meshVertex = v;
        sv.positionOffset = shape->vertices[i].positionOffset;
        sv.normalOffset = shape->vertices[i].normalOffset;
        ws.vertices.push_back(sv);
      }
      // Work meshes the shape does not touch get no entry, so each stored shape has at least one
      // vertex.
      if (!ws.vertices.empty()) frame.shapes.push_back(std::move(ws));
    }
  }
  return true;
}

// Merges skin bone records of one bone frame and byte-identical offsets, orders them by bone
// frame and renumbers every reference.
void OptimiseSkinBones(Work& w) {
  // Sorts numbers instead of the records, because influences and lists still refer to records by
  // their place in rawBones. The stable sort keeps records of one bone frame in reading order.
  std::vector<int> order(w.rawBones.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return w.rawBones[a].boneFrame < w.rawBones[b].boneFrame; });
  for (int raw : order) {
    RawSkinBone& r = w.rawBones[raw];
    int final = -1;
    // Thanks to the sort, the final bones of this frame are all at the end, so the search can stop
    // at the first other frame.
    for (int f = static_cast<int>(w.finalBoneFrame.size()) - 1; f >= 0 && w.finalBoneFrame[f] == r.boneFrame; --f)
      if (std::memcmp(&w.finalBoneOffset[f], &r.offset, sizeof(MAT43F)) == 0) final = f;
    if (final < 0) {
      final = static_cast<int>(w.finalBoneFrame.size());
      w.finalBoneFrame.push_back(r.boneFrame);
      w.finalBoneOffset.push_back(r.offset);
      w.finalBoneUsers.emplace_back();
    }
    r.final = final;
    // Every raw record adds a user, merged or not, so each mesh frame and slot can still be found
    // from the final bone.
    w.finalBoneUsers[final].push_back({r.userFrame, r.slot});
  }
  for (WorkFrame& f : w.frames)
    for (WorkPosition& p : f.positions) {
      // Needs the final number of every raw record, hence a separate loop after the merge.
      for (Influence& in : p.influences) in.record = w.rawBones[in.record].final;
      // Two records merged into one bone: one influence with the summed weight.
      for (size_t i = 0; i < p.influences.size(); ++i)
        for (size_t j = i + 1; j < p.influences.size();)
          if (p.influences[j].record == p.influences[i].record) {
            // Weights of 0.5 and 0.25 on the same final bone become one of 0.75. The index j stays
            // put after an erase, as the next element has moved into its place.
            p.influences[i].weight += p.influences[j].weight;
            p.influences.erase(p.influences.begin() + static_cast<long>(j));
          } else {
            ++j;
          }
    }
  // The lists' bones are renumbered likewise: raw bones 7 and 9 that both became final bone 3 take
  // one slot, and the rest is filled with -1.
  for (WorkMesh& m : w.meshes)
    for (WorkList& l : m.lists) {
      int count = 0;
      int bones[kModelMaxListBones];
      for (int b = 0; b < l.boneCount; ++b) {
        const int final = w.rawBones[l.bones[b]].final;
        if (std::find(bones, bones + count, final) == bones + count) bones[count++] = final;
      }
      l.boneCount = count;
      for (int b = 0; b < kModelMaxListBones; ++b) l.bones[b] = b < count ? bones[b] : -1;
    }
}

// ---- frames -----------------------------------------------------------------------------------

// Angles of a rotation matrix (row vectors) for one rotation order, checked by rebuilding.
bool AnglesForOrder(const float r[3][3], int order, VEC3F* angles) {
  // Each row names the axes in order of rotation, 0 to 2 for x to z. Rows 0, 2 and 4 are cyclic,
  // the others reversed, which flips the sign of the off-diagonal terms.
  static const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const int p = axes[order][0], q = axes[order][1], s = axes[order][2];
  const bool even = order == 0 || order == 2 || order == 4;
  const float sign = even ? 1.0f : -1.0f;
  float a[3];
  // Rounding can carry the value slightly past 1, where asin would give NaN.
  const float sq = std::clamp(-sign * r[p][s], -1.0f, 1.0f);
  a[q] = std::asin(sq);
  // Near 90 degrees on the middle axis, from about 89.74 here, the outer two axes turn about the
  // same line and cannot be told apart. The last angle is then set to 0 and the first takes the
  // whole turn.
  if (std::fabs(sq) < 0.99999f) {
    a[p] = std::atan2(sign * r[q][s], r[s][s]);
    a[s] = std::atan2(sign * r[p][q], r[p][p]);
  } else {
    a[s] = 0.0f;
    a[p] = std::atan2(-sign * r[s][q], r[q][q]);
  }
  *angles = {a[0], a[1], a[2]};
  // The angles count only if they give back all nine elements. A sheared or mirrored matrix cannot
  // pass, and the negated comparison makes NaN fail too.
  const MAT43F rebuilt = Mat43RotationFromAngles(*angles, order);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(rebuilt.m[i][j] - r[i][j]) <= 0.00001f)) return false;
  return true;
}

// Starts from the separate values of the read frame and replaces those for which the local matrix
// has something to say. The pre-rotation is copied and plays no part in taking the matrix apart.
void FrameTransform(const ReadFrame* rf, ModelBaseFrame* f) {
  f->translation = rf->translation;
  f->scale = rf->scale;
  f->rotation = rf->rotation;
  f->rotationOrder = rf->rotationOrder;
  std::memcpy(f->preRotation, rf->preRotation, sizeof(f->preRotation));
  const MAT44F& m = rf->localMatrix;
  // A translation row of all zeros is taken as absent and leaves the frame's own translation
  // standing.
  if (m.m[3][0] != 0.0f || m.m[3][1] != 0.0f || m.m[3][2] != 0.0f) f->translation = {m.m[3][0], m.m[3][1], m.m[3][2]};
  float n[3][3];
  bool identity = true;
  for (int i = 0; i < 3; ++i) {
    const float length = std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    for (int j = 0; j < 3; ++j) {
      // Scaling each row to length 1 leaves the rotation. A row of length 0 is replaced by the
      // identity row, which avoids a division by zero.
      n[i][j] = length > 0.0f ? m.m[i][j] / length : (i == j ? 1.0f : 0.0f);
      if (n[i][j] != (i == j ? 1.0f : 0.0f)) identity = false;
    }
  }
  // Tells a pure scale from no transform at all: a diagonal of 2,2,2 is the identity once
  // normalised but not before, so it goes on and sets only the scale.
  bool exactIdentity = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) exactIdentity = exactIdentity && m.m[i][j] == (i == j ? 1.0f : 0.0f);
  if (identity && exactIdentity) return;
  VEC3F scale;
  if (!identity) {
    static const int tryOrder[6] = {0, 1, 3, 2, 4, 5};
    VEC3F angles{0, 0, 0};
    int chosen = -1;
    // The first order whose angles rebuild the matrix wins, so order 0 is preferred whenever it
    // works.
    for (int order : tryOrder) {
      if (AnglesForOrder(n, order, &angles)) {
        chosen = order;
        break;
      }
    }
    if (chosen < 0) {
      // No order rebuilds the matrix, so the angles of order 0 are taken as an approximation.
      AnglesForOrder(n, 0, &angles);
      chosen = 0;
    }
    f->rotation = angles;
    f->rotationOrder = chosen;
    // Scale: the diagonal of the matrix with the rotation taken out (times its transpose).
    const MAT43F rot = Mat43RotationFromAngles(angles, chosen);
    float d[3];
    for (int i = 0; i < 3; ++i) {
      d[i] = 0.0f;
      // Row i of the matrix times row i of the rotation. For a quarter turn about z with x scaled
      // by 2, row 0 is {0,2,0} against {0,1,0}, which gives 2.
      for (int k = 0; k < 3; ++k) d[i] += m.m[i][k] * rot.m[i][k];
    }
    scale = {d[0], d[1], d[2]};
  } else {
    scale = {m.m[0][0], m.m[1][1], m.m[2][2]};
  }
  // A scale within 0.00001 of 1 on all axes is taken as rounding and leaves the frame's own scale
  // in place.
  auto outside = [](float v) { return !(v >= 0.99999f && v <= 1.00001f); };
  if (outside(scale.x) || outside(scale.y) || outside(scale.z)) f->scale = scale;
}

// ---- packing ----------------------------------------------------------------------------------

size_t C(size_t bytes) { return ModelBaseCarveSize(bytes); }
size_t NameBytes(const char* text) { return text ? C(std::strlen(text) + 1) : 0; }

// Common exit for failures. A negative handle means there is nothing to delete, and a null message
// leaves the log alone.
int Fail(int handle, const char* message) {
  if (message) LogWrite(message);
  if (handle >= 0) ModelBaseDeleteHandle(handle);
  return -1;
}

}  // namespace

// Returns the new handle, or -1. Up to the creation of the handle a failure simply returns, since
// only working arrays exist; after it, each exit goes through Fail. The read model is renumbered
// and altered but not released, which is left to the caller.
int ConvertReadModel(const ModelLoadRequest* request, ReadModel* model) {
  Work w;
  w.request = request;
  w.model = model;

  // Folder with a trailing separator.
  std::string folder = request->folderPath ? request->folderPath : "";
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';

  // Runs before the keys are counted, as the sizes below are worked out from the key sets as they
  // stand then.
  if (PrepareKeys(model) != 0) return -1;

  std::vector<ReadFrame*> frames;
  for (ReadFrame* f = model->firstFrame; f; f = f->next) frames.push_back(f);
  // The id equals the place in the list and later the index in the base's array, so pointers in
  // the read model can be turned into indices.
  for (size_t i = 0; i < frames.size(); ++i) frames[i]->id = static_cast<int>(i);
  for (ReadMaterial* m = model->firstMaterial; m; m = m->next) w.materials.push_back(m);
  for (size_t i = 0; i < w.materials.size(); ++i) w.materials[i]->id = static_cast<int>(i);
  for (ReadTexture* t = model->firstTexture; t; t = t->next) w.textures.push_back(t);
  for (size_t i = 0; i < w.textures.size(); ++i) w.textures[i]->id = static_cast<int>(i);
  // Done before ConvertMesh, which copies the flag into each work mesh.
  for (ReadShape* s = model->firstShape; s; s = s->next)
    if (s->mesh) s->mesh->shaped = 1;

  // Meshes, frame by frame, so that the meshes of one frame are consecutive.
  w.frames.resize(frames.size());
  for (size_t fi = 0; fi < frames.size(); ++fi) {
    w.frames[fi].firstMesh = static_cast<int>(w.meshes.size());
    for (ReadMesh* mesh = frames[fi]->firstMesh; mesh; mesh = mesh->nextInFrame)
      if (!ConvertMesh(w, mesh, static_cast<int>(fi))) return -1;
    w.frames[fi].meshCount = static_cast<int>(w.meshes.size()) - w.frames[fi].firstMesh;
    // Written back to the read frame as well, so that it holds the final need of the frame.
    frames[fi]->maxBoneInfluences = w.frames[fi].maxInfluences;
  }
  // Has to wait for all meshes, because records from different frames may share a bone, and has to
  // come before the counts, which use the merged bones.
  OptimiseSkinBones(w);

  // Animation: sets, their animations with a target frame, their key sets with keys.
  std::vector<ReadAnimSet*> sets;
  int animCount = 0, keySetCount = 0;
  size_t keyBytes = 0;
  for (ReadAnimSet* s = model->firstAnimSet; s; s = s->next) {
    sets.push_back(s);
    for (ReadAnim* a = s->firstAnim; a; a = a->nextInSet) {
      // The fill loop repeats this test and the one on key sets word for word. If they differed,
      // the indices there would run past the counted entries.
      if (a->targetFrame < 0 || a->targetFrame >= static_cast<int>(frames.size())) continue;
      ++animCount;
      for (ReadKeySet* k = a->firstKeySet; k; k = k->nextInAnim) {
        if (k->keyCount <= 0 || !k->values) continue;
        ++keySetCount;
        keyBytes += C(static_cast<size_t>(k->keyCount) * KeyValueSize(k->kind));
        // One 4-byte time per key, so 10 keys take 40 bytes before carving.
        if (k->timeMode == kTimePerKey) keyBytes += C(static_cast<size_t>(k->keyCount) * 4);
      }
    }
  }

  // Sizes.
  ModelBaseCounts counts{};
  counts.frames = static_cast<int>(frames.size());
  counts.meshes = static_cast<int>(w.meshes.size());
  // At least one, because meshes without a material refer to material 0.
  counts.materials = std::max<int>(1, static_cast<int>(w.materials.size()));
  counts.textures = static_cast<int>(w.textures.size());
  counts.skinBones = static_cast<int>(w.finalBoneFrame.size());
  counts.animSets = static_cast<int>(sets.size());
  counts.anims = animCount;
  counts.keySets = keySetCount;
  size_t data = NameBytes(model->baseName) + NameBytes(model->fileName) + C(folder.size() + 1) + keyBytes;
  size_t vertex = 0;
  for (ReadFrame* f : frames) data += NameBytes(f->name);
  for (ReadMaterial* m : w.materials) {
    data += NameBytes(m->name);
    for (int k = 0; k < 3; ++k) data += C(sizeof(ModelBaseTextureLayer) * std::min(m->textureCount[k], kReadTextureListMax));
  }
  for (ReadTexture* t : w.textures) data += NameBytes(t->name) + NameBytes(t->colorPath) + NameBytes(t->alphaPath);
  for (ReadAnimSet* s : sets) data += NameBytes(s->name);
  for (const WorkMesh& m : w.meshes) {
    data += C(m.vertices.size()) + C(sizeof(ModelBaseTriangle) * m.triangles.size());
    counts.triangleLists += static_cast<int>(m.lists.size());
    for (const WorkList& l : m.lists) {
      data += C(sizeof(int) * l.meshVertices.size());
      // The vertex data and indices of the lists go to the vertex block, while meshVertices, the
      // mesh vertices and the triangles go to the data block.
      vertex += ModelBaseListVertexBytes(l.skinType, l.maxBones, static_cast<int>(l.meshVertices.size()),
                                         static_cast<int>(l.indices.size()));
    }
  }
  std::vector<int> dependents(frames.size(), 0);
  // Counts the skin bones that follow each frame. The bone frames were checked against the frame
  // count in ConvertMesh, so the index is in range.
  for (int b : w.finalBoneFrame) ++dependents[b];
  for (size_t f = 0; f < frames.size(); ++f) {
    const WorkFrame& wf = w.frames[f];
    vertex += C(static_cast<size_t>(ModelBasePositionStride(wf.maxInfluences)) * wf.positions.size()) +
              C(sizeof(ModelBaseNormal) * wf.normals.size());
    data += C(sizeof(int) * dependents[f]);
    for (const WorkShape& s : wf.shapes) {
      ++counts.shapes;
      counts.shapeVertices += static_cast<int>(s.vertices.size());
      data += NameBytes(s.name);
    }
  }
  for (const auto& users : w.finalBoneUsers) data += C(sizeof(ModelBaseSkinBoneUser) * users.size());
  counts.dataBytes = data;
  counts.vertexBytes = vertex;

  const int handle = ModelBaseCreateHandle();
  if (handle < 0) return Fail(-1, "Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
  ModelBase* base = ModelBaseLookup(handle, true);
  if (!base) return Fail(handle, "Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
  if (ModelBaseAllocateBlocks(base, counts) != 0)
    return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
  base->asyncLoad = request->async;

  base->name = ModelBaseCopyName(base, model->baseName ? model->baseName : "");
  base->fileName = ModelBaseCopyName(base, model->fileName ? model->fileName : "");
  base->folderPath = ModelBaseCopyName(base, folder.c_str());
  // Without a gravity of its own the request gets -122.5.
  base->physicsGravity = request->settings.useOwnGravity ? request->settings.gravity : -122.5f;

  // Animation sets.
  int animIndex = 0, keyIndex = 0;
  for (size_t s = 0; s < sets.size(); ++s) {
    ModelBaseAnimSet& set = base->animSets[s];
    set.name = ModelBaseCopyName(base, sets[s]->name);
    set.index = static_cast<int>(s);
    // A length that is infinite, NaN, zero or negative becomes 0.
    set.totalTime = std::isfinite(sets[s]->length) && sets[s]->length > 0.0f ? sets[s]->length : 0.0f;
    set.additive = sets[s]->additive;
    set.poseInterpolation = sets[s]->poseInterpolation;
    // Points at the next free animation, even if this set turns out to have none, so animCount
    // decides what may be read. Null stands in when no animations remain.
    set.anims = animIndex < animCount ? &base->anims[animIndex] : nullptr;
    for (ReadAnim* a = sets[s]->firstAnim; a; a = a->nextInSet) {
      if (a->targetFrame < 0 || a->targetFrame >= static_cast<int>(frames.size())) continue;
      ModelBaseAnim& anim = base->anims[animIndex++];
      ++set.animCount;
      anim.set = &set;
      anim.targetFrame = a->targetFrame;
      anim.length = a->length;
      anim.keySets = keyIndex < keySetCount ? &base->keySets[keyIndex] : nullptr;
      // The table has one row per set and one column per frame: with 10 frames, set 2 and frame 3
      // use entry 23. A later animation for the same frame in a set replaces the earlier one here.
      base->animByFrame[s * frames.size() + a->targetFrame] = &anim;
      for (ReadKeySet* k = a->firstKeySet; k; k = k->nextInAnim) {
        if (k->keyCount <= 0 || !k->values) continue;
        ModelBaseKeySet& ks = base->keySets[keyIndex++];
        ++anim.keySetCount;
        ks.kind = k->kind;
        ks.target = k->target;
        ks.timeMode = k->timeMode;
        ks.keyCount = k->keyCount;
        const size_t valueBytes = static_cast<size_t>(k->keyCount) * KeyValueSize(k->kind);
        void* values = ModelBaseCarveData(base, valueBytes);
        if (!values) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
        // Copied, because the read model is released after the conversion.
        std::memcpy(values, k->values, valueBytes);
        ks.values = static_cast<const float*>(values);
        if (k->timeMode == kTimePerKey && k->times) {
          auto* times = static_cast<float*>(ModelBaseCarveData(base, sizeof(float) * k->keyCount));
          if (!times) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
          std::memcpy(times, k->times, sizeof(float) * k->keyCount);
          ks.times = times;
        } else {
          // Also taken when the key set claims a time per key but has no times; start and step
          // then stand in, each 0 if not finite.
          ks.timeMode = MODEL_KEY_TIME_UNIFORM;
          ks.startTime = std::isfinite(k->start) ? k->start : 0.0f;
          ks.step = std::isfinite(k->step) ? k->step : 0.0f;
        }
      }
    }
  }

  // Textures.
  for (size_t i = 0; i < w.textures.size(); ++i) {
    const ReadTexture* rt = w.textures[i];
    ModelBaseTexture& t = base->textures[i];
    t.name = ModelBaseCopyName(base, rt->name);
    t.colorPath = ModelBaseCopyName(base, rt->colorPath);
    t.alphaPath = ModelBaseCopyName(base, rt->alphaPath);
    t.addressU = rt->addressU;
    t.addressV = rt->addressV;
    t.filter = rt->filter;
    t.bumpFlag = rt->bumpFlag;
    t.bumpScale = rt->bumpScale;
    t.turnFlag = rt->turnFlag;
    t.noAlphaFlag = rt->noAlphaFlag;
    t.graph = -1;
    // Asynchronous loading enters here.
    if (ModelLoadTexture(base, &t, request) != 0) {
      LogWriteFormat("Read Model Convert Error : テクスチャ %s の読み込みに失敗しました\n", rt->name);
      return Fail(handle, nullptr);
    }
  }

  // Materials.
  for (size_t i = 0; i < w.materials.size(); ++i) {
    const ReadMaterial* rm = w.materials[i];
    ModelBaseMaterial& m = base->materials[i];
    m.name = ModelBaseCopyName(base, rm->name);
    m.type = rm->type;
    m.diffuse = {rm->diffuse[0], rm->diffuse[1], rm->diffuse[2], rm->diffuse[3]};
    m.ambient = {rm->ambient[0], rm->ambient[1], rm->ambient[2], rm->ambient[3]};
    m.specular = {rm->specular[0], rm->specular[1], rm->specular[2], rm->specular[3]};
    m.emissive = {rm->emissive[0], rm->emissive[1], rm->emissive[2], rm->emissive[3]};
    m.power = rm->power;
    for (int k = 0; k < 3; ++k) {
      const int n = std::min(rm->textureCount[k], kReadTextureListMax);
      if (n <= 0) continue;
      m.layers[k] = static_cast<ModelBaseTextureLayer*>(ModelBaseCarveData(base, sizeof(ModelBaseTextureLayer) * n));
      if (!m.layers[k]) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
      for (int l = 0; l < n; ++l) {
        // An empty layer slot is stored as -1.
        m.layers[k][l].texture = rm->textures[k][l] ? rm->textures[k][l]->id : -1;
        m.layers[k][l].blend = rm->blend[k][l];
      }
      m.layerCount[k] = n;
    }
    for (int r = 0; r < 2; ++r) {
      // A linked ramp texture goes before the plain index read from the file.
      m.rampTexture[r] = rm->ramp[r] ? rm->ramp[r]->id : rm->rampIndex[r];
      m.rampBlend[r] = rm->rampBlend[r];
      m.outline[r] = rm->outline[r];
    }
    std::memcpy(m.extra, rm->further, sizeof(m.extra));
    m.drawBlendMode = rm->drawBlendMode;
    m.drawBlendParam = rm->drawBlendParam;
  }
  if (w.materials.empty()) base->materials[0].diffuse = {1, 1, 1, 1};

  // Skin bones.
  for (size_t b = 0; b < w.finalBoneFrame.size(); ++b) {
    ModelBaseSkinBone& sb = base->skinBones[b];
    sb.offset = w.finalBoneOffset[b];
    MAT43F rotation = sb.offset;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    // Tested on a copy with the translation row cleared, so the flag is set exactly when the rest
    // of the offset is the identity.
    sb.offsetIsTranslation = Mat43IsIdentity(rotation);
    sb.boneFrame = w.finalBoneFrame[b];
    const auto& users = w.finalBoneUsers[b];
    sb.users = static_cast<ModelBaseSkinBoneUser*>(ModelBaseCarveData(base, sizeof(ModelBaseSkinBoneUser) * users.size()));
    if (!sb.users) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
    std::memcpy(sb.users, users.data(), sizeof(ModelBaseSkinBoneUser) * users.size());
    sb.userCount = static_cast<int>(users.size());
  }

  // Frames, meshes, triangle lists, shapes.
  int listIndex = 0, shapeIndex = 0, shapeVertexIndex = 0;
  for (size_t fi = 0; fi < frames.size(); ++fi) {
    const ReadFrame* rf = frames[fi];
    const WorkFrame& wf = w.frames[fi];
    ModelBaseFrame& f = base->frames[fi];
    f.name = ModelBaseCopyName(base, rf->name);
    f.index = static_cast<int>(fi);
    if (rf->parent) {
      // Appends the frame at the end of its parent's child list, which keeps siblings in reading
      // order; lastChild saves a walk along the list. Root frames are chained the same way from
      // the base.
      ModelBaseFrame& p = base->frames[rf->parent->id];
      f.parent = &p;
      f.prevSibling = p.lastChild;
      if (p.lastChild) p.lastChild->nextSibling = &f;
      else p.firstChild = &f;
      p.lastChild = &f;
    } else {
      f.prevSibling = base->lastRootFrame;
      if (base->lastRootFrame) base->lastRootFrame->nextSibling = &f;
      else base->firstRootFrame = &f;
      base->lastRootFrame = &f;
      ++base->rootFrameCount;
    }
    FrameTransform(rf, &f);
    f.flag = rf->flag;
    f.smoothingAngle = rf->smoothingAngle;

    // Position and normal tables.
    f.maxInfluences = wf.maxInfluences;
    f.positionStride = ModelBasePositionStride(wf.maxInfluences);
    f.positionCount = static_cast<int>(wf.positions.size());
    if (f.positionCount > 0) {
      f.positions = ModelBaseCarveVertex(base, static_cast<size_t>(f.positionStride) * f.positionCount);
      if (!f.positions) return Fail(handle, "Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
      for (int p = 0; p < f.positionCount; ++p) {
        // Records are longer or shorter depending on the frame's influence count, so they are
        // reached through the stride and not by plain array indexing.
        ModelBasePosition* out = ModelBaseFramePosition(&f, p);
        out->position = wf.positions[p].position;
        const auto& in = wf.positions[p].influences;
        // No position has more influences than maxInfluences, so none is cut off. Spare slots get
        // bone -1 and weight 0: two influences in a four-slot record leave two such slots.
        for (int k = 0; k < f.maxInfluences; ++k)
          out->influences[k] = k < static_cast<int>(in.size()) ? ModelBaseInfluence{in[k].record, in[k].weight}
                                                               : ModelBaseInfluence{-1, 0.0f};
      }
    }
    f.normalCount = static_cast<int>(wf.normals.size());
    if (f.normalCount > 0) {
      f.normals = static_cast<ModelBaseNormal*>(ModelBaseCarveVertex(base, sizeof(ModelBaseNormal) * f.normalCount));
      if (!f.normals) return Fail(handle, "Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
      for (int n = 0; n < f.normalCount; ++n) f.normals[n].normal = wf.normals[n];
    }
    if (dependents[fi] > 0) {
      f.dependentSkinBones = static_cast<int*>(ModelBaseCarveData(base, sizeof(int) * dependents[fi]));
      if (!f.dependentSkinBones) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
      // The same condition was counted in dependents, so the entries fill the carved array
      // exactly.
      for (size_t b = 0; b < w.finalBoneFrame.size(); ++b)
        if (w.finalBoneFrame[b] == static_cast<int>(fi)) f.dependentSkinBones[f.dependentSkinBoneCount++] = static_cast<int>(b);
    }

    // Meshes.
    f.meshCount = wf.meshCount;
    // One pointer and a count suffice because the meshes of a frame were converted one after
    // another.
    f.meshes = wf.meshCount > 0 ? &base->meshes[wf.firstMesh] : nullptr;
    for (int mi = wf.firstMesh; mi < wf.firstMesh + wf.meshCount; ++mi) {
      const WorkMesh& wm = w.meshes[mi];
      ModelBaseMesh& mesh = base->meshes[mi];
      mesh.frame = &f;
      mesh.material = wm.material;
      mesh.visible = 1;
      mesh.backCulling = 1;
      // The test on the material count matters for models without materials, where meshes name
      // material 0 but w.materials is empty.
      if (model->translucentMaterials && wm.material < static_cast<int>(w.materials.size()) &&
          w.materials[wm.material]->diffuse[3] < 1.0f)
        mesh.backCulling = 0;
      mesh.semiTransparent = wm.semiTransparent;
      mesh.useVertexDiffuse = wm.useVertexDiffuse;
      mesh.uvSetCount = wm.uvSetCount;
      mesh.vertexStride = wm.vertexStride;
      mesh.vertexCount = wm.vertexCount;
      mesh.shaped = wm.shaped;
      if (!wm.vertices.empty()) {
        mesh.vertices = ModelBaseCarveData(base, wm.vertices.size());
        if (!mesh.vertices) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
        std::memcpy(mesh.vertices, wm.vertices.data(), wm.vertices.size());
      }
      mesh.triangleCount = static_cast<int>(wm.triangles.size());
      if (mesh.triangleCount > 0) {
        mesh.triangles = static_cast<ModelBaseTriangle*>(ModelBaseCarveData(base, sizeof(ModelBaseTriangle) * wm.triangles.size()));
        if (!mesh.triangles) return Fail(handle, "Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
        std::memcpy(mesh.triangles, wm.triangles.data(), sizeof(ModelBaseTriangle) * wm.triangles.size());
      }
      base->triangleCount += mesh.triangleCount;
      mesh.triangleListCount = static_cast<int>(wm.lists.size());
      // Points at the next free entry; the loop below then takes the mesh's lists in order, so
      // they lie side by side.
      mesh.triangleLists = wm.lists.empty() ? nullptr : &base->triangleLists[listIndex];
      for (const WorkList& wl : wm.lists) {
        ModelBaseTriangleList& list = base->triangleLists[listIndex++];
        list.mesh = &mesh;
        list.skinType = wl.skinType;
        list.maxBones = wl.maxBones;
        list.vertexStride = ModelListVertexStride(wl.skinType, wl.maxBones);
        list.vertexCount = static_cast<int>(wl.meshVertices.size());
        // Only the grouped skin types carry a bone table. Rigid and CPU lists get a count of 0 and
        // -1 in every slot.
        list.boneCount = wl.skinType == MODEL_SKIN_FOUR || wl.skinType == MODEL_SKIN_EIGHT ? wl.boneCount : 0;
        for (int b = 0; b < kModelMaxListBones; ++b) list.bones[b] = b < list.boneCount ? wl.bones[b] : -1;
        list.meshVertices = static_cast<int*>(ModelBaseCarveData(base, sizeof(int) * wl.meshVertices.size()));
        // The vertex data and the outline indices are only reserved in this loop; the index array
        // is the one filled from the working list.
        list.vertexData = ModelBaseCarveVertex(base, static_cast<size_t>(list.vertexStride) * list.vertexCount);
        list.indices = static_cast<uint16_t*>(ModelBaseCarveVertex(base, sizeof(uint16_t) * wl.indices.size()));
        list.outlineIndices = static_cast<uint16_t*>(ModelBaseCarveVertex(base, sizeof(uint16_t) * wl.indices.size()));
        if (!list.meshVertices || !list.vertexData || !list.indices || !list.outlineIndices)
          return Fail(handle, "Read Model Convert Error : 頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
        std::memcpy(list.meshVertices, wl.meshVertices.data(), sizeof(int) * wl.meshVertices.size());
        std::memcpy(list.indices, wl.indices.data(), sizeof(uint16_t) * wl.indices.size());
        list.indexCount = static_cast<int>(wl.indices.size());
        // Vertex and index totals are kept per skin type over the whole model.
        switch (wl.skinType) {
          case MODEL_SKIN_RIGID: base->rigidVertexCount += list.vertexCount, base->rigidIndexCount += list.indexCount; break;
          case MODEL_SKIN_FOUR: base->skin4VertexCount += list.vertexCount, base->skin4IndexCount += list.indexCount; break;
          case MODEL_SKIN_EIGHT: base->skin8VertexCount += list.vertexCount, base->skin8IndexCount += list.indexCount; break;
          default: base->softwareVertexCount += list.vertexCount, base->softwareIndexCount += list.indexCount; break;
        }
      }
    }

    // Shapes.
    f.shapeCount = static_cast<int>(wf.shapes.size());
    f.shapes = wf.shapes.empty() ? nullptr : &base->shapes[shapeIndex];
    for (const WorkShape& ws : wf.shapes) {
      ModelBaseShape& shape = base->shapes[shapeIndex++];
      shape.name = ModelBaseCopyName(base, ws.name);
      shape.frame = &f;
      // Work meshes and base meshes share their numbering, so the index carries over.
      shape.mesh = &base->meshes[ws.mesh];
      shape.vertexCount = static_cast<int>(ws.vertices.size());
      shape.vertices = &base->shapeVertices[shapeVertexIndex];
      std::memcpy(shape.vertices, ws.vertices.data(), sizeof(ModelBaseShapeVertex) * ws.vertices.size());
      shapeVertexIndex += shape.vertexCount;
    }
  }
  // Meshes below each frame, for sizing.
  for (int i = base->frameCount - 1; i >= 0; --i) {
    ModelBaseFrame& f = base->frames[i];
    f.subtreeMeshCount += f.meshCount;
    if (f.parent) f.parent->subtreeMeshCount += f.subtreeMeshCount;
  }

  if (ModelBaseFinish(base, request) != 0) return Fail(handle, nullptr);
  return handle;
}

// Reads the data into a temporary model, converts it and returns the handle or -1. The temporary
// model is released whether or not the conversion worked, which is possible because the base keeps
// copies.
int LoadXModelToModelBase(const ModelLoadRequest* request) {
  ReadModel model;
  const int read = ReadXFile(request->data, request->size, request->fileName, request->baseName, &model);
  if (read != 0) return -1;
  const int handle = ConvertReadModel(request, &model);
  ReadModelRelease(&model);
  return handle;
}
