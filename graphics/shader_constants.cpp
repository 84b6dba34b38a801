// The shader constant store with its four priority areas.
#include "graphics/shader_constants.h"

#include <cstring>
#include <vector>

#include "graphics/device_setup.h"

namespace {

// Keeps shader constants in four priority areas and passes the device, for each register, the
// value of the area that owns it. A write first lands in its area's own copy; if that area is
// active it claims registers not held by a higher active one, and the result goes to the mirror
// and the device. Changing the active areas rebuilds ownership from the recorded ranges and sends
// just the registers with a new owner. InitShaderConstantStore must run first, because until an
// area is active, writes are stored but not sent.
constexpr int kCounts[kConstTypeCount] = {256, 16, 16, 224, 16, 16};
constexpr int kBytes[kConstTypeCount] = {16, 16, 4, 16, 16, 4};
constexpr int kMaxRanges = 256;

struct Range {
  int start, end;  // half-open
};

// The arrays are sized for the largest type, 256 registers of 16 bytes. Smaller types are packed
// at the front by their own register size, so bool register 3 starts at byte 12.
struct TypeStore {
  uint8_t values[kAreaCount][256 * 16];
  std::vector<Range> ranges[kAreaCount];
  // The area whose value the device has, or -1 when no area claims the register.
  int8_t owner[256];
  // Follows what is sent, even while there is no device. SendRun falls back on it for registers
  // without an owner.
  uint8_t mirror[256 * 16];
};

struct Store {
  TypeStore types[kConstTypeCount];
  // mask and active hold the same fact in two forms and must change together, since an unchanged
  // mask ends SetActiveConstantAreas early.
  int mask = 0;
  int active[kAreaCount] = {};
};
Store* g_store = nullptr;

Store& S() {
  if (!g_store) {
    g_store = new Store();
    // The new store is all zeros, but owner 0 would mean area 0, so "none" has to be written
    // explicitly.
    for (TypeStore& t : g_store->types) std::memset(t.owner, -1, sizeof t.owner);
  }
  return *g_store;
}

// Keeps the list sorted with a gap between neighbours: adding 4..8 to {0..4, 10..12} gives {0..8,
// 10..12}, as touching ends count as one range.
void AddRange(std::vector<Range>& ranges, int start, int end) {
  // Merge with every range it touches or overlaps.
  std::vector<Range> out;
  out.reserve(ranges.size() + 1);
  Range merged{start, end};
  for (const Range& r : ranges) {
    if (r.end < merged.start || r.start > merged.end) out.push_back(r);
    else {
      if (r.start < merged.start) merged.start = r.start;
      if (r.end > merged.end) merged.end = r.end;
    }
  }
  // Leaving before the swap keeps the old list whole. A full list can still take a range that
  // merges with an entry, because out is then shorter.
  if ((int)out.size() >= kMaxRanges) return;  // the list is full: the range is not recorded
  // Keep the list sorted by start.
  size_t at = 0;
  while (at < out.size() && out[at].start < merged.start) ++at;
  out.insert(out.begin() + (long)at, merged);
  ranges.swap(out);
}

void SendToDevice(int type, int first, const void* data, int count) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d || count <= 0) return;
  // count is in registers: four components each for the float and int types, a single BOOL for the
  // bool types.
  switch (type) {
    case kConstVertexFloat: d->SetVertexShaderConstantF(first, static_cast<const float*>(data), count); break;
    case kConstVertexInt: d->SetVertexShaderConstantI(first, static_cast<const int*>(data), count); break;
    case kConstVertexBool: d->SetVertexShaderConstantB(first, static_cast<const BOOL*>(data), count); break;
    case kConstPixelFloat: d->SetPixelShaderConstantF(first, static_cast<const float*>(data), count); break;
    case kConstPixelInt: d->SetPixelShaderConstantI(first, static_cast<const int*>(data), count); break;
    case kConstPixelBool: d->SetPixelShaderConstantB(first, static_cast<const BOOL*>(data), count); break;
  }
}

// Sends registers first .. first + count with each register's owner's value.
void SendRun(int type, int first, int count) {
  TypeStore& t = S().types[type];
  const int bytes = kBytes[type];
  // Collecting the values here lets a run with mixed owners go out in one device call.
  uint8_t buffer[256 * 16];
  for (int i = 0; i < count; ++i) {
    const int r = first + i;
    const int owner = t.owner[r];
    const uint8_t* value = owner >= 0 ? t.values[owner] + (size_t)r * bytes : t.mirror + (size_t)r * bytes;
    std::memcpy(buffer + (size_t)i * bytes, value, bytes);
  }
  std::memcpy(t.mirror + (size_t)first * bytes, buffer, (size_t)count * bytes);
  SendToDevice(type, first, buffer, count);
}

}  // namespace

int ShaderConstantRegisterCount(int type) { return type >= 0 && type < kConstTypeCount ? kCounts[type] : 0; }
int ShaderConstantRegisterBytes(int type) { return type >= 0 && type < kConstTypeCount ? kBytes[type] : 0; }

int InitShaderConstantStore() {
  Store& s = S();
  for (TypeStore& t : s.types) {
    std::memset(t.values, 0, sizeof t.values);
    for (auto& r : t.ranges) r.clear();
    std::memset(t.owner, -1, sizeof t.owner);
    std::memset(t.mirror, 0, sizeof t.mirror);
  }
  s.mask = 1;
  for (int a = 0; a < kAreaCount; ++a) s.active[a] = a == 0;
  return 0;
}

// The end of the range is summed in 64 bits, so a huge count cannot wrap round and pass the check.
// With recordRange 0 the registers are owned only until the next change of mask, which rebuilds
// owners from recorded ranges.
int SetShaderConstants(int type, int area, int first, const void* values, int count, int recordRange) {
  if (type < 0 || type >= kConstTypeCount || area < 0 || area >= kAreaCount || !values) return -1;
  // The range is first .. first + count (exclusive) and must lie inside the register file.
  if (first < 0 || count <= 0 || (int64_t)first + count > kCounts[type]) return -1;
  Store& s = S();
  TypeStore& t = s.types[type];
  const int bytes = kBytes[type];
  // Recorded even for an inactive area, so that its later activation can claim the registers.
  if (recordRange) AddRange(t.ranges[area], first, first + count);
  std::memcpy(t.values[area] + (size_t)first * bytes, values, (size_t)count * bytes);
  if (!s.active[area]) return 0;
  bool higherOwned = false;
  for (int r = first; r < first + count; ++r) {
    const int owner = t.owner[r];
    // A write from area 1 to a register held by active area 3 stays in area 1's copy; the device
    // keeps area 3's value.
    if (owner < 0 || owner <= area || !s.active[owner]) t.owner[r] = (int8_t)area;
    else higherOwned = true;
  }
  if (!higherOwned) {
    std::memcpy(t.mirror + (size_t)first * bytes, values, (size_t)count * bytes);
    SendToDevice(type, first, values, count);
  } else {
    // The caller's values no longer match the owners throughout the run, so each register is read
    // from its owner's area.
    SendRun(type, first, count);
  }
  return 0;
}

int SetActiveConstantAreas(int mask) {
  Store& s = S();
  mask &= 15;
  if (mask == s.mask) return 0;
  s.mask = mask;
  for (int a = 0; a < kAreaCount; ++a) s.active[a] = (mask >> a) & 1;
  for (int type = 0; type < kConstTypeCount; ++type) {
    TypeStore& t = s.types[type];
    int8_t owners[256];
    std::memset(owners, -1, sizeof owners);
    // Areas go in ascending order, so a higher one overwrites a lower one. With mask 5, areas 0
    // and 2 are active and area 2 wins where they overlap.
    for (int a = 0; a < kAreaCount; ++a) {
      if (!s.active[a]) continue;
      for (const Range& r : t.ranges[a])
        for (int i = r.start; i < r.end && i < kCounts[type]; ++i) owners[i] = (int8_t)a;
    }
    int8_t old[256];
    std::memcpy(old, t.owner, sizeof old);
    std::memcpy(t.owner, owners, sizeof owners);
    // Runs of registers that got a new owner.
    int i = 0;
    while (i < kCounts[type]) {
      // An unchanged owner was active all along, so its writes have already been sent. A register
      // that lost its last owner is not sent and keeps its old value on the device.
      if (owners[i] < 0 || owners[i] == old[i]) {
        ++i;
        continue;
      }
      int j = i;
      while (j < kCounts[type] && owners[j] >= 0 && owners[j] != old[j]) ++j;
      SendRun(type, i, j - i);
      i = j;
    }
  }
  return 0;
}

int ActiveConstantAreas() { return S().mask; }

const void* ShaderConstantAreaValue(int type, int area, int index) {
  if (type < 0 || type >= kConstTypeCount || area < 0 || area >= kAreaCount || index < 0 || index >= kCounts[type]) return nullptr;
  return S().types[type].values[area] + (size_t)index * kBytes[type];
}
const void* ShaderConstantDeviceValue(int type, int index) {
  if (type < 0 || type >= kConstTypeCount || index < 0 || index >= kCounts[type]) return nullptr;
  return S().types[type].mirror + (size_t)index * kBytes[type];
}
int ShaderConstantOwner(int type, int index) {
  if (type < 0 || type >= kConstTypeCount || index < 0 || index >= kCounts[type]) return -1;
  return S().types[type].owner[index];
}

// Unowned registers split the runs: with 0..3 and 5 owned but not 4, two calls go out.
int ResendShaderConstants() {
  for (int type = 0; type < kConstTypeCount; ++type) {
    const TypeStore& t = S().types[type];
    int i = 0;
    while (i < kCounts[type]) {
      if (t.owner[i] < 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < kCounts[type] && t.owner[j] >= 0) ++j;
      SendRun(type, i, j - i);
      i = j;
    }
  }
  return 0;
}

int SetLibraryVertexFloat(int index, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  return SetShaderConstants(kConstVertexFloat, kAreaLibrary, index, v, 1, 1);
}
int SetLibraryPixelFloat(int index, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  return SetShaderConstants(kConstPixelFloat, kAreaLibrary, index, v, 1, 1);
}
int SetLibraryVertexBool(int index, int value) {
  const BOOL v = value ? TRUE : FALSE;
  return SetShaderConstants(kConstVertexBool, kAreaLibrary, index, &v, 1, 1);
}
