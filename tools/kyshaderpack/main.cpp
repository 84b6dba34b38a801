// kyshaderpack: builds the library's built-in shader packs from assembled shaders.
//
//   kyshaderpack model OUT.bin RIGID_LIT RIGID_UNLIT SKIN4_LIT SKIN4_UNLIT SKIN8_LIT SKIN8_UNLIT PIXEL
//   kyshaderpack mix OUT.bin PIXEL
//
// The model pack: 23296 groups of six 16-bit little-endian byte counts (98304 vertex slots,
// then 41472 pixel slots), then the code of every non-empty slot back to back in slot order.
// A slot is filled when the library can reach it with the lights it makes (directional ones)
// and without toon materials: vertex code = 24576 L + 8192 skin + 4096 A + 2048 tangent +
// 512 fog + 128 t0 + 32 t1 + 8 t2 + low bits; pixel code = 1728 L + 864 flag + 432 A +
// 216 tangent + 72 u0 + 24 u1 + 8 u2 + low bits. The mix pack: 64 groups of four counts.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out->empty() && out->size() < 65536;
}

bool WritePack(const char* path, const std::vector<const std::vector<uint8_t>*>& slots) {
  std::vector<uint8_t> bytes;
  for (const auto* s : slots) {
    const uint16_t n = s ? (uint16_t)s->size() : 0;
    bytes.push_back((uint8_t)(n & 255));
    bytes.push_back((uint8_t)(n >> 8));
  }
  for (const auto* s : slots)
    if (s) bytes.insert(bytes.end(), s->begin(), s->end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)out;
}

// Directional lights only: each type field 0 or 3, and "any light" matches them.
bool LightsReachable(int t0, int t1, int t2, int any) {
  for (int t : {t0, t1, t2})
    if (t != 0 && t != 3) return false;
  return any == ((t0 | t1 | t2) != 0 ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "mix" && argc == 4) {
    std::vector<uint8_t> pixel;
    if (!ReadFile(argv[3], &pixel)) return std::fprintf(stderr, "kyshaderpack: cannot read %s\n", argv[3]), 1;
    std::vector<const std::vector<uint8_t>*> slots(256, &pixel);
    return WritePack(argv[2], slots) ? 0 : 1;
  }
  if (argc == 10 && std::string(argv[1]) == "model") {
    std::vector<uint8_t> code[7];
    for (int i = 0; i < 7; ++i)
      if (!ReadFile(argv[3 + i], &code[i])) return std::fprintf(stderr, "kyshaderpack: cannot read %s\n", argv[3 + i]), 1;
    std::vector<const std::vector<uint8_t>*> slots(98304 + 41472, nullptr);
    for (int v = 0; v < 98304; ++v) {
      const int lighting = v / 24576, skin = (v / 8192) % 3, any = (v >> 12) & 1;
      const int t0 = (v >> 7) & 3, t1 = (v >> 5) & 3, t2 = (v >> 3) & 3;
      if (lighting > 1 || !LightsReachable(t0, t1, t2, any)) continue;
      slots[v] = &code[skin * 2 + (lighting ? 0 : 1)];
    }
    for (int p = 0; p < 41472; ++p) {
      const int high = p / 1728, rest = p % 1728;
      if (high > 1) continue;  // toon materials: fixed function
      int r = rest % 216;  // 72 u0 + 24 u1 + 8 u2 + low
      const int u0 = r / 72;
      r %= 72;
      const int u1 = r / 24;
      r %= 24;
      const int u2 = r / 8;
      const int any = (rest / 432) & 1;
      (void)u0, (void)u1, (void)u2, (void)any;  // one shader serves every light set-up
      slots[98304 + p] = &code[6];
    }
    return WritePack(argv[2], slots) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: kyshaderpack model OUT.bin RIGID_LIT RIGID_UNLIT SKIN4_LIT SKIN4_UNLIT SKIN8_LIT SKIN8_UNLIT PIXEL\n"
               "       kyshaderpack mix OUT.bin PIXEL\n");
  return 2;
}
