// The executor: runs a decoded program over eight lanes at a time (eight vertices, or two
// 2x2 pixel quads). Every register holds four components of eight lanes, so each instruction
// is a handful of eight-wide vector operations; dynamic flow control keeps a lane mask.
//
// Arithmetic follows Direct3D 9 rather than bare IEEE where the two differ:
//  - a product with a zero factor is zero, even against an infinity or a NaN (lighting code
//    multiplies attenuation terms that are infinite for lights without range);
//  - rcp(0) and rsq(0) are +infinity, rcp(1) and rsq(1) exactly 1; rsq and log take the
//    absolute value; pow is |x|^y;
//  - infinities are never flushed; out-of-range relative reads give (0, 0, 0, 0) and
//    out-of-range relative writes are dropped.
// Eight-lane vectors are passed between inline helpers of this file only.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d9/shader/shader_decoded.h"
#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace kyshader {

namespace {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Eight lanes as two native four-wide halves (the compilers lower wider generic vectors one
// element at a time where the target has no 32-byte registers).
struct I8 {
  I4 v[2];
};
struct F8 {
  F4 v[2];
  float operator[](int l) const { return v[l >> 2][l & 3]; }
  float& operator[](int l) { return reinterpret_cast<float*>(v)[l]; }
};

#define KY_F8_BINARY(op)                                                                         \
  inline F8 operator op(const F8& a, const F8& b) { return F8{{a.v[0] op b.v[0], a.v[1] op b.v[1]}}; } \
  inline F8 operator op(const F8& a, float b) { return F8{{a.v[0] op b, a.v[1] op b}}; }             \
  inline F8 operator op(float a, const F8& b) { return F8{{a op b.v[0], a op b.v[1]}}; }
KY_F8_BINARY(+)
KY_F8_BINARY(-)
KY_F8_BINARY(*)
KY_F8_BINARY(/)
#undef KY_F8_BINARY
inline F8 operator-(const F8& a) { return F8{{-a.v[0], -a.v[1]}}; }
#define KY_F8_COMPARE(op)                                                                        \
  inline I8 operator op(const F8& a, const F8& b) { return I8{{a.v[0] op b.v[0], a.v[1] op b.v[1]}}; } \
  inline I8 operator op(const F8& a, float b) { return I8{{a.v[0] op b, a.v[1] op b}}; }
KY_F8_COMPARE(==)
KY_F8_COMPARE(!=)
KY_F8_COMPARE(<)
KY_F8_COMPARE(<=)
KY_F8_COMPARE(>)
KY_F8_COMPARE(>=)
#undef KY_F8_COMPARE
inline I8 operator|(const I8& a, const I8& b) { return I8{{a.v[0] | b.v[0], a.v[1] | b.v[1]}}; }
inline I8 operator&(const I8& a, const I8& b) { return I8{{a.v[0] & b.v[0], a.v[1] & b.v[1]}}; }

// A register: four components of eight lanes.
struct alignas(32) R4 {
  F8 c[4];
};
inline void Clear(R4& r) {
  for (int c = 0; c < 4; ++c) r.c[c] = F8{};
}

#if defined(__clang__)
#define KY_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define KY_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, I4{i0, i1, i2, i3})
#endif

// Four rows of four floats become four columns (r0..r3 hold x y z w of four lanes).
inline void Transpose(const F4& r0, const F4& r1, const F4& r2, const F4& r3, F4 out[4]) {
  F4 t0 = KY_SHUFFLE(r0, r1, 0, 4, 1, 5), t1 = KY_SHUFFLE(r2, r3, 0, 4, 1, 5);
  F4 t2 = KY_SHUFFLE(r0, r1, 2, 6, 3, 7), t3 = KY_SHUFFLE(r2, r3, 2, 6, 3, 7);
  out[0] = KY_SHUFFLE(t0, t1, 0, 1, 4, 5);
  out[1] = KY_SHUFFLE(t0, t1, 2, 3, 6, 7);
  out[2] = KY_SHUFFLE(t2, t3, 0, 1, 4, 5);
  out[3] = KY_SHUFFLE(t2, t3, 2, 3, 6, 7);
}
inline F4 Load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr float kInf = __builtin_inff();

inline F8 Splat(float v) {
  F4 h = F4{} + v;
  return F8{{h, h}};
}
inline F4 SelectHalf(I4 m, F4 a, F4 b) { return (F4)(((I4)a & m) | ((I4)b & ~m)); }
inline F8 Select(const I8& m, const F8& a, const F8& b) {
  return F8{{SelectHalf(m.v[0], a.v[0], b.v[0]), SelectHalf(m.v[1], a.v[1], b.v[1])}};
}
inline F8 Abs(const F8& a) { return F8{{(F4)((I4)a.v[0] & 0x7FFFFFFF), (F4)((I4)a.v[1] & 0x7FFFFFFF)}}; }
// Product where a zero factor always wins.
inline F4 ZMulHalf(F4 a, F4 b) {
  I4 z = (a == 0.0f) | (b == 0.0f);
  return (F4)((I4)(a * b) & ~z);
}
inline F8 ZMul(const F8& a, const F8& b) { return F8{{ZMulHalf(a.v[0], b.v[0]), ZMulHalf(a.v[1], b.v[1])}}; }
// Whether any lane is NaN. A plain product differs from the zero-wins one only where it is
// NaN (0 * inf, 0 * NaN), so sums of products are computed plainly and redone the careful
// way only when NaN shows up.
inline bool AnyNaN(const F8& a) {
  I4 m = (a.v[0] != a.v[0]) | (a.v[1] != a.v[1]);
#if defined(__SSE2__)
  return _mm_movemask_ps((__m128)m) != 0;
#else
  return m[0] | m[1] | m[2] | m[3];
#endif
}
inline I8 LaneMask(uint32_t bits) {
  const I4 kLow = {1, 2, 4, 8}, kHigh = {16, 32, 64, 128};
  I4 b = I4{} + int32_t(bits);
  return I8{{(b & kLow) != 0, (b & kHigh) != 0}};
}
inline uint32_t MaskBits(const I8& m) {
  uint32_t bits = 0;
  for (int l = 0; l < kLanes; ++l)
    if (m.v[l >> 2][l & 3]) bits |= 1u << l;
  return bits;
}
// Square root and floor, four lanes at a time where the target has them.
inline F4 SqrtHalf(F4 a) {
#if defined(__SSE2__)
  return (F4)_mm_sqrt_ps((__m128)a);
#else
  for (int l = 0; l < 4; ++l) a[l] = std::sqrt(a[l]);
  return a;
#endif
}
inline F8 Sqrt(const F8& a) { return F8{{SqrtHalf(a.v[0]), SqrtHalf(a.v[1])}}; }
inline F4 FloorHalf(F4 a) {
#if defined(__SSE2__)
  // Values of 2^23 and beyond (and NaN) are integers already (or stay NaN).
  I4 small = (I4)((F4)((I4)a & 0x7FFFFFFF) < 8388608.0f);
  F4 t = (F4)_mm_cvtepi32_ps(_mm_cvttps_epi32((__m128)a));
  t = t - (F4)((I4)(t > a) & (I4)(F4{} + 1.0f));
  return (F4)(((I4)t & small) | ((I4)a & ~small));
#else
  for (int l = 0; l < 4; ++l) a[l] = std::floor(a[l]);
  return a;
#endif
}
inline F8 Floor(const F8& a) { return F8{{FloorHalf(a.v[0]), FloorHalf(a.v[1])}}; }
inline F8 Bool01(const I8& m) {
  I4 one = (I4)(F4{} + 1.0f);
  return F8{{(F4)(m.v[0] & one), (F4)(m.v[1] & one)}};
}

// Lane registers live in the executor's state; everything else comes from here.
struct Run {
  const DecodedProgram* d;
  const float (*f)[4];  // the float constants with the program's defs applied, then one zero row
  const ConstantBlock* k;  // integer and boolean constants
  R4* r;
  ShaderSampler* sampler;
  uint32_t killed;  // lanes killed by texkill
};

const float kZeroRow[4] = {0, 0, 0, 0};

// Float constant i (the program's def where it has one), or zeros for an index out of range.
inline const float* ConstPtr(const Run& x, int i) {
  return unsigned(i) < unsigned(x.d->floatCount) ? x.f[i] : kZeroRow;
}

inline void ApplyMod(R4& o, uint8_t mod) {
  switch (mod) {
    case kModNone: break;
    case kModNeg: for (int c = 0; c < 4; ++c) o.c[c] = -o.c[c]; break;
    case kModAbs: for (int c = 0; c < 4; ++c) o.c[c] = Abs(o.c[c]); break;
    case kModAbsNeg: for (int c = 0; c < 4; ++c) o.c[c] = -Abs(o.c[c]); break;
  }
}

// A register read through a swizzle, and a constant row spread over every lane.
inline void Swizzle(R4& o, const R4& r, const uint8_t* swz) {
  for (int c = 0; c < 4; ++c) o.c[c] = r.c[swz[c]];
}
inline void SplatRow(R4& o, const float* v, const uint8_t* swz) {
  for (int c = 0; c < 4; ++c) o.c[c] = Splat(v[swz[c]]);
}

// Reads a source; `offset` selects a following register (matrix rows).
inline void Fetch(const Run& x, const DecodedSrc& s, R4& o, int aL, int offset = 0) {
  switch (s.kind) {
    case SrcKind::Lane:
      Swizzle(o, x.r[s.index + offset], s.swz);
      break;
    case SrcKind::LaneRel: {
      int i = int(s.index) + aL + offset;
      if (i < s.rangeStart || i >= s.rangeStart + s.rangeCount)
        Clear(o);
      else
        Swizzle(o, x.r[i], s.swz);
      break;
    }
    case SrcKind::Imm:
      if (offset == 0) {
        SplatRow(o, &x.d->imm[size_t(s.index) * 4], s.swz);
        break;
      }
      [[fallthrough]];
    case SrcKind::Const: {
      // Matrix rows after the first may or may not be defs: look each one up.
      int i = int(s.reg) + offset;
      const float* v = ConstPtr(x, i);
      if (offset != 0 && unsigned(i) < unsigned(x.d->floatCount) && x.d->floatDef[i] >= 0)
        v = &x.d->imm[size_t(x.d->floatDef[i]) * 4];
      SplatRow(o, v, s.swz);
      break;
    }
    case SrcKind::ConstRelAL:
      SplatRow(o, ConstPtr(x, int(s.reg) + aL + offset), s.swz);
      break;
    case SrcKind::ConstRelA0: {
      // Gather one constant row per lane, four lanes at a time, and transpose.
      const F8& a = x.r[kLaneAddr].c[s.relComp];
      int base = int(s.reg) + offset;
      for (int half = 0; half < 2; ++half) {
        int l = half * 4;
        F4 cols[4];
        Transpose(Load4(ConstPtr(x, base + int(a[l]))), Load4(ConstPtr(x, base + int(a[l + 1]))),
                  Load4(ConstPtr(x, base + int(a[l + 2]))), Load4(ConstPtr(x, base + int(a[l + 3]))), cols);
        for (int c = 0; c < 4; ++c) o.c[c].v[half] = cols[s.swz[c]];
      }
      break;
    }
  }
  ApplyMod(o, s.mod);
}

// A source as a register: the lane register itself when it is read as it is, else `tmp`.
inline const R4& Get(const Run& x, const DecodedSrc& s, R4& tmp, int aL) {
  if (s.direct) return x.r[s.index];
  Fetch(x, s, tmp, aL);
  return tmp;
}

// Lanes where a comparison holds, as lane bits.
inline uint32_t Compare(uint8_t cmp, const F8& a, const F8& b) {
  I8 m{};
  switch (cmp) {
    case kCmpGt: m = a > b; break;
    case kCmpEq: m = a == b; break;
    case kCmpGe: m = a >= b; break;
    case kCmpLt: m = a < b; break;
    case kCmpNe: m = a != b; break;
    case kCmpLe: m = a <= b; break;
  }
  return MaskBits(m);
}

inline F8 Rcp(F8 f) {
  F8 r = 1.0f / f;
  return Select(f == 0.0f, Splat(kInf), r);
}
inline F8 Rsq(F8 f) {
  F8 a = Abs(f);
  F8 r = 1.0f / Sqrt(a);
  return Select(a == 0.0f, Splat(kInf), r);
}
inline F8 Dp3(const R4& a, const R4& b) {
  F8 r = a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2];
  if (AnyNaN(r)) r = ZMul(a.c[0], b.c[0]) + ZMul(a.c[1], b.c[1]) + ZMul(a.c[2], b.c[2]);
  return r;
}
inline F8 Dp4(const R4& a, const R4& b) {
  F8 r = a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2] + a.c[3] * b.c[3];
  if (AnyNaN(r)) r = ZMul(a.c[0], b.c[0]) + ZMul(a.c[1], b.c[1]) + ZMul(a.c[2], b.c[2]) + ZMul(a.c[3], b.c[3]);
  return r;
}

// Derivatives within each quad of four lanes (0 upper left, 1 upper right, 2 lower left,
// 3 lower right): the change along the pixel's own row (kStep 1) or column (kStep 2), the
// pixel with the kStep bit set minus the one without it.
template <int kStep>
inline F8 QuadDiff(const F8& v) {
  F8 r;
  for (int h = 0; h < 2; ++h)
    r.v[h] = KY_SHUFFLE(v.v[h], v.v[h], 0 | kStep, 1 | kStep, 2 | kStep, 3 | kStep) -
             KY_SHUFFLE(v.v[h], v.v[h], 0 & ~kStep, 1 & ~kStep, 2 & ~kStep, 3 & ~kStep);
  return r;
}
inline F8 DerivX(const F8& v) { return QuadDiff<1>(v); }
inline F8 DerivY(const F8& v) { return QuadDiff<2>(v); }

struct Frame {
  XOp kind;
  uint32_t saved;      // lanes active when the block was entered
  uint32_t elseMask;   // dynamic if: lanes of the else branch
  uint32_t breakMask;  // loops: lanes that left through a break
  int32_t pc;          // calls: where to return
  int32_t count;       // loops: iterations left
  int32_t step;
  int32_t prevAL;
  int32_t prevLoop;
};
constexpr int kMaxFrames = 192;

}  // namespace

struct ShaderExecutor::State {
  R4 regs[kLaneCount];
  Frame frames[kMaxFrames];
  float constants[kVertexFloatConstants][4];  // device constants with the defs over them
};

namespace {

// The lanes of each component that a predicated instruction acts on: the active lanes where
// the predicate's component (negated for !p0) holds.
inline void PredicateLanes(const Run& x, const DecodedOp& op, uint32_t exec, uint32_t lanes[4]) {
  for (int c = 0; c < 4; ++c) lanes[c] = exec;
  if (!(op.flags & kFlagPredicated)) return;
  const R4& p = x.r[kLanePred];
  for (int c = 0; c < 4; ++c) {
    uint32_t on = MaskBits(p.c[op.predSwz[c]] != 0.0f);
    lanes[c] &= (op.flags & kFlagPredNot) ? ~on : on;
  }
}

// Writes `res` to the destination of `op` under the active lanes and the predicate.
inline void Write(Run& x, const DecodedOp& op, R4& res, uint32_t exec, int aL) {
  R4* dst;
  if (op.dstKind == DstKind::Lane) {
    dst = &x.r[op.dst];
  } else if (op.dstKind == DstKind::LaneRel) {
    int i = int(op.dst) + aL;
    if (i < op.dstRangeStart || i >= op.dstRangeStart + op.dstRangeCount) return;
    dst = &x.r[i];
  } else {
    return;
  }
  uint8_t mask = op.mask;
  if (op.flags & kFlagSat) {
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1u << c))) continue;
      F8 v = res.c[c];
      v = Select(v > 0.0f, v, F8{});  // NaN becomes 0
      v = Select(v < 1.0f, v, Splat(1.0f));
      res.c[c] = v;
    }
  }
  uint32_t lanes[4];
  PredicateLanes(x, op, exec, lanes);
  for (int c = 0; c < 4; ++c) {
    if (!(mask & (1u << c))) continue;
    if (lanes[c] == kAllLanes)
      dst->c[c] = res.c[c];
    else if (lanes[c])
      dst->c[c] = Select(LaneMask(lanes[c]), res.c[c], dst->c[c]);
  }
}

// Lanes where the predicate component of a flow instruction (if, break, callnz on p0) holds.
inline uint32_t PredicateCondition(const Run& x, const DecodedOp& op) {
  uint32_t cond = MaskBits(x.r[kLanePred].c[op.src[0].swz[0]] != 0.0f);
  return (op.flags & kFlowNot) ? ~cond & kAllLanes : cond;
}

inline bool BoolConst(const Run& x, uint32_t b) {
  if (x.d->boolDefined & (1u << b)) return (x.d->boolDefValue >> b) & 1u;
  return x.k->b[b] != 0;
}
inline const int32_t* IntConst(const Run& x, uint32_t i) {
  if (x.d->intDefined & (1u << i)) return x.d->intDef[i];
  return x.k->i[i];
}
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Address register values: integers, kept far inside int range (out-of-range indices read 0).
inline F8 ToAddress(F8 v, bool nearest) {
  F8 r;
  for (int l = 0; l < kLanes; ++l) {
    float f = nearest ? std::floor(v[l] + 0.5f) : std::floor(v[l]);
    if (!(f >= -65536.0f)) f = -65536.0f;  // also NaN
    if (f > 65536.0f) f = 65536.0f;
    r[l] = f;
  }
  return r;
}

// A texture lookup with its operands read: coordinates, and for texldd the gradients.
void SampleFetched(Run& x, const DecodedOp& op, R4& coord, R4& gx, R4& gy, R4& res, uint32_t exec) {
  if (op.op == XOp::TexLdP) {
    F8 w = coord.c[3];
    for (int c = 0; c < 3; ++c) coord.c[c] = coord.c[c] / w;
  }
  SampleRequest rq;
  rq.sampler = x.d->pixel ? op.aux : 257 + op.aux;
  rq.type = TextureType(op.texType);
  rq.mode = op.op == XOp::TexLdB ? SampleMode::Bias
          : op.op == XOp::TexLdL ? SampleMode::Level
          : op.op == XOp::TexLdD ? SampleMode::Gradient
                                 : SampleMode::Implicit;
  bool implicit = rq.mode == SampleMode::Implicit || rq.mode == SampleMode::Bias;
  if (implicit) {
    for (int c = 0; c < 4; ++c) {
      gx.c[c] = DerivX(coord.c[c]);
      gy.c[c] = DerivY(coord.c[c]);
    }
  }
  const uint8_t* swz = op.src[1].swz;
  const bool level = rq.mode == SampleMode::Level;
  const bool lod = rq.mode == SampleMode::Bias || level;
  for (int q = 0; q < kLanes; q += 4) {
    float out[4][4];
    if (!((exec >> q) & 0xF)) continue;
    // The four lanes of a quad are one half of each register.
    const int h = q >> 2;
    for (int c = 0; c < 4; ++c) {
      std::memcpy(rq.coord[c], &coord.c[c].v[h], sizeof(F4));
      const F4 zero{};
      std::memcpy(rq.ddx[c], level ? &zero : &gx.c[c].v[h], sizeof(F4));
      std::memcpy(rq.ddy[c], level ? &zero : &gy.c[c].v[h], sizeof(F4));
    }
    const F4 noLod{};
    std::memcpy(rq.lod, lod ? &coord.c[3].v[h] : &noLod, sizeof(F4));
    if (x.sampler) {
      x.sampler->Sample(rq, out);
    } else {
      for (int p = 0; p < 4; ++p) {
        out[0][p] = out[1][p] = out[2][p] = 0.0f;
        out[3][p] = 1.0f;
      }
    }
    for (int c = 0; c < 4; ++c) std::memcpy(&res.c[c].v[h], out[swz[c]], sizeof(F4));
  }
}

void Sample(Run& x, const DecodedOp& op, R4& res, uint32_t exec, int aL) {
  R4 coord;
  Fetch(x, op.src[0], coord, aL);
  R4 gx, gy;
  if (op.op == XOp::TexLdD) {
    Fetch(x, op.src[2], gx, aL);
    Fetch(x, op.src[3], gy, aL);
  }
  SampleFetched(x, op, coord, gx, gy, res, exec);
}

// The operations that run one lane at a time through library functions (the compiled code
// calls this too, so that both give the same values). `b` is read by pow only.
void PerLane(const DecodedOp& op, const R4& a, const R4& b, R4& res) {
  switch (op.op) {
    case XOp::Exp:
    case XOp::Log: {
      F8 f = a.c[3], r;
      if (op.op == XOp::Exp) {
        for (int l = 0; l < kLanes; ++l) r[l] = std::exp2(f[l]);
      } else {
        for (int l = 0; l < kLanes; ++l) r[l] = std::log2(std::fabs(f[l]));
      }
      for (int k = 0; k < 4; ++k) res.c[k] = r;
      break;
    }
    case XOp::ExpP11:
      for (int l = 0; l < kLanes; ++l) {
        float w = a.c[3][l], fl = std::floor(w);
        res.c[0][l] = std::exp2(fl);
        res.c[1][l] = w - fl;
        res.c[2][l] = std::exp2(w);
        res.c[3][l] = 1.0f;
      }
      break;
    case XOp::LogP11:
      for (int l = 0; l < kLanes; ++l) {
        float v = std::fabs(a.c[3][l]);
        if (v == 0.0f) {
          res.c[0][l] = res.c[1][l] = res.c[2][l] = -kInf;
        } else if (std::isinf(v)) {
          res.c[0][l] = kInf;
          res.c[1][l] = 1.0f;
          res.c[2][l] = kInf;
        } else {
          int e;
          float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
          res.c[0][l] = float(e - 1);
          res.c[1][l] = m * 2.0f;
          res.c[2][l] = std::log2(v);
        }
        res.c[3][l] = 1.0f;
      }
      break;
    case XOp::Lit:
      for (int l = 0; l < kLanes; ++l) {
        float nl = a.c[0][l], nh = a.c[1][l], power = a.c[3][l];
        const float kMaxPower = 127.9961f;
        if (power < -kMaxPower) power = -kMaxPower;
        if (power > kMaxPower) power = kMaxPower;
        res.c[0][l] = 1.0f;
        res.c[1][l] = 0.0f;
        res.c[2][l] = 0.0f;
        res.c[3][l] = 1.0f;
        if (nl > 0.0f) {
          res.c[1][l] = nl;
          if (nh > 0.0f) res.c[2][l] = std::pow(nh, power);
        }
      }
      break;
    case XOp::Pow:
      for (int l = 0; l < kLanes; ++l) res.c[0][l] = std::pow(std::fabs(a.c[3][l]), b.c[3][l]);
      res.c[1] = res.c[2] = res.c[3] = res.c[0];
      break;
    case XOp::SinCos:
      for (int l = 0; l < kLanes; ++l) {
        float v = a.c[3][l];
        res.c[0][l] = std::cos(v);
        res.c[1][l] = std::sin(v);
      }
      res.c[2] = res.c[3] = F8{};
      break;
    default:
      break;
  }
}

// Runs the program over the lanes in the state's registers.
void Execute(Run& x, Frame* frames, uint32_t lanes, uint32_t budget) {
  const DecodedOp* ops = x.d->ops.data();
  const int nops = int(x.d->ops.size());
  uint32_t exec = lanes;
  int aL = 0;
  int sp = 0;         // frames in use
  int curLoop = -1;   // innermost loop frame
  int pc = 0;
  R4 a, b, c, res;
  const R4 *sa = &a, *sb = &b, *sc = &c;
  while (pc < nops) {
    const DecodedOp& op = ops[pc];
    if (--budget == 0) return;
    if (exec == 0 && op.op < XOp::IfB) {
      ++pc;
      continue;
    }
    switch (op.op) {
      case XOp::Nop:
        break;
      case XOp::Mov:
        Fetch(x, op.src[0], res, aL);
        Write(x, op, res, exec, aL);
        break;
      case XOp::MovA11:
      case XOp::MovA:
        Fetch(x, op.src[0], res, aL);
        for (int k = 0; k < 4; ++k) res.c[k] = ToAddress(res.c[k], op.op == XOp::MovA);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Add:
      case XOp::Sub:
      case XOp::Mul:
      case XOp::Min:
      case XOp::Max:
      case XOp::Slt:
      case XOp::Sge:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        for (int k = 0; k < 4; ++k) {
          F8 p = sa->c[k], q = sb->c[k];
          switch (op.op) {
            case XOp::Add: res.c[k] = p + q; break;
            case XOp::Sub: res.c[k] = p - q; break;
            case XOp::Mul: {
              F8 r = p * q;
              res.c[k] = AnyNaN(r) ? ZMul(p, q) : r;
              break;
            }
            case XOp::Min: res.c[k] = Select(p < q, p, q); break;
            case XOp::Max: res.c[k] = Select(p >= q, p, q); break;
            case XOp::Slt: res.c[k] = Bool01(p < q); break;
            default: res.c[k] = Bool01(p >= q); break;
          }
        }
        Write(x, op, res, exec, aL);
        break;
      case XOp::Mad:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        sc = &Get(x, op.src[2], c, aL);
        for (int k = 0; k < 4; ++k) {
          F8 r = sa->c[k] * sb->c[k] + sc->c[k];
          res.c[k] = AnyNaN(r) ? ZMul(sa->c[k], sb->c[k]) + sc->c[k] : r;
        }
        Write(x, op, res, exec, aL);
        break;
      case XOp::Lrp:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        sc = &Get(x, op.src[2], c, aL);
        for (int k = 0; k < 4; ++k) res.c[k] = ZMul(sa->c[k], sb->c[k] - sc->c[k]) + sc->c[k];
        Write(x, op, res, exec, aL);
        break;
      case XOp::Rcp:
      case XOp::Rsq: {
        sa = &Get(x, op.src[0], a, aL);
        F8 r = op.op == XOp::Rcp ? Rcp(sa->c[3]) : Rsq(sa->c[3]);
        for (int k = 0; k < 4; ++k) res.c[k] = r;
        Write(x, op, res, exec, aL);
        break;
      }
      case XOp::Exp:
      case XOp::Log:
      case XOp::ExpP11:
      case XOp::LogP11:
      case XOp::Lit:
      case XOp::SinCos:
        sa = &Get(x, op.src[0], a, aL);
        PerLane(op, *sa, *sa, res);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Pow:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        PerLane(op, *sa, *sb, res);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Dp3:
      case XOp::Dp4: {
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        F8 r = op.op == XOp::Dp3 ? Dp3(*sa, *sb) : Dp4(*sa, *sb);
        for (int k = 0; k < 4; ++k) res.c[k] = r;
        Write(x, op, res, exec, aL);
        break;
      }
      case XOp::Dst:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        res.c[0] = Splat(1.0f);
        res.c[1] = ZMul(sa->c[1], sb->c[1]);
        res.c[2] = sa->c[2];
        res.c[3] = sb->c[3];
        Write(x, op, res, exec, aL);
        break;
      case XOp::Frc:
        sa = &Get(x, op.src[0], a, aL);
        for (int k = 0; k < 4; ++k)
          res.c[k] = sa->c[k] - Floor(sa->c[k]);
        Write(x, op, res, exec, aL);
        break;
      case XOp::M4x4:
      case XOp::M4x3:
      case XOp::M3x4:
      case XOp::M3x3:
      case XOp::M3x2: {
        int rows = (op.op == XOp::M4x4 || op.op == XOp::M3x4) ? 4 : (op.op == XOp::M3x2) ? 2 : 3;
        bool four = op.op == XOp::M4x4 || op.op == XOp::M4x3;
        sa = &Get(x, op.src[0], a, aL);
        for (int k = 0; k < rows; ++k) {
          Fetch(x, op.src[1], b, aL, k);
          sb = &b;
          res.c[k] = four ? Dp4(*sa, *sb) : Dp3(*sa, *sb);
        }
        for (int k = rows; k < 4; ++k) res.c[k] = F8{};
        Write(x, op, res, exec, aL);
        break;
      }
      case XOp::Crs:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        res.c[0] = ZMul(sa->c[1], sb->c[2]) - ZMul(sa->c[2], sb->c[1]);
        res.c[1] = ZMul(sa->c[2], sb->c[0]) - ZMul(sa->c[0], sb->c[2]);
        res.c[2] = ZMul(sa->c[0], sb->c[1]) - ZMul(sa->c[1], sb->c[0]);
        res.c[3] = F8{};
        Write(x, op, res, exec, aL);
        break;
      case XOp::Sgn:
        sa = &Get(x, op.src[0], a, aL);
        for (int k = 0; k < 4; ++k)
          res.c[k] = Select(sa->c[k] > 0.0f, Splat(1.0f), Select(sa->c[k] < 0.0f, Splat(-1.0f), F8{}));
        Write(x, op, res, exec, aL);
        break;
      case XOp::Abs:
        sa = &Get(x, op.src[0], a, aL);
        for (int k = 0; k < 4; ++k) res.c[k] = Abs(sa->c[k]);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Nrm: {
        sa = &Get(x, op.src[0], a, aL);
        F8 r = Rsq(Dp3(*sa, *sa));
        for (int k = 0; k < 4; ++k) res.c[k] = ZMul(sa->c[k], r);
        Write(x, op, res, exec, aL);
        break;
      }
      case XOp::Cmp:
      case XOp::Cnd:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        sc = &Get(x, op.src[2], c, aL);
        for (int k = 0; k < 4; ++k)
          res.c[k] = Select(op.op == XOp::Cmp ? (sa->c[k] >= 0.0f) : (sa->c[k] > 0.5f), sb->c[k], sc->c[k]);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Dp2Add: {
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        sc = &Get(x, op.src[2], c, aL);
        F8 r = ZMul(sa->c[0], sb->c[0]) + ZMul(sa->c[1], sb->c[1]) + sc->c[3];
        for (int k = 0; k < 4; ++k) res.c[k] = r;
        Write(x, op, res, exec, aL);
        break;
      }
      case XOp::Dsx:
      case XOp::Dsy:
        sa = &Get(x, op.src[0], a, aL);
        for (int k = 0; k < 4; ++k) res.c[k] = op.op == XOp::Dsx ? DerivX(sa->c[k]) : DerivY(sa->c[k]);
        Write(x, op, res, exec, aL);
        break;
      case XOp::Setp:
        sa = &Get(x, op.src[0], a, aL);
        sb = &Get(x, op.src[1], b, aL);
        for (int k = 0; k < 4; ++k) res.c[k] = Bool01(LaneMask(Compare(op.cmp, sa->c[k], sb->c[k])));
        Write(x, op, res, exec, aL);
        break;
      case XOp::TexKill: {
        const R4& r = x.r[op.src[0].index];
        uint32_t pred[4];
        PredicateLanes(x, op, exec, pred);
        for (int k = 0; k < 4; ++k)
          if (op.mask & (1u << k)) x.killed |= MaskBits(r.c[k] < 0.0f) & pred[k];
        break;
      }
      case XOp::TexLd:
      case XOp::TexLdP:
      case XOp::TexLdB:
      case XOp::TexLdL:
      case XOp::TexLdD:
        Sample(x, op, res, exec, aL);
        Write(x, op, res, exec, aL);
        break;

      // ---- Flow control ----
      case XOp::IfB: {
        bool cond = BoolConst(x, op.aux) != ((op.flags & kFlowNot) != 0);
        pc = cond ? pc + 1 : op.target;
        continue;
      }
      case XOp::ElseU:
        pc = op.target;
        continue;
      case XOp::EndIfU:
        break;
      case XOp::IfP:
      case XOp::IfC: {
        if (sp >= kMaxFrames) return;
        uint32_t cond = op.op == XOp::IfC ? Compare(op.cmp, Get(x, op.src[0], a, aL).c[0], Get(x, op.src[1], b, aL).c[0])
                                          : PredicateCondition(x, op);
        Frame& f = frames[sp++];
        f.kind = XOp::IfC;
        f.saved = exec;
        f.elseMask = exec & ~cond;
        exec &= cond;
        if (exec == 0) {
          pc = op.target;
          continue;
        }
        break;
      }
      case XOp::ElseD: {
        if (sp == 0) return;  // blocks are matched by validation; never trust a count blindly
        uint32_t broken = curLoop >= 0 ? frames[curLoop].breakMask : 0;
        exec = frames[sp - 1].elseMask & ~broken;
        if (exec == 0) {
          pc = op.target;
          continue;
        }
        break;
      }
      case XOp::EndIfD: {
        if (sp == 0) return;
        uint32_t broken = curLoop >= 0 ? frames[curLoop].breakMask : 0;
        exec = frames[--sp].saved & ~broken;
        break;
      }
      case XOp::Rep:
      case XOp::Loop: {
        const int32_t* iv = IntConst(x, op.aux);
        int count = Clamp(iv[0], 0, 255);
        if (count == 0 || exec == 0 || sp >= kMaxFrames) {
          pc = op.target + 1;
          continue;
        }
        Frame& f = frames[sp];
        f.kind = op.op;
        f.saved = exec;
        f.breakMask = 0;
        f.count = count;
        f.prevAL = aL;
        f.prevLoop = curLoop;
        f.step = 0;
        if (op.op == XOp::Loop) {
          aL = Clamp(iv[1], -1024, 1024);
          f.step = Clamp(iv[2], -128, 127);
        }
        curLoop = sp++;
        break;
      }
      case XOp::EndRep:
      case XOp::EndLoop: {
        if (sp == 0) return;
        Frame& f = frames[sp - 1];
        exec = f.saved & ~f.breakMask;
        if (--f.count > 0 && exec != 0) {
          aL += f.step;
          pc = op.target + 1;
          continue;
        }
        exec = f.saved;
        aL = f.prevAL;
        curLoop = f.prevLoop;
        --sp;
        break;
      }
      case XOp::Break:
        if (curLoop >= 0) frames[curLoop].breakMask |= exec;
        exec = 0;
        break;
      case XOp::BreakC:
      case XOp::BreakP: {
        uint32_t cond = op.op == XOp::BreakC ? Compare(op.cmp, Get(x, op.src[0], a, aL).c[0], Get(x, op.src[1], b, aL).c[0])
                                             : PredicateCondition(x, op);
        cond &= exec;
        if (curLoop >= 0) frames[curLoop].breakMask |= cond;
        exec &= ~cond;
        break;
      }
      case XOp::Call:
      case XOp::CallNzB:
      case XOp::CallNzP: {
        uint32_t enter = exec;
        if (op.op == XOp::CallNzB) {
          if (BoolConst(x, op.aux) == ((op.flags & kFlowNot) != 0)) enter = 0;
        } else if (op.op == XOp::CallNzP) {
          enter &= PredicateCondition(x, op);
        }
        if (enter == 0 || sp >= kMaxFrames) break;
        Frame& f = frames[sp++];
        f.kind = XOp::Call;
        f.saved = exec;
        f.pc = pc + 1;
        exec = enter;
        pc = op.target;
        continue;
      }
      case XOp::Ret: {
        if (sp == 0) return;
        Frame& f = frames[--sp];
        exec = f.saved;
        pc = f.pc;
        continue;
      }
      case XOp::End:
        return;
    }
    ++pc;
  }
}

// The element lane l reads: its own, or past `count` that of lane l % period (vertices repeat
// the group's first element, period 1; pixels the group's first quad, period 4, so that
// derivatives stay those of a real quad).
inline size_t LaneElement(size_t first, int l, int count, int period) { return first + size_t(l < count ? l : l % period); }

// v clamped to [0, 1], NaN to 0.
inline F4 Saturate(F4 v) { return SelectHalf(v > 0.0f, SelectHalf(v < 1.0f, v, F4{} + 1.0f), F4{}); }

// Element LaneElement(l) of the stream into lane l.
inline void LoadStream(R4& reg, const InStream& s, size_t first, int count, int period) {
  if (!s.data) {
    reg.c[0] = reg.c[1] = reg.c[2] = F8{};
    reg.c[3] = Splat(1.0f);
    return;
  }
  const char* base = reinterpret_cast<const char*>(s.data);
  for (int half = 0; half < 2; ++half) {
    F4 cols[4];
    if (s.layout == StreamLayout::Quads && period == 4) {
      // Lanes past `count` repeat the group's first quad, as LaneElement has them.
      const size_t quad = (half * 4 < count ? first + size_t(half) * 4 : first) / 4;
      const float* q = reinterpret_cast<const float*>(base + quad * s.stride);
      for (int c = 0; c < 4; ++c) cols[c] = Load4(q + c * 4);
    } else {
      F4 rows[4];
      for (int k = 0; k < 4; ++k) {
        int l = half * 4 + k;
        rows[k] = Load4(reinterpret_cast<const float*>(base + LaneElement(first, l, count, period) * s.stride));
      }
      Transpose(rows[0], rows[1], rows[2], rows[3], cols);
    }
    for (int c = 0; c < 4; ++c) reg.c[c].v[half] = s.saturate ? Saturate(cols[c]) : cols[c];
  }
}

// Streams larger than the caches come in faster when asked for eight groups ahead (the lit
// pixel benchmark's two 5 MB input streams by about a fifth). A prefetch never faults, so
// reaching past the end of a stream is harmless.
inline void PrefetchAhead(const void* data, size_t stride, StreamLayout layout, size_t first, bool write) {
  constexpr size_t kAhead = 64;  // elements: eight groups
  if (!data || layout != StreamLayout::Elements) return;  // quads are the device's, in cache
  const char* p = reinterpret_cast<const char*>(data) + (first + kAhead) * stride;
  if (write) {
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + 64, 1);
  } else {
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
}

// Fewer than four floats an element (vPos: x, y; vFace: x); the rest are 0.
inline void LoadNarrowStream(R4& reg, const InStream& s, size_t first, int count, int period, int comps) {
  for (int l = 0; l < kLanes; ++l) {
    const float* p = s.data ? reinterpret_cast<const float*>(reinterpret_cast<const char*>(s.data) +
                                                             LaneElement(first, l, count, period) * s.stride)
                            : nullptr;
    for (int c = 0; c < 4; ++c) reg.c[c][l] = (p && c < comps) ? p[c] : 0.0f;
  }
}

inline void StoreStream(const R4& reg, const OutStream& s, size_t first, int count, bool pixels) {
  if (!s.data) return;
  char* base = reinterpret_cast<char*>(s.data);
  if (s.layout == StreamLayout::Quads && pixels) {
    for (int half = 0; half < 2 && half * 4 < count; ++half) {
      float* q = reinterpret_cast<float*>(base + (first / 4 + size_t(half)) * s.stride);
      for (int c = 0; c < 4; ++c) std::memcpy(q + c * 4, &reg.c[c].v[half], sizeof(F4));
    }
    return;
  }
  for (int half = 0; half < 2 && half * 4 < count; ++half) {
    F4 rows[4];
    Transpose(reg.c[0].v[half], reg.c[1].v[half], reg.c[2].v[half], reg.c[3].v[half], rows);
    for (int k = 0; k < 4; ++k) {
      int l = half * 4 + k;
      if (l >= count) break;
      std::memcpy(base + (first + size_t(l)) * s.stride, &rows[k], sizeof(F4));
    }
  }
}

// The float constants a run reads. Non-relative reads of defs were resolved when the program
// was decoded, so the device's block serves as it is unless relative reads may land on a def;
// then the defs are written over a copy.
inline const float (*RunConstants(const DecodedProgram& d, const ConstantBlock& k, float (*out)[4]))[4] {
  if (!d.relativeConstants || d.imm.empty()) return k.f;
  std::memcpy(out, k.f, sizeof(float) * 4 * size_t(d.floatCount));
  for (int i = 0; i < d.floatCount; ++i)
    if (d.floatDef[i] >= 0) std::memcpy(out[i], &d.imm[size_t(d.floatDef[i]) * 4], sizeof(float) * 4);
  return out;
}

// Input registers a program reads only through aL are never loaded; they read 0 rather than
// what an earlier program left there. Loaded inputs are overwritten for every group, and
// inputs are read-only, so once a run is enough.
inline void ClearInputs(const DecodedProgram& d, R4* regs) {
  if (!d.relativeInputs) return;
  for (int i = kLaneInput; i < kLaneOutput; ++i) Clear(regs[i]);
}

// What every group of lanes starts from: temporaries, the predicate and the address register
// at 0, the first `outputs` output registers at (0, 0, 0, `w`).
inline void ClearGroup(const DecodedProgram& d, R4* regs, int outputs, float w) {
  for (int r = 0; r < d.tempCount; ++r) Clear(regs[kLaneTemp + r]);
  for (int s = 0; s < outputs; ++s) {
    R4& o = regs[kLaneOutput + s];
    o.c[0] = o.c[1] = o.c[2] = F8{};
    o.c[3] = Splat(w);
  }
  Clear(regs[kLaneAddr]);
  Clear(regs[kLanePred]);
}

// What compiled code calls back for: texture lookups and the per-lane library operations,
// run by the interpreter's own code.
// The lookups of a group's quads as SampleFetched makes them (the generated code has filled
// the requests the same way).
void JitSamplePair(void* run, const SampleRequest* rq, float* out) {
  Run& x = *static_cast<Run*>(run);
  float(*o)[4] = reinterpret_cast<float(*)[4]>(out);
  if (x.sampler) {
    x.sampler->SamplePair(rq[0], rq[1], o, o + 4);
    return;
  }
  for (int p = 0; p < 8; ++p) {
    o[p / 4 * 4 + 0][p % 4] = o[p / 4 * 4 + 1][p % 4] = o[p / 4 * 4 + 2][p % 4] = 0.0f;
    o[p / 4 * 4 + 3][p % 4] = 1.0f;
  }
}
void JitPerLane(void*, const DecodedOp* op, const float* a, const float* b, const float*, float* res, uint32_t) {
  R4 ra, rb, out;
  std::memcpy(&ra, a, sizeof ra);
  if (b) std::memcpy(&rb, b, sizeof rb);
  PerLane(*op, ra, b ? rb : ra, out);
  std::memcpy(res, &out, sizeof out);
}

bool JitDebug() {
  static const bool on = [] {
    const char* v = std::getenv("KYLIB_SHADER_JIT_DEBUG");
    return v && v[0] == '1';
  }();
  return on;
}

}  // namespace

struct JitCache {
  static const CompiledShader* Get(const Program& p, std::string* why) {
    std::call_once(p.compileOnce_, [&p] {
      std::string note;
      p.compiled_ = CompileShader(p, JitHelpers{JitSamplePair, JitPerLane}, &note);
      if (p.compiled_) {
        ++JitCounters().compiled;
      } else {
        ++JitCounters().interpreted;
        p.compileNote_ = note;
        if (JitDebug()) std::fprintf(stderr, "shader: %s program interpreted: %s\n", ProfileName(p.Decoded().profile), note.c_str());
      }
    });
    if (why) *why = p.compileNote_;
    return p.compiled_.get();
  }
};

const CompiledShader* CompiledCode(const Program& program, std::string* why) { return JitCache::Get(program, why); }

namespace {

// The compiled code to run a program with under `budget`, or null for the interpreter.
const CompiledShader* CodeToRun(const Program& program, uint32_t budget) {
  if (!ShaderJitEnabled()) return nullptr;
  const CompiledShader* code = CompiledCode(program);
  return code && code->WorstCaseOps() < budget ? code : nullptr;
}

}  // namespace

ShaderExecutor::ShaderExecutor() : state_(new State) { std::memset(state_.get(), 0, sizeof(State)); }
ShaderExecutor::~ShaderExecutor() = default;

void ShaderExecutor::RunVertices(const Program& program, const ConstantBlock& constants, const VertexRun& v) {
  const DecodedProgram& d = program.Decoded();
  if (d.pixel) return;
  R4* regs = state_->regs;
  Run x{&d, RunConstants(d, constants, state_->constants), &constants, regs, v.sampler, 0};
  const auto& inputs = program.VertexInputs();
  const auto& outputs = program.VertexOutputs();
  const CompiledShader* code = CodeToRun(program, budget_);
  ClearInputs(d, regs);
  for (size_t first = 0; first < v.count; first += kLanes) {
    int count = int(v.count - first < size_t(kLanes) ? v.count - first : size_t(kLanes));
    // Compiled code runs full groups and starts from the reset values itself; a partial group
    // (whose idle lanes still take part in the interpreter's whole-group decisions) is
    // interpreted.
    const bool compiled = code && count == kLanes;
    if (!compiled) ClearGroup(d, regs, kOutSlotCount, 1.0f);
    for (size_t i = 0; i < inputs.size(); ++i)
      LoadStream(regs[kLaneInput + inputs[i].reg], v.inputs ? v.inputs[i] : InStream{}, first, count, 1);
    if (compiled) {
      JitFrame frame{reinterpret_cast<float*>(regs), x.f, &constants.i[0][0], constants.b, &x, (1u << count) - 1, 0,
                     nullptr, nullptr, 0};
      code->Run(&frame);
    } else {
      Execute(x, state_->frames, (1u << count) - 1, budget_);
    }
    if (v.outputs)
      for (size_t i = 0; i < outputs.size(); ++i) StoreStream(regs[kLaneOutput + outputs[i].reg], v.outputs[i], first, count, false);
  }
}

void ShaderExecutor::RunPixels(const Program& program, const ConstantBlock& constants, const PixelRun& p) {
  const DecodedProgram& d = program.Decoded();
  if (!d.pixel) return;
  R4* regs = state_->regs;
  const auto& inputs = program.PixelInputs();
  const float (*merged)[4] = RunConstants(d, constants, state_->constants);
  const size_t pixels = p.quads * 4;
  const CompiledShader* code = CodeToRun(program, budget_);
  ClearInputs(d, regs);
  // The streams as compiled code reads and writes them itself: inputs by register (a later
  // declaration of a register wins, as the loads below run in order), unfed ones at one
  // (0, 0, 0, 1) element.
  static const float kUnfed[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  JitStream jitIn[kLaneOutput - kLaneInput], jitOut[4];
  if (code) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const InStream s = p.inputs ? p.inputs[i] : InStream{};
      JitStream& j = jitIn[inputs[i].reg];
      j.data = const_cast<char*>(reinterpret_cast<const char*>(s.data ? s.data : kUnfed));
      j.stride = s.data ? s.stride : 0;
      j.quads = s.data && s.layout == StreamLayout::Quads;
      j.saturate = s.saturate;
    }
    for (int n = 0; n < 4; ++n)
      jitOut[n] = JitStream{reinterpret_cast<char*>(p.color[n].data), p.color[n].stride,
                            p.color[n].layout == StreamLayout::Quads, 0};
  }
  for (size_t first = 0; first < pixels; first += kLanes) {
    int count = int(pixels - first < size_t(kLanes) ? pixels - first : size_t(kLanes));
    Run x{&d, merged, &constants, regs, p.sampler, 0};
    const bool compiled = code && count == kLanes;  // as for vertices
    if (!compiled) ClearGroup(d, regs, kPixelDepthSlot + 1, 0.0f);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (p.inputs) PrefetchAhead(p.inputs[i].data, p.inputs[i].stride, p.inputs[i].layout, first, false);
      if (!compiled) LoadStream(regs[kLaneInput + inputs[i].reg], p.inputs ? p.inputs[i] : InStream{}, first, count, 4);
    }
    PrefetchAhead(p.color[0].data, p.color[0].stride, p.color[0].layout, first, true);
    if (program.UsesPosition()) {
      LoadNarrowStream(regs[kLanePos], p.position, first, count, 4, 2);
    }
    if (program.UsesFace()) {
      LoadNarrowStream(regs[kLaneFace], p.face, first, count, 4, 1);
      for (int c = 1; c < 4; ++c) regs[kLaneFace].c[c] = regs[kLaneFace].c[0];
    }
    if (compiled) {
      JitFrame frame{reinterpret_cast<float*>(regs), merged, &constants.i[0][0], constants.b, &x, (1u << count) - 1, 0,
                     jitIn, jitOut, first};
      code->Run(&frame);
      x.killed = frame.killed;
    } else {
      Execute(x, state_->frames, (1u << count) - 1, budget_);
      for (int n = 0; n < 4; ++n) StoreStream(regs[kLaneOutput + n], p.color[n], first, count, true);
    }
    if (p.depth && program.WritesDepth())
      for (int l = 0; l < count; ++l) p.depth[first + size_t(l)] = regs[kLaneOutput + kPixelDepthSlot].c[0][l];
    if (p.killed)
      for (int q = 0; q < count; q += 4) p.killed[(first + size_t(q)) / 4] = uint8_t((x.killed >> q) & 0xF);
  }
}

}  // namespace kyshader
