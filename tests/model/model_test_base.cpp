/*
 * Packs a plain test description into a real model base and, if wanted, puts a model on it. The
 * work runs in two passes: the first adds up the bytes of every array, the second carves those
 * arrays from the blocks allocated in between and fills them. The two passes must agree, so a new
 * carve needs a matching term in the sums. Finishing comes last, since it works on the filled
 * frames, lists and bones. A failure gives back the handles made so far and returns -1.
 */
#include "model_test_base.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes one carve is counted as. It is applied to each array separately, since the size of a
// joined array could differ from the sum of the single ones.
size_t C(size_t bytes) { return ModelBaseCarveSize(bytes); }

// Picks one skin type for the whole mesh from its most heavily weighted position: influence counts
// of 1, 6 and 2 give 6, so MODEL_SKIN_EIGHT. The count is stored in maxInfluences even when the
// type is forced.
int MeshSkinType(const TestMesh& m, int* maxInfluences) {
  int most = 0;
  for (const auto& w : m.weights) most = std::max<int>(most, static_cast<int>(w.size()));
  *maxInfluences = most;
  // Tested before the counts, so that a forced mesh becomes a software one even without any
  // weights.
  if (m.forceSoftware) return MODEL_SKIN_SOFTWARE;
  if (most == 0) return MODEL_SKIN_RIGID;
  if (most <= 4) return MODEL_SKIN_FOUR;
  if (most <= 8) return MODEL_SKIN_EIGHT;
  return MODEL_SKIN_SOFTWARE;
}

}  // namespace

// Returns a base handle the caller must delete, or -1. Frame, bone and material numbers in the
// description are used as array indices without a check, so they have to be in range.
int BuildTestBase(const TestBase& d) {
  if (!ModelSystemReady() && ModelSystemInitialize() < 0) return -1;
  const int frameCount = static_cast<int>(d.frames.size());
  // Meshes ordered by frame (stable), so that each frame's meshes are consecutive.
  std::vector<int> order(d.meshes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // A frame stores only its first mesh and a count, so its meshes must be neighbours. Meshes on
  // frames 1, 0, 1 give the order 1, 0, 2; stability keeps the description's order within a frame.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return d.meshes[a].frame < d.meshes[b].frame; });

  // Meshes on one frame share its position array, which has a single stride. The frame therefore
  // needs the sum of their positions and the largest of their influence counts.
  std::vector<int> framePositions(frameCount, 0), frameInfluences(frameCount, 0);
  for (const TestMesh& m : d.meshes) {
    int most;
    MeshSkinType(m, &most);
    framePositions[m.frame] += static_cast<int>(m.positions.size());
    frameInfluences[m.frame] = std::max(frameInfluences[m.frame], most);
  }
  int keySets = 0, anims = 0;
  size_t dataBytes = 0, vertexBytes = 0;
  // The extra byte is the terminating zero.
  for (const TestFrame& f : d.frames) dataBytes += C(f.name.size() + 1);
  for (const TestAnimSet& s : d.sets) {
    dataBytes += C(s.name.size() + 1);
    anims += static_cast<int>(s.anims.size());
    for (const TestAnim& a : s.anims) {
      keySets += static_cast<int>(a.keys.size());
      for (const TestKeys& k : a.keys) dataBytes += C(k.values.size() * 4) + C(k.times.size() * 4);
    }
  }
  for (const TestMesh& m : d.meshes) {
    int most;
    int type = MeshSkinType(m, &most);
    size_t n = m.positions.size();
    // Three carves per mesh: its vertices, its triangles (three indices each) and the list's table
    // of mesh vertices.
    dataBytes += C(ModelBaseMeshVertexStride(1) * n) + C(sizeof(ModelBaseTriangle) * m.indices.size() / 3) + C(4 * n);
    // Stands for the list's three carves from the vertex block: vertices, indices and outline
    // indices.
    vertexBytes += ModelBaseListVertexBytes(type, most, static_cast<int>(n), static_cast<int>(m.indices.size()));
  }
  for (int f = 0; f < frameCount; ++f) {
    vertexBytes += C(static_cast<size_t>(ModelBasePositionStride(frameInfluences[f])) * framePositions[f]) +
                   C(sizeof(ModelBaseNormal) * framePositions[f]);
    // An upper bound: room for all bones is counted for each frame, though a bone is entered only
    // under its own bone frame. With 3 frames and 2 bones, six entries are budgeted and at most
    // two used.
    dataBytes += C(4 * d.bones.size());
  }
  // The user records are not carved in this function; the sum only keeps room for them. The three
  // names take 5, 7 and 1 bytes with their zeros, so 16 each is plenty.
  dataBytes += C(sizeof(ModelBaseSkinBoneUser) * d.bones.size()) * 2 + 3 * 16;  // + the three base names

  int handle = ModelBaseCreateHandle();
  if (handle < 0) return -1;
  ModelBase* base = ModelBaseLookup(handle, true);
  ModelBaseCounts counts{};
  counts.frames = frameCount;
  counts.meshes = static_cast<int>(d.meshes.size());
  counts.triangleLists = static_cast<int>(d.meshes.size());
  // At least one, because a mesh refers to material 0 by default even when the description lists
  // none.
  counts.materials = std::max<int>(1, static_cast<int>(d.materials.size()));
  counts.skinBones = static_cast<int>(d.bones.size());
  counts.animSets = static_cast<int>(d.sets.size());
  counts.anims = anims;
  counts.keySets = keySets;
  counts.dataBytes = dataBytes;
  counts.vertexBytes = vertexBytes;
  if (ModelBaseAllocateBlocks(base, counts) < 0) {
    ModelBaseDeleteHandle(handle);
    return -1;
  }
  base->name = ModelBaseCopyName(base, "test");
  base->fileName = ModelBaseCopyName(base, "test.x");
  base->folderPath = ModelBaseCopyName(base, "");

  for (int i = 0; i < frameCount; ++i) {
    const TestFrame& tf = d.frames[i];
    ModelBaseFrame& f = base->frames[i];
    f.name = ModelBaseCopyName(base, tf.name.c_str());
    f.translation = tf.translation;
    f.rotation = tf.rotation;
    f.scale = tf.scale;
    f.rotationOrder = tf.rotationOrder;
    f.maxInfluences = frameInfluences[i];
    f.positionStride = ModelBasePositionStride(f.maxInfluences);
    // Appends the frame to its parent's child list, or below to the list of roots. If frames 1 and
    // 2 both have parent 0, frame 0 gets firstChild 1 and lastChild 2, and the two are linked as
    // siblings.
    if (tf.parent >= 0) {
      ModelBaseFrame& p = base->frames[tf.parent];
      f.parent = &p;
      if (p.lastChild) {
        p.lastChild->nextSibling = &f;
        f.prevSibling = p.lastChild;
      } else {
        p.firstChild = &f;
      }
      p.lastChild = &f;
    } else {
      if (base->lastRootFrame) {
        base->lastRootFrame->nextSibling = &f;
        f.prevSibling = base->lastRootFrame;
      } else {
        base->firstRootFrame = &f;
      }
      base->lastRootFrame = &f;
      base->rootFrameCount += 1;
    }
    if (framePositions[i] > 0) {
      f.positions = ModelBaseCarveVertex(base, static_cast<size_t>(f.positionStride) * framePositions[i]);
      f.normals = static_cast<ModelBaseNormal*>(ModelBaseCarveVertex(base, sizeof(ModelBaseNormal) * framePositions[i]));
    }
  }
  for (size_t b = 0; b < d.bones.size(); ++b) {
    ModelBaseSkinBone& sb = base->skinBones[b];
    sb.offset = d.bones[b].offset;
    sb.boneFrame = d.bones[b].boneFrame;
    // With the translation row cleared, an identity matrix means that the offset does nothing but
    // translate.
    MAT43F t = sb.offset;
    t.m[3][0] = t.m[3][1] = t.m[3][2] = 0;
    sb.offsetIsTranslation = Mat43IsIdentity(t);
  }
  for (int f = 0; f < frameCount; ++f) {
    ModelBaseFrame& fr = base->frames[f];
    // Counted first so that the array can be carved at its exact size; dependentSkinBoneCount then
    // serves as the write position while filling.
    int n = 0;
    for (const TestSkinBone& b : d.bones) n += b.boneFrame == f;
    if (n == 0) continue;
    fr.dependentSkinBones = static_cast<int*>(ModelBaseCarveData(base, 4 * n));
    for (size_t b = 0; b < d.bones.size(); ++b)
      if (d.bones[b].boneFrame == f) fr.dependentSkinBones[fr.dependentSkinBoneCount++] = static_cast<int>(b);
  }
  for (size_t i = 0; i < d.materials.size(); ++i) {
    ModelBaseMaterial& m = base->materials[i];
    m.diffuse = d.materials[i].diffuse;
    m.ambient = d.materials[i].ambient;
    m.specular = d.materials[i].specular;
    m.emissive = d.materials[i].emissive;
    m.drawBlendMode = d.materials[i].blendMode;
    m.drawBlendParam = d.materials[i].blendParam;
  }

  // The next free position in each frame's shared array. Two meshes of 4 and 3 positions on one
  // frame start at 0 and 4.
  std::vector<int> used(frameCount, 0);
  for (size_t slot = 0; slot < order.size(); ++slot) {
    const TestMesh& tm = d.meshes[order[slot]];
    ModelBaseMesh& mesh = base->meshes[slot];
    ModelBaseFrame& frame = base->frames[tm.frame];
    // Only the first mesh of a frame sets the pointer; later ones just raise the count. This
    // relies on the sorted order.
    if (!frame.meshes) frame.meshes = &mesh;
    frame.meshCount += 1;
    mesh.frame = &frame;
    mesh.material = tm.material;
    mesh.useVertexDiffuse = tm.useVertexDiffuse;
    mesh.vertexStride = ModelBaseMeshVertexStride(1);
    const int n = static_cast<int>(tm.positions.size());
    mesh.vertexCount = n;
    mesh.vertices = ModelBaseCarveData(base, static_cast<size_t>(mesh.vertexStride) * n);
    const int first = used[tm.frame];
    for (int v = 0; v < n; ++v) {
      ModelBaseMeshVertex* mv = ModelBaseMeshVertexAt(&mesh, v);
      // Position and normal numbers count within the frame, not within the mesh, hence the added
      // start.
      mv->position = first + v;
      mv->normal = first + v;
      mv->diffuse[0] = mv->diffuse[1] = mv->diffuse[2] = 255;
      mv->diffuse[3] = tm.alpha;
      // The two low bits of the vertex number give the corners (0,0), (1,0), (0,1), (1,1), then
      // repeat.
      mv->uv[0][0] = static_cast<float>(v & 1);
      mv->uv[0][1] = static_cast<float>((v >> 1) & 1);
      ModelBasePosition* p = ModelBaseFramePosition(&frame, first + v);
      p->position = tm.positions[v];
      // Every slot up to the frame's maximum is marked unused first. A position with one weight in
      // a frame of four keeps three slots with bone -1.
      for (int k = 0; k < frame.maxInfluences; ++k) p->influences[k] = {-1, 0.0f};
      if (v < static_cast<int>(tm.weights.size()))
        for (size_t k = 0; k < tm.weights[v].size(); ++k) p->influences[k] = {tm.weights[v][k].bone, tm.weights[v][k].weight};
      frame.normals[first + v].normal = v < static_cast<int>(tm.normals.size()) ? tm.normals[v] : VEC3F{0, 0, -1};
    }
    if (tm.alpha < 255) mesh.semiTransparent = 1;
    used[tm.frame] += n;
    frame.positionCount += n;
    frame.normalCount += n;
    mesh.triangleCount = static_cast<int>(tm.indices.size() / 3);
    mesh.triangles = static_cast<ModelBaseTriangle*>(ModelBaseCarveData(base, sizeof(ModelBaseTriangle) * mesh.triangleCount));
    int most;
    int type = MeshSkinType(tm, &most);
    for (int t = 0; t < mesh.triangleCount; ++t) {
      mesh.triangles[t].skinType = type;
      for (int c = 0; c < 3; ++c) mesh.triangles[t].vertex[c] = tm.indices[t * 3 + c];
    }
    ModelBaseTriangleList& list = base->triangleLists[slot];
    mesh.triangleLists = &list;
    mesh.triangleListCount = 1;
    list.mesh = &mesh;
    list.skinType = type;
    list.maxBones = most;
    list.vertexStride = ModelListVertexStride(type, most);
    list.vertexCount = n;
    list.meshVertices = static_cast<int*>(ModelBaseCarveData(base, 4 * n));
    // The list uses the mesh's vertices one to one, so the mesh's indices can serve as list
    // indices unchanged.
    for (int v = 0; v < n; ++v) list.meshVertices[v] = v;
    // Collects each bone once, in order of first use, for the two types that get a bone table
    // here. Bones past kModelMaxListBones are not entered.
    if (type == MODEL_SKIN_FOUR || type == MODEL_SKIN_EIGHT) {
      for (const auto& w : tm.weights)
        for (const TestInfluence& in : w) {
          bool have = false;
          for (int k = 0; k < list.boneCount; ++k) have = have || list.bones[k] == in.bone;
          if (!have && list.boneCount < kModelMaxListBones) list.bones[list.boneCount++] = in.bone;
        }
    }
    // Only reserved here; the contents are made when the base is finished.
    list.vertexData = ModelBaseCarveVertex(base, static_cast<size_t>(list.vertexStride) * n);
    list.indexCount = static_cast<int>(tm.indices.size());
    list.indices = static_cast<uint16_t*>(ModelBaseCarveVertex(base, 2 * tm.indices.size()));
    // Indices are stored in 16 bits, so a test mesh must stay within 65536 vertices.
    for (size_t i = 0; i < tm.indices.size(); ++i) list.indices[i] = static_cast<uint16_t>(tm.indices[i]);
    list.outlineIndices = static_cast<uint16_t*>(ModelBaseCarveVertex(base, 2 * tm.indices.size()));
    base->triangleCount += mesh.triangleCount;
  }

  // Both counters run on across all sets, which keeps the animations of a set, and the key sets of
  // an animation, consecutive in the shared arrays.
  int animIndex = 0, keyIndex = 0;
  for (size_t s = 0; s < d.sets.size(); ++s) {
    const TestAnimSet& ts = d.sets[s];
    ModelBaseAnimSet& set = base->animSets[s];
    set.name = ModelBaseCopyName(base, ts.name.c_str());
    set.totalTime = ts.total;
    set.poseInterpolation = ts.pose;
    set.additive = ts.additive;
    set.animCount = static_cast<int>(ts.anims.size());
    // Null for an empty set, since the address would otherwise be that of the next set's first
    // animation or the end of the array.
    set.anims = set.animCount ? &base->anims[animIndex] : nullptr;
    for (const TestAnim& ta : ts.anims) {
      ModelBaseAnim& anim = base->anims[animIndex++];
      anim.set = &set;
      anim.targetFrame = ta.frame;
      anim.length = ts.total;
      anim.keySetCount = static_cast<int>(ta.keys.size());
      anim.keySets = anim.keySetCount ? &base->keySets[keyIndex] : nullptr;
      // One row per set, one column per frame: set 1, frame 2 of 5 frames is entry 7. An animation
      // without a frame is not entered.
      if (ta.frame >= 0) base->animByFrame[s * frameCount + ta.frame] = &anim;
      for (const TestKeys& tk : ta.keys) {
        ModelBaseKeySet& ks = base->keySets[keyIndex++];
        ks.kind = tk.kind;
        ks.target = tk.target;
        ks.keyCount = tk.keyCount();
        float* values = static_cast<float*>(ModelBaseCarveData(base, tk.values.size() * 4));
        // The base gets its own copy, so the description may go away after the build.
        std::memcpy(values, tk.values.data(), tk.values.size() * 4);
        ks.values = values;
        // Without times the keys are evenly spaced: start 0 and step 1 put key 3 at time 3.
        if (tk.times.empty()) {
          ks.timeMode = MODEL_KEY_TIME_UNIFORM;
          ks.startTime = tk.start;
          ks.step = tk.step;
        } else {
          ks.timeMode = MODEL_KEY_TIME_PER_KEY;
          float* times = static_cast<float*>(ModelBaseCarveData(base, tk.times.size() * 4));
          std::memcpy(times, tk.times.data(), tk.times.size() * 4);
          ks.times = times;
        }
      }
    }
  }
  ModelLoadRequest request{};
  ModelLoadSettingsDefault(&request.settings);
  if (ModelBaseFinish(base, &request) < 0) {
    ModelBaseDeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Builds the base, then a model on it. If the second part fails, the base is deleted too, along
// with the model handle if there was one, so the caller has nothing to release.
int BuildTestModel(const TestBase& d) {
  int base = BuildTestBase(d);
  if (base < 0) return -1;
  int model = ModelCreateHandle();
  if (model < 0 || ModelCreateFromBase(model, base, 0) < 0) {
    ModelBaseDeleteHandle(base);
    if (model >= 0) ModelDelete(model);
    return -1;
  }
  return model;
}
