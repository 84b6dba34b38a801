// Preparation of animation keys: matrix keys split into translation and rotation (with scale
// where the matrices scale), vector channels split where a component stays still, channels
// merged back where their timing agrees, and every key set reduced by dropping keys that lie on
// the straight line between their neighbours.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "model/read_model.h"

namespace {

// Per-key times add 4 bytes a key; the start and step of uniform times are not counted. The result
// depends on kind, timeMode and keyCount, so a caller that changes one of them takes the old size
// off model->keyDataSize first and adds the new one afterwards.
int64_t DataSize(const ReadKeySet* k) {
  return static_cast<int64_t>(k->keyCount) * (KeyValueSize(k->kind) + (k->timeMode == kTimePerKey ? 4 : 0));
}

// Tells ReduceKeySet how many floats of a key to compare. With 0 it drops no keys and can still
// turn evenly spaced times into uniform ones.
int FloatsPerKey(int kind) {
  switch (kind) {
    case kKeyQuaternionX:
    case kKeyQuaternion: return 4;
    case kKeyVector: return 3;
    case kKeyMatrix3x3: return 9;
    case kKeyFloat: return 1;
    default: return 0;  // never reduced
  }
}

// Uniform times are computed: start 2 and step 3 put key 4 at 14. The times array may be read only
// in per-key mode, since it is set to null when a set becomes uniform.
float KeyTime(const ReadKeySet* k, int i) {
  return k->timeMode == kTimePerKey ? k->times[i] : k->start + k->step * static_cast<float>(i);
}

// A key set of the same times as `like`, with its own values of the given kind.
ReadKeySet* AddKeySetLike(ReadModel* model, const ReadKeySet* like, int kind, int target) {
  // The new set joins the animation of `like`, and its values stay zero until the caller fills
  // them.
  ReadKeySet* k = ReadModelAddKeySet(model, like->anim);
  if (!k) return nullptr;
  k->kind = kind;
  k->target = target;
  k->timeMode = like->timeMode;
  k->length = like->length;
  k->keyCount = like->keyCount;
  k->start = like->start;
  k->step = like->step;
  // The extra byte keeps the request above zero when there are no keys.
  k->values = PoolAlloc(&model->pool, static_cast<size_t>(like->keyCount) * KeyValueSize(kind) + 1);
  if (!k->values) {
    ReadModelRemoveKeySet(model, k);
    return nullptr;
  }
  if (like->timeMode == kTimePerKey) {
    k->times = PoolAllocArray<float>(&model->pool, static_cast<size_t>(like->keyCount));
    if (!k->times) {
      ReadModelRemoveKeySet(model, k);
      return nullptr;
    }
    std::memcpy(k->times, like->times, sizeof(float) * like->keyCount);
  }
  model->keyDataSize += DataSize(k);
  return k;
}

// A 4x3 key is 12 floats: three axes of three, then the translation. The axes go to a new set,
// while k itself becomes the translation set and keeps its times. For key 2, floats 24 to 32 land
// in a[18..26] and floats 33 to 35 in translation[6..8].
void SplitMatrixKeys(ReadModel* model) {
  for (ReadKeySet* k = model->firstKeySet; k; k = k->next) {
    if (k->target != kTargetMatrix || k->kind != kKeyMatrix4x3 || k->keyCount <= 0) continue;
    ReadKeySet* axes = AddKeySetLike(model, k, kKeyMatrix3x3, kTargetRotateScale);
    auto* translation = static_cast<float*>(PoolAlloc(&model->pool, sizeof(float) * 3 * k->keyCount));
    if (!axes || !translation) continue;  // left as it was
    const auto* m = static_cast<const float*>(k->values);
    auto* a = static_cast<float*>(axes->values);
    for (int i = 0; i < k->keyCount; ++i) {
      std::memcpy(a + i * 9, m + i * 12, sizeof(float) * 9);
      std::memcpy(translation + i * 3, m + i * 12 + 9, sizeof(float) * 3);
    }
    // Must come before the kind changes, because DataSize still has to see the matrix size here.
    model->keyDataSize -= DataSize(k);
    k->kind = kKeyVector;
    k->target = kTargetTranslate;
    k->values = translation;
    model->keyDataSize += DataSize(k);
  }
}

// Quaternion (x, y, z, w) of a rotation matrix, such that the model runtime's quaternion
// matrix (Mat43FromQuaternion) gives the matrix back.
void MatrixToQuaternion(const float r[3][3], float q[4]) {
  const float trace = r[0][0] + r[1][1] + r[2][2];
  // Taken when the trace is not negative, so the root is at least about 1 and the division is well
  // conditioned. The identity has trace 3, giving s = 0.25 and w = 1. Otherwise the largest
  // diagonal element picks the branch, which keeps its divisor away from zero: a half turn about
  // x, with diagonal 1, -1, -1, gives s = 4 and x = 1.
  if (trace + 1.0f >= 1.0f) {
    const float s = 0.5f / std::sqrt(trace + 1.0f);
    q[3] = 0.25f / s;
    q[0] = (r[2][1] - r[1][2]) * s;
    q[1] = (r[0][2] - r[2][0]) * s;
    q[2] = (r[1][0] - r[0][1]) * s;
  } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
    // The lower bound keeps rounding from producing the root of a negative number or a division by
    // zero.
    const float s = 2.0f * std::sqrt(std::fmax(1.0f + r[0][0] - r[1][1] - r[2][2], 1e-12f));
    q[0] = 0.25f * s;
    q[1] = (r[0][1] + r[1][0]) / s;
    q[2] = (r[0][2] + r[2][0]) / s;
    q[3] = (r[2][1] - r[1][2]) / s;
  } else if (r[1][1] >= r[2][2]) {
    const float s = 2.0f * std::sqrt(std::fmax(1.0f + r[1][1] - r[0][0] - r[2][2], 1e-12f));
    q[0] = (r[0][1] + r[1][0]) / s;
    q[1] = 0.25f * s;
    q[2] = (r[1][2] + r[2][1]) / s;
    q[3] = (r[0][2] - r[2][0]) / s;
  } else {
    const float s = 2.0f * std::sqrt(std::fmax(1.0f + r[2][2] - r[0][0] - r[1][1], 1e-12f));
    q[0] = (r[0][2] + r[2][0]) / s;
    q[1] = (r[1][2] + r[2][1]) / s;
    q[2] = 0.25f * s;
    q[3] = (r[1][0] - r[0][1]) / s;
  }
}

// The length of each matrix row is the scale of that axis, and the rows divided by their lengths
// are the rotation. Rows (2,0,0), (0,1,0), (0,0,1) give scale (2,1,1) and the identity quaternion.
// The set itself turns into the rotation; a scale set is added when at least one row of one key is
// not of about unit length.
void SplitRotationScale(ReadModel* model) {
  for (ReadKeySet* k = model->firstKeySet; k; k = k->next) {
    if (k->target != kTargetRotateScale || k->kind != kKeyMatrix3x3 || k->keyCount <= 0) continue;
    auto* quaternions = static_cast<float*>(PoolAlloc(&model->pool, sizeof(float) * 4 * k->keyCount));
    std::vector<float> scales(static_cast<size_t>(k->keyCount) * 3);
    if (!quaternions) continue;
    const auto* m = static_cast<const float*>(k->values);
    bool scaled = false;
    for (int i = 0; i < k->keyCount; ++i) {
      float r[3][3];
      for (int row = 0; row < 3; ++row) {
        const float* axis = m + i * 9 + row * 3;
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        scales[i * 3 + row] = length;
        // Written as a negated range so that a NaN length counts as scaled too. A length such as
        // 0.9995 passes as 1.
        if (!(length >= 0.999f && length <= 1.0001f)) scaled = true;
        // A row of zero length is replaced by the identity row to avoid dividing by zero; its
        // scale stays 0.
        for (int c = 0; c < 3; ++c) r[row][c] = length > 0.0f ? axis[c] / length : (row == c ? 1.0f : 0.0f);
      }
      MatrixToQuaternion(r, quaternions + i * 4);
    }
    if (scaled) {
      ReadKeySet* scale = AddKeySetLike(model, k, kKeyVector, kTargetScale);
      if (scale) std::memcpy(scale->values, scales.data(), sizeof(float) * scales.size());
    }
    model->keyDataSize -= DataSize(k);
    k->kind = kKeyQuaternion;
    k->target = kTargetRotate;
    k->values = quaternions;
    model->keyDataSize += DataSize(k);
  }
}

void ReduceAll(ReadModel* model, bool singleKeyOnly) {
  for (ReadKeySet* k = model->firstKeySet; k; k = k->next) ReduceKeySet(model, k, singleKeyOnly);
}

// keepKeys holds back the whole model, noPrepare one animation set. A key set without an animation
// or animation set is subject to keepKeys alone.
bool Prepared(const ReadModel* model, const ReadKeySet* k) {
  return !model->keepKeys && !(k->anim && k->anim->set && k->anim->set->noPrepare);
}

// Splits a vector set into three float sets when at least one component stays still, so that this
// component can shrink to a single key. With translations (0,0,5) and (1,0,5), x keeps two keys
// while y and z end up with one each. The candidates are collected first because the work below
// adds and unlinks sets in the list being walked.
void SplitVectorChannels(ReadModel* model) {
  std::vector<ReadKeySet*> candidates;
  for (ReadKeySet* k = model->firstKeySet; k; k = k->next)
    if (Prepared(model, k) && k->kind == kKeyVector && k->keyCount > 1) candidates.push_back(k);
  for (ReadKeySet* k : candidates) {
    int base;
    // base + c below relies on the X, Y and Z targets being consecutive numbers.
    if (k->target == kTargetRotate) base = kTargetRotateX;
    else if (k->target == kTargetScale) base = kTargetScaleX;
    else if (k->target == kTargetTranslate) base = kTargetTranslateX;
    else continue;
    const auto* v = static_cast<const float*>(k->values);
    bool still = false;
    for (int c = 0; c < 3 && !still; ++c) {
      bool constant = true;
      // Compared with the first key rather than the previous one, so a slow drift cannot pass as
      // still.
      for (int i = 1; i < k->keyCount && constant; ++i) constant = std::fabs(v[i * 3 + c] - v[c]) <= 0.000001f;
      still = constant;
    }
    if (!still) continue;
    ReadKeySet* parts[3] = {};
    for (int c = 0; c < 3; ++c) {
      parts[c] = AddKeySetLike(model, k, kKeyFloat, base + c);
      if (!parts[c]) break;
    }
    // All three channels or none: those already made are unlinked again and the vector set stays
    // whole.
    if (!parts[0] || !parts[1] || !parts[2]) {
      for (ReadKeySet* p : parts)
        if (p) ReadModelRemoveKeySet(model, p);
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      auto* out = static_cast<float*>(parts[c]->values);
      for (int i = 0; i < k->keyCount; ++i) out[i] = v[i * 3 + c];
    }
    ReadModelRemoveKeySet(model, k);
    for (ReadKeySet* p : parts) ReduceKeySet(model, p, false);
  }
}

// Equal key counts are checked first, which also bounds the memcmp. Per-key times must match bit
// for bit, uniform ones within a small tolerance, and a uniform set does not match a per-key one
// even if the times agree.
bool SameTiming(const ReadKeySet* a, const ReadKeySet* b) {
  if (a->keyCount != b->keyCount || a->timeMode != b->timeMode) return false;
  if (a->timeMode == kTimeUniform)
    return std::fabs(a->start - b->start) <= 0.0000001f && std::fabs(a->step - b->step) <= 0.0000001f;
  return std::memcmp(a->times, b->times, sizeof(float) * a->keyCount) == 0;
}

// Turns the X, Y and Z float sets of one animation back into one vector set. If a channel occurs
// twice, the first is taken and the other stays separate. A channel reduced to one key does not
// match one with ten, so such a split remains.
void MergeChannels(ReadModel* model) {
  static const int kinds[3][2] = {{kTargetTranslateX, kTargetTranslate}, {kTargetScaleX, kTargetScale},
                                  {kTargetRotateX, kTargetRotate}};
  for (ReadAnim* anim = model->firstAnim; anim; anim = anim->next) {
    for (const auto& kind : kinds) {
      ReadKeySet* parts[3] = {};
      for (ReadKeySet* k = anim->firstKeySet; k; k = k->nextInAnim)
        if (k->kind == kKeyFloat && k->target >= kind[0] && k->target < kind[0] + 3 && !parts[k->target - kind[0]])
          parts[k->target - kind[0]] = k;
      if (!parts[0] || !parts[1] || !parts[2]) continue;
      if (!SameTiming(parts[0], parts[1]) || !SameTiming(parts[0], parts[2])) continue;
      const int n = parts[0]->keyCount;
      auto* values = static_cast<float*>(PoolAlloc(&model->pool, sizeof(float) * 3 * n + 1));
      if (!values) continue;
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i) values[i * 3 + c] = static_cast<const float*>(parts[c]->values)[i];
      // The X set is reused for the result, so its times carry over; the other two are unlinked
      // once their values are copied.
      ReadKeySet* merged = parts[0];
      model->keyDataSize -= DataSize(merged);
      merged->kind = kKeyVector;
      merged->target = kind[1];
      merged->values = values;
      model->keyDataSize += DataSize(merged);
      ReadModelRemoveKeySet(model, parts[1]);
      ReadModelRemoveKeySet(model, parts[2]);
    }
  }
}

}  // namespace

// Collects the indexes of the keys to keep, then either rewrites the set with those or, if that
// does not pay, just makes even times uniform. Values 0, 1, 2, 5 at times 0 to 3 keep keys 0, 2
// and 3: key 1 is halfway between 0 and 2, but key 2 would have to be 3.33. With singleKeyOnly,
// keys are dropped only if a single one remains.
int ReduceKeySet(ReadModel* model, ReadKeySet* k, bool singleKeyOnly) {
  const int n = k->keyCount;
  if (n <= 0 || !k->values) return 0;
  const int floats = FloatsPerKey(k->kind);
  const int size = KeyValueSize(k->kind);

  // Per-key times of at least three keys are uniform when every interval equals the first.
  bool uniformTimes = k->timeMode == kTimeUniform;
  float uniformStep = k->step;
  if (k->timeMode == kTimePerKey && n >= 3) {
    uniformStep = k->times[1] - k->times[0];
    uniformTimes = true;
    for (int i = 2; i < n && uniformTimes; ++i)
      uniformTimes = std::fabs((k->times[i] - k->times[i - 1]) - uniformStep) <= 0.000001f;
  }

  std::vector<int> kept;
  if (floats > 0) {
    const auto* v = static_cast<const float*>(k->values);
    kept.push_back(0);
    for (int i = 1; i < n - 1; ++i) {
      // The line starts at the last kept key, not at the previous key, since dropped keys will no
      // longer be there to interpolate from.
      const int a = kept.back();
      const float ta = KeyTime(k, a), ti = KeyTime(k, i), tb = KeyTime(k, i + 1);
      // Keys at one time (a zero span) lie on the line only when they equal the kept key.
      const float span = tb - ta;
      const float t = span > 0.0f ? (ti - ta) / span : 0.0f;
      bool onLine = true;
      for (int c = 0; c < floats && onLine; ++c) {
        const float expected = v[a * floats + c] + (v[(i + 1) * floats + c] - v[a * floats + c]) * t;
        onLine = std::fabs(v[i * floats + c] - expected) <= 0.00001f;
      }
      if (!onLine) kept.push_back(i);
    }
    if (n > 1) {
      // A constant set has kept just key 0 by now; dropping an identical last key as well brings
      // it down to a single key.
      const bool lastEqualsOnly = kept.size() == 1 &&
                                  std::memcmp(v + (n - 1) * floats, v + kept[0] * floats, sizeof(float) * floats) == 0;
      if (!lastEqualsOnly) kept.push_back(n - 1);
    }
  }

  const int64_t before = DataSize(k);
  const int c = static_cast<int>(kept.size());
  bool replace = false;
  // Dropping keys from evenly timed sets forces per-key times at 4 bytes each, so it must still
  // save space. With 12-byte values, 10 uniform keys take 120 bytes: 7 kept keys take 112 and
  // replace them, 8 would take 128 and do not.
  if (floats > 0 && c < n) {
    if (c == 1) replace = true;
    else if (!singleKeyOnly)
      replace = !uniformTimes || static_cast<int64_t>(c) * (size + 4) < static_cast<int64_t>(n) * size;
  }
  if (replace) {
    auto* values = static_cast<unsigned char*>(PoolAlloc(&model->pool, static_cast<size_t>(c) * size));
    float* times = c > 1 ? PoolAllocArray<float>(&model->pool, static_cast<size_t>(c)) : nullptr;
    if (!values || (c > 1 && !times)) return 0;  // left unchanged
    for (int i = 0; i < c; ++i) {
      std::memcpy(values + i * size, static_cast<const unsigned char*>(k->values) + static_cast<size_t>(kept[i]) * size, size);
      // KeyTime needs the old time mode and times, so those are changed after this loop.
      if (times) times[i] = KeyTime(k, kept[i]);
    }
    k->values = values;
    k->keyCount = c;
    // A single key needs no time of its own: it starts at 0 and its step spans the length, or 0 if
    // the length is not positive.
    if (c == 1) {
      k->timeMode = kTimeUniform;
      k->times = nullptr;
      k->start = 0.0f;
      k->step = k->length > 0.0f ? k->length : 0.0f;
    } else {
      k->timeMode = kTimePerKey;
      k->times = times;
    }
  } else if (k->timeMode == kTimePerKey && (uniformTimes || n == 1)) {
    if (n == 1) {
      k->start = 0.0f;
      k->step = k->length > 0.0f ? k->length : 0.0f;
    } else {
      // Times 2, 4, 6 become start 2 and step 2. They must be read before the array is let go.
      k->start = k->times[0];
      k->step = uniformStep;
    }
    k->timeMode = kTimeUniform;
    k->times = nullptr;
  }
  model->keyDataSize += DataSize(k) - before;
  return 0;
}

// The order matters. Splitting the 4x3 matrices yields the rotation-scale sets that the second
// split consumes. Constant sets are then cut to one key, so the channel split passes over them.
int PrepareKeys(ReadModel* model) {
  if (!model->keepKeys) {
    SplitMatrixKeys(model);
    SplitRotationScale(model);
  }
  ReduceAll(model, true);
  if (!model->keepKeys) SplitVectorChannels(model);
  ReduceAll(model, true);
  // Merging precedes the full reduction, because dropping different keys from each channel would
  // leave them with unequal times.
  MergeChannels(model);
  ReduceAll(model, false);
  return 0;
}
