// DirectX model files, stage two: the object tree becomes a read model. Objects are linked to
// the objects they use (their children first, then what they reference), then materials,
// frames, meshes and animation sets are added to the read model in creation order.
//
// The file's indices are checked here against the arrays they index: a face corner against
// the positions, a normal face against its face and the normals, a skin weight against the
// positions, an animation key's values against its layout.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "model/xfile/x_objects.h"

namespace {

// Fills a ReadModel by walking the tree's creation-order list several times, where later passes
// use pointers that earlier ones stored in the objects. LinkObjects sets the lists and links,
// AddMaterials and AddFrames leave readMaterial and readFrame behind, and AddMesh picks those up,
// so the order of calls in XCollect is fixed. Skin weights and animations need a frame's index, so
// both are put aside in vectors and receive it at the very end. A false from any step ends the run
// with -1 and leaves the model partly filled.
template <typename F>
void ForEachRelated(XObject* o, int templ, F&& f) {
  for (XObject* c = o->firstChild; c; c = c->nextSibling)
    if (c->templ == templ) f(c);
  // These include the back links that ResolveReferences adds, so an object is also related to
  // those that name it. An unresolved reference keeps a null object and is passed over. An object
  // that is both a child and a reference is visited twice.
  for (int i = 0; i < o->refCount; ++i)
    if (o->refs[i].object && o->refs[i].object->templ == templ) f(o->refs[i].object);
}

// The callback has no way to stop the walk, so the test on found keeps the first match and
// silently ignores later ones. The result is null when nothing related has the template.
XObject* FirstRelated(XObject* o, int templ) {
  XObject* found = nullptr;
  ForEachRelated(o, templ, [&](XObject* x) {
    if (!found) found = x;
  });
  return found;
}

// Walks the relations twice, once to size the array and once to fill it, with list->count serving
// as the write position in the second walk. An object with no relations takes the same path, so
// the pool must return a non-null pointer for zero items, or a mesh without skin weights would
// fail the load.
bool CollectList(ReadModelPool* pool, XObject* o, int templ, XObjectList* list, const char* failure) {
  int count = 0;
  ForEachRelated(o, templ, [&](XObject*) { ++count; });
  list->count = 0;
  list->items = PoolAllocArray<XObject*>(pool, static_cast<size_t>(count));
  if (!list->items) {
    LogWrite(failure);
    return false;
  }
  ForEachRelated(o, templ, [&](XObject* x) { list->items[list->count++] = x; });
  return true;
}

// The sixteen values are four rows one after another, so value 13 lands in m[3][1].
void CopyMatrix(const float* values, MAT44F* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = values[r * 4 + c];
}

// Works in two passes over the objects and adds nothing to the read model. The counts compared
// here are what lets AddMesh index one object's arrays with another object's numbers.
bool LinkObjects(XTree* tree) {
  ReadModelPool* pool = tree->pool;
  std::unordered_map<std::string_view, XObject*> framesByName;
  // The keys view the objects' own names, which outlive the map. Of several frames with one name,
  // emplace keeps the earliest in creation order. The root is left out because it gets no read
  // frame.
  for (XObject* o = tree->first; o; o = o->nextObject)
    if (o->templ == kXFrame && o != tree->root) framesByName.emplace(std::string_view(o->name), o);

  for (XObject* o = tree->first; o; o = o->nextObject) {
    switch (o->templ) {
      case kXMaterial: {
        XObject* t = FirstRelated(o, kXTextureFilename);
        o->textureName = t ? t->text : nullptr;
        break;
      }
      case kXMeshMaterialList:
        if (!CollectList(pool, o, kXMaterial, &o->materials,
                         "Load XFile : メッシュに関連付けられているマテリアルを格納するメモリ領域の確保に失敗しました\n"))
          return false;
        // ReadMeshMaterialList tested the face indices against materialCount, so equal counts make
        // those indices valid for this list as well. A list that declares 3 materials but has 2
        // related ones fails the load.
        if (o->materials.count != o->materialCount) {
          LogWriteFormat("Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました\n",
                         o->materialCount, o->materials.count);
          return false;
        }
        break;
      case kXMesh:
        o->vertexColors = FirstRelated(o, kXMeshVertexColors);
        o->textureCoords = FirstRelated(o, kXMeshTextureCoords);
        o->normals = FirstRelated(o, kXMeshNormals);
        o->materialList = FirstRelated(o, kXMeshMaterialList);
        if (!CollectList(pool, o, kXSkinWeights, &o->skinWeights,
                         "Load XFile : スキンウエイトデータを格納するメモリの確保に失敗しました\n"))
          return false;
        // AddMesh uses the position index of a corner as its texture coordinate index too, which
        // is in range only when both arrays have the same length.
        if (o->textureCoords && o->textureCoords->count != o->count) {
          LogWriteFormat("Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました\n", o->textureCoords->count,
                         o->count);
          return false;
        }
        // AddMesh pairs face f with normal face f and reads both offset tables at f + 1, so the
        // face counts must agree. The corner counts within a pair are compared there.
        if (o->normals && o->normals->faces.count != o->faces.count) {
          LogWriteFormat("Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました\n", o->faces.count,
                         o->normals->faces.count);
          return false;
        }
        break;
      case kXFrame:
        o->matrix = FirstRelated(o, kXFrameTransformMatrix);
        // The root has the frame template as well, so meshes at the top level of the file are
        // gathered in its list.
        if (!CollectList(pool, o, kXMesh, &o->meshes, "Load XFile : メッシュアドレス配列を格納するメモリの確保に失敗しました\n"))
          return false;
        break;
      case kXAnimation:
        if (!CollectList(pool, o, kXAnimationKey, &o->keys,
                         "Load XFile : アニメーションキーアドレス配列を格納するメモリの確保に失敗しました\n"))
          return false;
        // The length is the largest last-key time among the key sets, and a set without keys
        // counts as 0. Last keys at 40 and 60 give 60.
        o->length = 0;
        for (int i = 0; i < o->keys.count; ++i) {
          const XObject* k = o->keys.items[i];
          const float length = k->count > 0 ? static_cast<float>(k->keyTimes[k->count - 1]) : 0.0f;
          if (length > o->length) o->length = length;
        }
        o->targetFrame = FirstRelated(o, kXFrame);
        // A reference written with the root's own name resolves to the root, which has no read
        // frame, so such an animation is treated as having no target.
        if (o->targetFrame == tree->root) o->targetFrame = nullptr;
        break;
      case kXSkinWeights: {
        // A name that matches no frame is not an error here: the link stays null and XCollect ends
        // up storing -1 as the frame index.
        auto found = framesByName.find(std::string_view(o->text ? o->text : ""));
        o->targetFrameObject = found == framesByName.end() ? nullptr : found->second;
        break;
      }
      default: break;
    }
  }
  // Sets need a second pass because an animation nested in a set is created after it, so its
  // length and target are not yet known when the first pass reaches the set.
  for (XObject* o = tree->first; o; o = o->nextObject) {
    if (o->templ != kXAnimationSet) continue;
    if (!CollectList(pool, o, kXAnimation, &o->anims, "Load XFile : アニメーションアドレス配列を格納するメモリの確保に失敗しました\n"))
      return false;
    o->length = 0;
    // An animation without a target frame does not lengthen the set, in step with AddAnimationSet,
    // which leaves those animations out.
    for (int i = 0; i < o->anims.count; ++i)
      if (o->anims.items[i]->targetFrame && o->anims.items[i]->length > o->length) o->length = o->anims.items[i]->length;
  }
  return true;
}

// Must run before AddMesh, which copies the readMaterial pointers stored here into the mesh's
// material slots.
bool AddMaterials(XTree* tree, ReadModel* model) {
  for (XObject* o = tree->first; o; o = o->nextObject) {
    if (o->templ != kXMaterial) continue;
    ReadMaterial* m = ReadModelAddMaterial(model, o->name);
    if (!m) {
      LogWrite("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
      return false;
    }
    // The eleven floats are the face colour with its alpha, power, three specular and three
    // emissive values. The file's alpha does not go into diffuse[3], which stays 1, but into
    // drawBlendParam below.
    const float* f = o->floats;
    m->diffuse[0] = f[0];
    m->diffuse[1] = f[1];
    m->diffuse[2] = f[2];
    m->diffuse[3] = 1.0f;
    m->power = f[4];
    m->specular[0] = f[5];
    m->specular[1] = f[6];
    m->specular[2] = f[7];
    m->specular[3] = 0.0f;
    m->emissive[0] = f[8];
    m->emissive[1] = f[9];
    m->emissive[2] = f[10];
    m->emissive[3] = 0.0f;
    // An alpha of about 1 leaves drawBlendParam as the new material had it. Below that, alpha is
    // scaled to 0..255 and cut to an integer, so 0.5 becomes 127.5 and then 127, and a negative
    // alpha becomes 0.
    if (f[3] < 0.9999999f) {
      const float scaled = f[3] * 255.0f;
      int value = scaled >= 255.0f ? 255 : scaled > 0.0f ? static_cast<int>(scaled) : 0;  // NaN gives 0
      m->drawBlendParam = value;
    }
    if (o->textureName) {
      ReadTexture* t = ReadModelAddTexture(model, o->textureName, o->textureName, nullptr, 0, 0.1f, 1, 0, 0);
      if (!t) {
        LogWrite("Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
        return false;
      }
      m->textures[0][0] = t;
      m->textureCount[0] = 1;
    }
    o->readMaterial = m;
  }
  return true;
}

// Needs the mesh lists from LinkObjects. Parents come before their children in creation order, so
// a parent's readFrame is already set when the child asks for it.
bool AddFrames(XTree* tree, ReadModel* model) {
  for (XObject* o = tree->first; o; o = o->nextObject) {
    if (o->templ != kXFrame || o == tree->root) continue;
    // A frame directly under the root, or inside an object that is not a frame, becomes a
    // top-level frame. Nesting alone decides this; a frame that is merely referenced by another
    // does not become its child.
    ReadFrame* parent = o->parent && o->parent->templ == kXFrame && o->parent != tree->root ? o->parent->readFrame : nullptr;
    ReadFrame* f = ReadModelAddFrame(model, o->name, parent);
    if (!f) {
      LogWrite("Load XFile : フレームオブジェクトの追加に失敗しました\n");
      return false;
    }
    if (o->matrix) CopyMatrix(o->matrix->floats, &f->localMatrix);
    o->readFrame = f;
    // A named mesh gets a frame of its own below the frame that holds it, while an unnamed one is
    // later attached to the holding frame itself. Meshes of the root are not reached here, as the
    // root was skipped above; AddMesh makes their frames.
    for (int i = 0; i < o->meshes.count; ++i) {
      XObject* mesh = o->meshes.items[i];
      if (!mesh->name[0]) continue;
      mesh->meshFrame = ReadModelAddFrame(model, mesh->name, f);
      if (!mesh->meshFrame) {
        LogWrite("Load XFile : フレームオブジェクトの追加に失敗しました\n");
        return false;
      }
    }
  }
  return true;
}

// A skin weight waiting for its frame index. The frame is null when the target name matched no
// frame.
struct PendingSkin {
  ReadSkinWeight* weight;
  XObject* frame;
};

// Makes one read mesh for one pair of frame and mesh object, so an object that several frames use
// comes through here several times. The taken flags make the later calls copy the arrays that the
// first one took over.
bool AddMesh(XTree* tree, ReadModel* model, XObject* frameObject, XObject* o, std::vector<PendingSkin>& skins) {
  ReadFrame* frame;
  // The root has no read frame to attach to, so a top-level mesh gets a new parentless frame,
  // called "Mesh" when it has no name.
  if (frameObject == tree->root) {
    frame = ReadModelAddFrame(model, o->name[0] ? o->name : "Mesh", nullptr);
    if (!frame) {
      LogWrite("Load XFile : フレームオブジェクトの追加に失敗しました\n");
      return false;
    }
  } else {
    frame = o->meshFrame ? o->meshFrame : frameObject->readFrame;
  }
  ReadMesh* mesh = ReadModelAddMesh(model, frame);
  if (!mesh) {
    LogWrite("Load XFile : メッシュオブジェクトの追加に失敗しました\n");
    return false;
  }
  const int positions = o->count;

  // Materials.
  XObject* list = o->materialList;
  if (list) {
    if (list->materials.count > kReadMeshMaxMaterials) {
      LogWriteFormat("Load XFile : 一つのメッシュで使用できるマテリアルの最大数 %d を超えました( %d )\n",
                     kReadMeshMaxMaterials, list->materials.count);
      return false;
    }
    for (int i = 0; i < list->materials.count; ++i) mesh->materials[i] = list->materials.items[i]->readMaterial;
    mesh->materialCount = list->materials.count;
  }
  // Faces fall back to material 0, so slot 0 has to hold something even for a mesh without a
  // material list.
  if (mesh->materialCount == 0) {
    ReadMaterial* normal = ReadModelAddMaterial(model, "Normal");
    if (!normal) {
      LogWrite("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
      return false;
    }
    mesh->materials[0] = normal;
    mesh->materialCount = 1;
  }

  // Skin weights.
  if (o->skinWeights.count > kReadMeshMaxSkinWeights) {
    LogWriteFormat("Load XFile : 一つのメッシュで使用できるスキンウエイト情報の最大数 %d を超えました( %d )\n",
                   kReadMeshMaxSkinWeights, o->skinWeights.count);
    return false;
  }
  mesh->skinWeights = PoolAllocArray<ReadSkinWeight*>(&model->pool, static_cast<size_t>(o->skinWeights.count));
  if (!mesh->skinWeights) {
    LogWrite("Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  for (int i = 0; i < o->skinWeights.count; ++i) {
    XObject* s = o->skinWeights.items[i];
    // The indices are compared with the position count before a skin weight is added for them, so
    // one bad index fails the whole load.
    for (int k = 0; k < s->count; ++k) {
      if (s->indices[k] < 0 || s->indices[k] >= positions) {
        LogWriteFormat("Load XFile : スキンウエイト情報 %s の頂点インデックス %d が頂点の数( %d )の範囲外です\n", s->text,
                       s->indices[k], positions);
        return false;
      }
    }
    ReadSkinWeight* w = ReadModelAddSkinWeight(model);
    if (!w) {
      LogWrite("Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    CopyMatrix(s->floats, &w->offset);
    w->count = s->count;
    // The tree lives in the read model's pool: its arrays are taken over, not copied, by the
    // first mesh made from the object (the preparation changes them in place).
    if (!s->taken) {
      w->vertex = s->indices;
      w->weight = s->values;
      s->taken = 1;
    } else {
      w->vertex = PoolAllocArray<int>(&model->pool, static_cast<size_t>(s->count));
      w->weight = PoolAllocArray<float>(&model->pool, static_cast<size_t>(s->count));
      if (!w->vertex || !w->weight) {
        LogWrite("Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
        return false;
      }
      std::memcpy(w->vertex, s->indices, sizeof(int) * s->count);
      std::memcpy(w->weight, s->values, sizeof(float) * s->count);
    }
    mesh->skinWeights[mesh->skinWeightCount++] = w;
    // The frame's index is not read yet, because frames can still be added for later top-level
    // meshes.
    skins.push_back({w, s->targetFrameObject});
  }

  // Positions, normals, texture coordinates.
  mesh->positionCount = positions;
  // The floats are reinterpreted as vectors, which requires VEC3F to be exactly three packed
  // floats.
  if (!o->taken) {
    mesh->positions = reinterpret_cast<VEC3F*>(o->values);
    o->taken = 1;
  } else {
    mesh->positions = PoolAllocArray<VEC3F>(&model->pool, static_cast<size_t>(positions));
    if (!mesh->positions) {
      LogWrite("Load XFile : 頂点座標を格納するメモリの確保に失敗しました\n");
      return false;
    }
    std::memcpy(mesh->positions, o->values, sizeof(VEC3F) * positions);
  }
  XObject* normals = o->normals;
  if (normals) {
    mesh->normalCount = normals->count;
    // Normals carry their own flag, because a normals object can be shared by meshes whose
    // positions are separate.
    if (!normals->taken) {
      mesh->normals = reinterpret_cast<VEC3F*>(normals->values);
      normals->taken = 1;
    } else {
      mesh->normals = PoolAllocArray<VEC3F>(&model->pool, static_cast<size_t>(normals->count));
      if (!mesh->normals) {
        LogWrite("Load XFile : 法線を格納するメモリの確保に失敗しました\n");
        return false;
      }
      std::memcpy(mesh->normals, normals->values, sizeof(VEC3F) * normals->count);
    }
  }
  XObject* uv = o->textureCoords;
  // These are built anew for each mesh and not taken over, because the file has pairs and ReadUv
  // has three components. Entry 3 comes from values 6 and 7, with 0 as the third.
  if (uv) {
    mesh->uvSetCount = 1;
    mesh->uvCount[0] = uv->count;
    mesh->uvs[0] = PoolAllocArray<ReadUv>(&model->pool, static_cast<size_t>(uv->count));
    if (!mesh->uvs[0]) {
      LogWrite("Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
      return false;
    }
    for (int i = 0; i < uv->count; ++i) mesh->uvs[0][i] = {uv->values[i * 2], uv->values[i * 2 + 1], 0.0f};
  }

  // Vertex colours: one per IndexedColor and a last white one that every other corner takes.
  std::vector<int> colorOfPosition;
  XObject* colors = o->vertexColors;
  if (colors) {
    mesh->colorCount = colors->count + 1;
    mesh->colors = PoolAllocArray<ReadColor>(&model->pool, static_cast<size_t>(mesh->colorCount));
    if (!mesh->colors) {
      LogWrite("Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
      return false;
    }
    // Positions start out pointing at the white entry. With 2 indexed colours the array has 3
    // entries and white is index 2. When a position is listed twice the later colour wins, and an
    // index outside the positions is ignored without failing the load.
    colorOfPosition.assign(static_cast<size_t>(positions), colors->count);
    for (int k = 0; k < colors->count; ++k) {
      const float* c = colors->values + k * 4;
      mesh->colors[k] = {c[0], c[1], c[2], c[3]};
      const int p = colors->indices[k];
      if (p >= 0 && p < positions) colorOfPosition[p] = k;
    }
    mesh->colors[colors->count] = {1, 1, 1, 1};
  }

  // Faces.
  const XFaces& faces = o->faces;
  // The index arrays get room for the largest face, and for at least three corners even when the
  // mesh has no faces.
  int capacity = 3;
  for (int f = 0; f < faces.count; ++f) {
    const int n = faces.start[f + 1] - faces.start[f];
    if (n > capacity) capacity = n;
  }
  // The mask has to cover each index array that the loop below writes. Colour and texture
  // coordinate arrays are included under the same conditions that the loop tests.
  mesh->faceArrayMask = (1 << kFacePosition) | (1 << kFaceNormal) | (colors ? 1 << kFaceColor : 0) | (uv ? 1 << kFaceUv0 : 0);
  if (ReadModelReserveFaces(model, mesh, faces.count, capacity) != 0) {
    LogWrite("Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  // The indices count as one per face when there are as many as faces. Otherwise they are not
  // used: a list with one index on a mesh of 12 faces gives all 12 material 0.
  const bool perFaceMaterial = list && list->count == faces.count;
  for (int f = 0; f < faces.count; ++f) {
    ReadFace& face = mesh->faces[f];
    const int n = faces.start[f + 1] - faces.start[f];
    const int* corners = faces.index + faces.start[f];
    face.vertexCount = n;
    // A face is counted as a fan, so four corners make 2 triangles. Faces with fewer than three
    // corners are kept with 0 triangles.
    face.triangleCount = n >= 3 ? n - 2 : 0;
    face.material = perFaceMaterial ? list->indices[f] : 0;
    if (face.material >= mesh->materialCount) face.material = 0;
    const int* normalCorners = nullptr;
    if (normals) {
      const int nn = normals->faces.start[f + 1] - normals->faces.start[f];
      // The corner loop reads the normal face with the corner number of the position face, so a
      // triangle paired with a normal face of two entries would read into the next face's normals.
      if (nn != n) {
        LogWriteFormat("Load XFile : 面 %d の頂点数( %d )と法線の面の頂点数( %d )が違いました\n", f, n, nn);
        return false;
      }
      normalCorners = normals->faces.index + normals->faces.start[f];
    }
    for (int c = 0; c < n; ++c) {
      const int p = corners[c];
      if (p < 0 || p >= positions) {
        LogWriteFormat("Load XFile : 面 %d の頂点インデックス %d が頂点の数( %d )の範囲外です\n", f, p, positions);
        return false;
      }
      face.index[kFacePosition][c] = p;
      if (uv) face.index[kFaceUv0][c] = p;
      if (normalCorners) {
        const int q = normalCorners[c];
        if (q < 0 || q >= normals->count) {
          LogWriteFormat("Load XFile : 面 %d の法線インデックス %d が法線の数( %d )の範囲外です\n", f, q, normals->count);
          return false;
        }
        face.index[kFaceNormal][c] = q;
      }
      // Colours belong to positions in this format, so corners that share a position share its
      // colour.
      if (colors) face.index[kFaceColor][c] = colorOfPosition[p];
    }
  }
  return true;
}

// An animation waiting for its frame index. The frame is not null, because animations without a
// target are skipped before one is queued.
struct PendingAnim {
  ReadAnim* anim;
  XObject* frame;
};

// The set is added even if all its animations turn out to have no target and are skipped.
bool AddAnimationSet(ReadModel* model, XObject* o, std::vector<PendingAnim>& anims) {
  ReadAnimSet* set = ReadModelAddAnimSet(model, o->name);
  if (!set) {
    LogWrite("Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
    return false;
  }
  set->length = o->length;
  for (int i = 0; i < o->anims.count; ++i) {
    XObject* a = o->anims.items[i];
    if (!a->targetFrame) continue;
    ReadAnim* anim = ReadModelAddAnim(model, set);
    if (!anim) {
      LogWrite("Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
      return false;
    }
    anim->targetName = a->targetFrame->name;
    anim->length = a->length;
    anims.push_back({anim, a->targetFrame});
    for (int k = 0; k < a->keys.count; ++k) {
      XObject* key = a->keys.items[k];
      // For animation keys, materialCount holds the key type. Types 1 to 4 are chosen below, and
      // other numbers keep these defaults, a rotation of four values. The needed number is the
      // fewest values a key may have; extra ones are ignored.
      int kind = kKeyQuaternionX, target = kTargetRotate, needed = 4;
      switch (key->materialCount) {
        case 1: kind = kKeyVector, target = kTargetScale, needed = 3; break;
        case 2: kind = kKeyVector, target = kTargetTranslate, needed = 3; break;
        case 3:
        case 4: kind = kKeyMatrix4x3, target = kTargetMatrix, needed = 16; break;
        default: break;
      }
      // Also protects the reads at key->count - 1 further down, which need at least one key.
      if (key->count <= 0) {
        LogWriteFormat("Load XFile : アニメーション %s のキーの数が 0 のキーセットを読み飛ばしました\n", a->targetFrame->name);
        continue;
      }
      bool complete = true;
      // The scan stops at the first key that is too short, and that one key drops the whole key
      // set while the rest of the animation is kept.
      for (int i2 = 0; i2 < key->count && complete; ++i2) complete = key->keyValueCounts[i2] >= needed;
      if (!complete) {
        LogWriteFormat("Load XFile : アニメーション %s のキーの値の数が足りないキーセットを読み飛ばしました\n",
                       a->targetFrame->name);
        continue;
      }
      ReadKeySet* set2 = ReadModelAddKeySet(model, anim);
      if (!set2) {
        LogWrite("Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
        return false;
      }
      // The size is in bytes per key, whereas the copying below steps by 4, 3 or 12 floats
      // according to the kind. The two must agree or the writes would leave the block.
      const int size = KeyValueSize(kind);
      set2->kind = kind;
      set2->target = target;
      set2->timeMode = kTimePerKey;
      set2->keyCount = key->count;
      set2->length = static_cast<float>(key->keyTimes[key->count - 1]);
      set2->times = PoolAllocArray<float>(&model->pool, static_cast<size_t>(key->count));
      set2->values = PoolAlloc(&model->pool, static_cast<size_t>(key->count) * size);
      if (!set2->times || !set2->values) {
        LogWrite("Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
        return false;
      }
      auto* out = static_cast<float*>(set2->values);
      for (int i2 = 0; i2 < key->count; ++i2) {
        set2->times[i2] = static_cast<float>(key->keyTimes[i2]);
        const float* v = key->keyValues[i2];
        if (kind == kKeyQuaternionX) {
          // The file has w first, and the read model takes it last: the identity 1, 0, 0, 0
          // becomes 0, 0, 0, 1.
          out[i2 * 4 + 0] = v[1];
          out[i2 * 4 + 1] = v[2];
          out[i2 * 4 + 2] = v[3];
          out[i2 * 4 + 3] = v[0];
        } else if (kind == kKeyVector) {
          std::memcpy(out + i2 * 3, v, sizeof(float) * 3);
        } else {
          // The fourth value of each row is dropped, which turns 16 floats into 12: values 0-2,
          // 4-6, 8-10 and 12-14 are kept.
          for (int row = 0; row < 4; ++row) std::memcpy(out + i2 * 12 + row * 3, v + row * 4, sizeof(float) * 3);
        }
      }
      // The 4 is the float time that goes with each key's value.
      model->keyDataSize += static_cast<int64_t>(key->count) * (size + 4);
    }
  }
  return true;
}

}  // namespace

int XCollect(XTree* tree, ReadModel* model) {
  if (!LinkObjects(tree) || !AddMaterials(tree, model) || !AddFrames(tree, model)) return -1;
  std::vector<PendingSkin> skins;
  std::vector<PendingAnim> anims;
  for (XObject* o = tree->first; o; o = o->nextObject) {
    if (o->templ == kXFrame) {
      // Meshes are reached through frames, so one that two frames use becomes two read meshes, and
      // one related to no frame is left out.
      for (int i = 0; i < o->meshes.count; ++i)
        if (!AddMesh(tree, model, o, o->meshes.items[i], skins)) return -1;
    } else if (o->templ == kXAnimationSet) {
      if (!AddAnimationSet(model, o, anims)) return -1;
    }
  }
  // Frame indices are final only now that every frame exists.
  for (const PendingSkin& s : skins) s.weight->targetFrame = s.frame && s.frame->readFrame ? s.frame->readFrame->id : -1;
  // The frame object was linked before the read frames existed, so its id is looked up here
  // through readFrame.
  for (const PendingAnim& a : anims) a.anim->targetFrame = a.frame->readFrame ? a.frame->readFrame->id : -1;
  return 0;
}
