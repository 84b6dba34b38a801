// Animation evaluation: the key in force at a play time, key interpolation (linear, spherical
// for quaternions, whole poses where angles would turn the long way), and the local matrix of
// an evaluated result.
#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/model_math.h"

namespace {

// Angles here are in radians. A quarter turn is the limit twice: Slerp uses it to pick the shorter
// arc, and EvaluateAnim switches to the pose method when an angle changes by more than this
// between neighbouring keys.
constexpr float kHalfPi = 1.57079632679f;

// Values lie packed in one float array, so the kind's byte size divided by 4 gives the stride in
// floats. The index is not checked; callers keep it below keyCount.
const float* KeyValue(const ModelBaseKeySet& keys, int index) {
  return keys.values + static_cast<size_t>(index) * (ModelKeyValueBytes(keys.kind) / 4);
}

// The key in force at time t, guessed from the time's share of the set's total time and then
// walked to: the last key whose time is not after t (the first key before it).
int FindKey(const ModelBaseKeySet& keys, float t, float totalTime) {
  int n = keys.keyCount;
  if (n <= 1) return 0;
  // Keys without a time table are evenly spaced and the index is computed directly. With startTime
  // 0 and step 2, time 5 gives k = 2.5 and so key 2.
  if (keys.timeMode != MODEL_KEY_TIME_PER_KEY || !keys.times) {
    if (!(keys.step > 0.0f)) return 0;
    float k = (t - keys.startTime) / keys.step;
    // The negated comparison also catches NaN, which must not reach the integer cast below.
    if (!(k >= 0.0f)) return 0;
    if (k >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int>(k);
  }
  // The guess only shortens the walk and does not affect the result. With 10 keys over a total of
  // 100, time 50 starts at key 5; at time 100 the guess would be 10, one past the end, so it is
  // held at 9.
  int i = 0;
  if (totalTime > 0.0f) {
    float guess = static_cast<float>(n) * (t / totalTime);
    i = guess >= static_cast<float>(n - 1) ? n - 1 : (guess > 0.0f ? static_cast<int>(guess) : 0);
  }
  const float* times = keys.times;
  // The walk back stops at key 0 even when t lies before its time, so times before the first key
  // still get a valid index.
  if (t < times[i]) {
    while (i > 0 && t < times[i]) --i;
    return i;
  }
  while (i + 4 < n && times[i + 4] <= t) i += 4;
  while (i + 1 < n && times[i + 1] <= t) ++i;
  // The forward walk goes in strides of four, then single steps, which relies on times in
  // ascending order. Among keys with equal times it ends on the last one.
  return i;
}

// The interpolation factor between key f and key f + 1 (not limited to 1; 0 when negative).
float KeyFactor(const ModelBaseKeySet& keys, int f, float t) {
  // Reads key f + 1 in the per-key case, so f must not be the last key. Times 10 and 14 with t =
  // 11 give 0.25. Two keys at the same time have no span and give 0 instead of a division by zero,
  // and a time before the first key gives 0, which holds that key's value.
  float factor;
  if (keys.timeMode == MODEL_KEY_TIME_PER_KEY && keys.times) {
    float span = keys.times[f + 1] - keys.times[f];
    factor = span > 0.0f ? (t - keys.times[f]) / span : 0.0f;
  } else {
    factor = keys.step > 0.0f ? (t - (keys.startTime + static_cast<float>(f) * keys.step)) / keys.step : 0.0f;
  }
  return factor < 0.0f ? 0.0f : factor;
}

// Blends two unit quaternions along the arc between them, weighting each by the sine of its share
// of the angle.
void Slerp(const float* a, const float* b, float f, float* out) {
  float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // Equal or exactly opposite quaternions stand for the same rotation, so a can be returned as it
  // is. Going on would divide by a zero sine, or pass acos a value outside -1 to 1 after rounding.
  if (1.0f - d * d <= 0.0f || d >= 1.0f) {
    std::memcpy(out, a, 16);
    return;
  }
  float sign = 1.0f;
  float angle = std::acos(d);
  // q and -q are the same rotation, so a negative dot product means b's negative is nearer. For d
  // = -0.5 the angle drops from about 2.09 to 1.05, and the sign on b's weight makes up for it.
  if (d < 0.0f && angle > kHalfPi) {
    sign = -1.0f;
    angle = std::acos(-d);
  }
  float s = std::sin(angle);
  float wa = std::sin((1.0f - f) * angle) / s;
  float wb = sign * std::sin(f * angle) / s;
  for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i];
}

// The comparison is exact: a nearly identity quaternion, or (0, 0, 0, -1), counts as a rotation
// and is simply multiplied in.
bool QuaternionIsIdentity(const float* q) { return q[0] == 0.0f && q[1] == 0.0f && q[2] == 0.0f && q[3] == 1.0f; }

float* AngleSlot(VEC3F& v, int axis) { return axis == 0 ? &v.x : axis == 1 ? &v.y : &v.z; }

// The rotation ends of one animation, collected for the pose method.
struct PoseEnds {
  // Set by the first rotation key set met; that set also supplies the one factor used for the
  // whole pose, whichever axes later sets add.
  bool used = false;
  float factor = 0.0f;
  bool quaternion = false;
  // Filled only when quaternion is true.
  float q0[4], q1[4];
  VEC3F a0, a1;  // angles at key F and key F + 1 (defaults where no key set drives an axis)
};

void Lerp3(VEC3F& out, const float* a, const float* b, float f) {
  out.x = a[0] + (b[0] - a[0]) * f;
  out.y = a[1] + (b[1] - a[1]) * f;
  out.z = a[2] + (b[2] - a[2]) * f;
}

// Additive sets add to what the output already holds, which starts as the frame's default; other
// sets replace it.
void Assign3(VEC3F& out, const VEC3F& value, bool additive) {
  if (additive) {
    out.x += value.x;
    out.y += value.y;
    out.z += value.z;
  } else {
    out = value;
  }
}

// Starts from the target frame's default transform, lays each key set's value at the play time
// over it, and then picks one result form: a keyed matrix, a blended pose, or separate components
// marked by flags. The state is rebuilt on each call except for the cached key indices, which are
// only read.
void EvaluateAnim(const ModelPlayState* play, ModelAnimState& st) {
  const ModelBaseAnim* anim = st.anim;
  const ModelBaseAnimSet* set = play->set;
  const bool additive = set->additive != 0;
  const float t = play->time;
  // The frame is looked up in the base that owns the set, since the target index counts that
  // base's frames. An index out of range falls back to a neutral transform.
  const ModelBaseFrame* frame =
      anim->targetFrame >= 0 && anim->targetFrame < play->source->frameCount ? &play->source->frames[anim->targetFrame] : nullptr;
  if (frame) {
    st.translation = frame->translation;
    st.scale = frame->scale;
    st.rotation = frame->rotation;
    st.rotationOrder = frame->rotationOrder;
    std::memcpy(st.preRotation, frame->preRotation, 16);
  } else {
    st.translation = {0, 0, 0};
    st.scale = {1, 1, 1};
    st.rotation = {0, 0, 0};
    st.rotationOrder = 0;
    st.preRotation[0] = st.preRotation[1] = st.preRotation[2] = 0.0f;
    st.preRotation[3] = 1.0f;
  }
  st.quaternion[0] = st.quaternion[1] = st.quaternion[2] = 0.0f;
  st.quaternion[3] = 1.0f;
  st.quaternionKind = MODEL_KEY_QUATERNION;
  st.flags = 0;
  bool hasMatrix = false;

  PoseEnds pose;
  // Both ends start at the default angles, so an axis without keys stays constant through the pose
  // blend.
  pose.a0 = pose.a1 = st.rotation;
  bool poseWanted = set->poseInterpolation != 0;

  for (int k = 0; k < anim->keySetCount; ++k) {
    const ModelBaseKeySet& keys = anim->keySets[k];
    if (keys.keyCount <= 0 || !keys.values) continue;
    int f = st.keyIndex[k];
    // The index normally comes from ModelPlaySetTime; the search runs only when the cache is unset
    // (-1) or out of range.
    if (f < 0 || f >= keys.keyCount) f = FindKey(keys, t, set->totalTime);
    // The last key has no successor: its value is held, with factor 0 and v1 pointing at v0, so
    // nothing past the array is read.
    const bool last = f >= keys.keyCount - 1;
    const float factor = last ? 0.0f : KeyFactor(keys, f, t);
    const float* v0 = KeyValue(keys, f);
    const float* v1 = last ? v0 : KeyValue(keys, f + 1);

    switch (keys.kind) {
      case MODEL_KEY_QUATERNION_X:
      case MODEL_KEY_QUATERNION: {
        float q[4];
        if (last) std::memcpy(q, v0, 16);
        else Slerp(v0, v1, factor, q);
        std::memcpy(st.quaternion, q, 16);
        st.quaternionKind = keys.kind;
        // The key set gives the whole rotation: the frame's default angles no longer apply,
        // so that an identity key turns the frame back to no rotation at all.
        if (!additive) st.rotation = {0, 0, 0};
        // Only the first rotation key set decides whether the pose is built from quaternions or
        // from angles.
        if (!pose.used) {
          pose.used = true;
          pose.factor = factor;
          pose.quaternion = true;
          std::memcpy(pose.q0, v0, 16);
          std::memcpy(pose.q1, v1, 16);
        }
        break;
      }
      case MODEL_KEY_VECTOR: {
        VEC3F value;
        Lerp3(value, v0, v1, factor);
        if (keys.target == MODEL_KEY_ROTATE) {
          // A component moving from 0.1 to 1.8 changes by 1.7, more than a quarter turn, so the
          // whole animation goes over to blending rotation matrices.
          if (!last && (std::fabs(v1[0] - v0[0]) > kHalfPi || std::fabs(v1[1] - v0[1]) > kHalfPi ||
                        std::fabs(v1[2] - v0[2]) > kHalfPi))
            poseWanted = true;
          Assign3(st.rotation, value, additive);
          VEC3F e0{v0[0], v0[1], v0[2]}, e1{v1[0], v1[1], v1[2]};
          Assign3(pose.a0, e0, additive);
          Assign3(pose.a1, e1, additive);
          if (!pose.used) {
            pose.used = true;
            pose.factor = factor;
          }
        } else if (keys.target == MODEL_KEY_SCALE) {
          Assign3(st.scale, value, additive);
        } else if (keys.target == MODEL_KEY_TRANSLATE) {
          Assign3(st.translation, value, additive);
        }
        break;
      }
      case MODEL_KEY_FLOAT: {
        float value = v0[0] + (v1[0] - v0[0]) * factor;
        int target = keys.target;
        if (target >= MODEL_KEY_ROTATE_X && target <= MODEL_KEY_ROTATE_Z) {
          int axis = target - MODEL_KEY_ROTATE_X;
          if (!last && std::fabs(v1[0] - v0[0]) > kHalfPi) poseWanted = true;
          float* slot = AngleSlot(st.rotation, axis);
          *slot = additive ? *slot + value : value;
          // The raw key values go to the pose ends besides the interpolated angle, because whether
          // the pose method applies is known only after all key sets have been read.
          float* e0 = AngleSlot(pose.a0, axis);
          float* e1 = AngleSlot(pose.a1, axis);
          *e0 = additive ? *e0 + v0[0] : v0[0];
          *e1 = additive ? *e1 + v1[0] : v1[0];
          if (!pose.used) {
            pose.used = true;
            pose.factor = factor;
          }
        } else if (target >= MODEL_KEY_SCALE_X && target <= MODEL_KEY_SCALE_Z) {
          float* slot = AngleSlot(st.scale, target - MODEL_KEY_SCALE_X);
          *slot = additive ? *slot + value : value;
        } else if (target >= MODEL_KEY_TRANSLATE_X && target <= MODEL_KEY_TRANSLATE_Z) {
          float* slot = AngleSlot(st.translation, target - MODEL_KEY_TRANSLATE_X);
          *slot = additive ? *slot + value : value;
        }
        // Shape weights (target 18) are kept by the reader; this runtime draws no shapes.
        break;
      }
      case MODEL_KEY_MATRIX43: {
        // A whole local transform, interpolated element by element.
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 3; ++j) {
            float a = v0[i * 3 + j], b = v1[i * 3 + j];
            st.matrix.m[i][j] = a + (b - a) * factor;
          }
        hasMatrix = true;
        break;
      }
      case MODEL_KEY_MATRIX33: {
        // Rotation with scale: the three axis rows; the translation stays the start value's.
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            float a = v0[i * 3 + j], b = v1[i * 3 + j];
            st.matrix.m[i][j] = a + (b - a) * factor;
          }
        st.matrix.m[3][0] = st.matrix.m[3][1] = st.matrix.m[3][2] = 0.0f;
        hasMatrix = true;
        break;
      }
      default: break;
    }
  }

  // Done after the loop because a translation key set may come after the matrix one.
  if (hasMatrix) {
    // A 3 x 3 result takes the evaluated translation.
    bool whole = false;
    for (int k = 0; k < anim->keySetCount; ++k)
      if (anim->keySets[k].kind == MODEL_KEY_MATRIX43) whole = true;
    if (!whole) {
      st.matrix.m[3][0] = st.translation.x;
      st.matrix.m[3][1] = st.translation.y;
      st.matrix.m[3][2] = st.translation.z;
    }
    // A keyed matrix stands alone: scale, angles, quaternion and pre-rotation are not applied to
    // it.
    st.flags = MODEL_RESULT_MATRIX;
    return;
  }

  if (poseWanted && pose.used) {
    MAT43F r0, r1;
    if (pose.quaternion) {
      r0 = Mat43FromQuaternion(pose.q0);
      r1 = Mat43FromQuaternion(pose.q1);
    } else {
      r0 = Mat43RotationFromAngles(pose.a0, st.rotationOrder);
      r1 = Mat43RotationFromAngles(pose.a1, st.rotationOrder);
    }
    MAT43F r = Mat43Identity();
    // Each element moves in a straight line between the two rotations; at factor 0.25 it is three
    // quarters r0 and one quarter r1.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = r0.m[i][j] + (r1.m[i][j] - r0.m[i][j]) * pose.factor;
    if (!QuaternionIsIdentity(st.preRotation)) r = Mat43Multiply(r, Mat43FromQuaternion(st.preRotation));
    const float s[3] = {st.scale.x, st.scale.y, st.scale.z};
    // Row i is the image of axis i, so scaling whole rows scales along the frame's own axes. This
    // has to follow the pre-rotation, as in ModelAnimStateMatrix, for both paths to agree.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] *= s[i];
    r.m[3][0] = st.translation.x;
    r.m[3][1] = st.translation.y;
    r.m[3][2] = st.translation.z;
    st.matrix = r;
    st.flags = MODEL_RESULT_MATRIX;
    return;
  }

  // Flags mark what differs from neutral, whether it came from keys or from the frame's defaults,
  // so ModelAnimStateMatrix can skip the rest.
  if (st.translation.x != 0.0f || st.translation.y != 0.0f || st.translation.z != 0.0f) st.flags |= MODEL_RESULT_TRANSLATE;
  if (st.scale.x != 1.0f || st.scale.y != 1.0f || st.scale.z != 1.0f) st.flags |= MODEL_RESULT_SCALE;
  if (st.rotation.x != 0.0f || st.rotation.y != 0.0f || st.rotation.z != 0.0f) st.flags |= MODEL_RESULT_ANGLES;
  if (!QuaternionIsIdentity(st.quaternion)) {
    st.flags |= st.quaternionKind == MODEL_KEY_QUATERNION_X ? MODEL_RESULT_QUATERNION_X : MODEL_RESULT_QUATERNION;
    // A quaternion that is not identity takes the place of the angles; the two are not combined.
    st.flags &= ~MODEL_RESULT_ANGLES;
  }
}

}  // namespace

// Must run before ModelPlayEvaluate for a new time to take effect: it stores the limited time and
// looks up the key for every key set once, so that evaluation need not search.
void ModelPlaySetTime(ModelPlayState* play, float time) {
  const float total = play->set->totalTime;
  if (time > total) time = total;
  if (!(time >= 0.0f)) time = 0.0f;  // negative (and NaN) times play the first key
  play->time = time;
  for (int a = 0; a < play->animCount; ++a) {
    ModelAnimState& st = play->anims[a];
    for (int k = 0; k < st.anim->keySetCount; ++k) st.keyIndex[k] = FindKey(st.anim->keySets[k], time, total);
  }
  // The states still hold the results of the former time until ModelPlayEvaluate runs again.
  play->evaluated = 0;
}

void ModelPlayEvaluate(ModelPlayState* play) {
  for (int a = 0; a < play->animCount; ++a) EvaluateAnim(play, play->anims[a]);
  play->evaluated = 1;
}

MAT43F ModelAnimStateMatrix(const ModelAnimState& st) {
  // A matrix result is already complete, so applying scale, pre-rotation or translation again
  // would count them twice.
  if (st.flags & MODEL_RESULT_MATRIX) return st.matrix;
  MAT43F r;
  if (st.flags & (MODEL_RESULT_QUATERNION_X | MODEL_RESULT_QUATERNION)) r = Mat43FromQuaternion(st.quaternion);
  else if (st.flags & MODEL_RESULT_ANGLES) r = Mat43RotationFromAngles(st.rotation, st.rotationOrder);
  else r = Mat43Identity();
  // The frame's pre-rotation stays part of its local transform while it is animated, as in
  // its bind pose.
  if (!QuaternionIsIdentity(st.preRotation)) r = Mat43Multiply(r, Mat43FromQuaternion(st.preRotation));
  if (st.flags & MODEL_RESULT_SCALE) {
    const float s[3] = {st.scale.x, st.scale.y, st.scale.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] *= s[i];
  }
  // The translation is written straight into row 3 after the rotation and scale, so neither of
  // them alters it.
  if (st.flags & MODEL_RESULT_TRANSLATE) {
    r.m[3][0] = st.translation.x;
    r.m[3][1] = st.translation.y;
    r.m[3][2] = st.translation.z;
  }
  return r;
}

// The identity and translate kinds are built without reading localMatrix; every other kind returns
// the stored matrix.
MAT43F ModelFrameDefaultLocal(const ModelBaseFrame* frame) {
  switch (frame->localKind) {
    case MODEL_FRAME_LOCAL_IDENTITY: return Mat43Identity();
    case MODEL_FRAME_LOCAL_TRANSLATE: {
      MAT43F r = Mat43Identity();
      r.m[3][0] = frame->translation.x;
      r.m[3][1] = frame->translation.y;
      r.m[3][2] = frame->translation.z;
      return r;
    }
    default: return frame->localMatrix;
  }
}
