// kyshader: assemble Direct3D 9 shader assembly into byte code, disassemble byte code, or
// check byte code the way the device does.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace {

// Runs one of three commands on a single input file, turning shader text into byte code, byte code
// into text, or validating byte code. main parses the arguments, reads the whole input into memory
// and only then looks at the command name, so an unreadable input exits with 1 even when the
// command is also wrong. The shader work is done by the kyshader library calls, which hand back an
// error string that main prints to stderr with the input path in front.
const char kHelp[] =
    "usage:\n"
    "  kyshader asm IN.vsa -o OUT.vso    assemble shader assembly into byte code\n"
    "  kyshader disasm IN.vso [-o OUT]   write byte code as assembly (to standard output)\n"
    "  kyshader check IN.vso             validate byte code as the device does\n"
    "  kyshader --help                   show this text\n"
    "\n"
    "The assembly is Direct3D 9 shader assembly: a version line (vs_1_1, vs_2_0, vs_2_x,\n"
    "vs_3_0, ps_2_0, ps_2_x, ps_3_0), then one instruction per line, e.g.\n"
    "  dcl_position v0 / dcl_2d s0 / def c42, 3, 0, 0, 0 / m4x4 oPos, v0, c2\n"
    "  texld r0, t0, s0 / mov oC0, r0 / mad_sat r0.xyz, r1, -r2_abs.x, c[a0.x + 94]\n"
    "Comments start with // or ; (or sit between /* and */). A def value may be given as a\n"
    "bit pattern in hexadecimal (0x7F800000 is +infinity).\n"
    "Errors are written as FILE:LINE: message; the exit status is 0 on success, 1 on an\n"
    "error in the input, 2 on a usage error.\n";

bool ReadFile(const char* path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Succeeds only if the full count was written and the close worked. fclose comes first in its
// expression so that the file is closed even after a short write, and its result counts because
// buffered data may only reach the disk then.
bool WriteFile(const char* path, const void* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

int Usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

// Whole 32-bit tokens only, in the host's byte order: 10 bytes give 2 tokens and the last 2 bytes
// are dropped. The copy avoids reading the string through a misaligned pointer.
std::vector<uint32_t> TokensOf(const std::string& bytes) {
  std::vector<uint32_t> t(bytes.size() / 4);
  if (!t.empty()) std::memcpy(t.data(), bytes.data(), t.size() * 4);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the argument count, since help needs no input file.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc < 3) return Usage();
  std::string command = argv[1];
  const char* in = argv[2];
  const char* out = nullptr;
  for (int k = 3; k < argc; ++k) {
    // A trailing -o with no path falls through to the error branch. If -o is repeated, the last
    // path wins.
    if (std::strcmp(argv[k], "-o") == 0 && k + 1 < argc) {
      out = argv[++k];
    } else {
      std::fprintf(stderr, "kyshader: unexpected argument \"%s\"\n", argv[k]);
      return Usage();
    }
  }
  std::string data;
  if (!ReadFile(in, &data)) {
    std::fprintf(stderr, "kyshader: cannot read %s\n", in);
    return 1;
  }
  if (command == "asm") {
    if (!out) return Usage();
    std::vector<uint32_t> tokens;
    std::string error;
    if (!kyshader::AssembleShader(data, &tokens, &error)) {
      // "line N: text" becomes "FILE:N: text".
      if (error.rfind("line ", 0) == 0) {
        size_t colon = error.find(':');
        std::fprintf(stderr, "%s:%s:%s\n", in, error.substr(5, colon - 5).c_str(), error.substr(colon + 1).c_str());
      } else {
        std::fprintf(stderr, "%s: %s\n", in, error.c_str());
      }
      return 1;
    }
    if (!WriteFile(out, tokens.data(), tokens.size() * 4)) {
      std::fprintf(stderr, "kyshader: cannot write %s\n", out);
      // Leaves no truncated byte code behind for a later build step to pick up.
      std::remove(out);
      return 1;
    }
    return 0;
  }
  if (command == "disasm") {
    std::vector<uint32_t> tokens = TokensOf(data);
    std::string text, error;
    if (!kyshader::DisassembleShader(tokens.data(), tokens.size(), &text, &error)) {
      std::fprintf(stderr, "%s: %s\n", in, error.c_str());
      return 1;
    }
    if (out) {
      if (!WriteFile(out, text.data(), text.size())) {
        std::fprintf(stderr, "kyshader: cannot write %s\n", out);
        return 1;
      }
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return 0;
  }
  if (command == "check") {
    std::string reason;
    // Gets the raw bytes and byte count rather than TokensOf's result, so a size that is not a
    // multiple of four reaches Create unrounded.
    auto program = kyshader::Program::Create(data.data(), data.size(), &reason);
    if (!program) {
      std::fprintf(stderr, "%s: %s\n", in, reason.c_str());
      return 1;
    }
    std::printf("%s: valid, %zu tokens\n", in, program->Tokens().size());
    return 0;
  }
  std::fprintf(stderr, "kyshader: unknown command \"%s\"\n", command.c_str());
  return Usage();
}
