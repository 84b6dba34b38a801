// File access benchmarks, each against its reference in one run:
//   - reading a 100 MB tree of mixed files through the library from a KYA archive (compressed,
//     and stored) against the same tree from plain files;
//   - the archive's block decoder against zlib's inflate on the same data.
// The ratios are printed at the end (above 1: faster than the reference).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "file/archive_layer.h"
#include "file/kya_codec.h"
#include "file/kya_writer.h"
#include "file/stream.h"

namespace {

namespace fs = std::filesystem;

// ---- data -------------------------------------------------------------------------------------

// Game-like contents: text (models, scripts), noise (already compressed images and sounds),
// runs (uncompressed images), and data that repeats itself at random distances.
std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed) {
  // The bytes depend on seed and size alone, since the values come straight from mt19937 with
  // shifts and remainders. Repeated runs therefore measure the same data.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  const char* words[] = {"Frame ", "FrameTransformMatrix ", "{\r\n", "}\r\n", "0.000000,", "1.000000;",
                         "-0.707107,", "Mesh ", "MeshNormals ", "Material ", "TextureFilename ", "\"chara.png\";"};
  // One kind holds for the whole buffer. The tree passes the file number as seed, so file 6 gets 6
  // % 4 = 2, the runs of one pixel.
  int kind = static_cast<int>(seed % 4);
  size_t i = 0;
  while (i < size) {
    switch (kind) {
      case 0: {
        uint32_t v = rng();
        for (int k = 0; k < 4 && i < size; ++k) out[i++] = static_cast<uint8_t>(v >> (8 * k));
        break;
      }
      case 1: {
        const char* w = words[rng() % 12];
        while (*w && i < size) out[i++] = static_cast<uint8_t>(*w++);
        break;
      }
      case 2: {
        uint8_t b = static_cast<uint8_t>(rng()), g = static_cast<uint8_t>(rng()), r = static_cast<uint8_t>(rng());
        size_t run = 1 + rng() % 64;
        // Only whole 4-byte pixels are written, so a run stops early when fewer than 4 bytes
        // remain.
        while (run-- && i + 4 <= size) {
          out[i++] = b;
          out[i++] = g;
          out[i++] = r;
          out[i++] = 255;
        }
        // A tail shorter than a pixel stays zero from the vector's construction. With size 4098, i
        // stops at 4096 and jumps to 4098 here; without the jump no further pixel would fit and
        // the outer loop would never end.
        if (i + 4 > size) i = size;
        break;
      }
      default:
        // The first 65 bytes are random literals, which gives the copies something to refer to.
        // After that about three passes in four copy 4 to 123 bytes.
        if (i > 64 && rng() % 4) {
          // The distance is at least 1 and at most i, so the source never lies before the start of
          // the buffer.
          size_t distance = 1 + rng() % std::min<size_t>(i, 65536);
          size_t run = 4 + rng() % 120;
          while (run-- && i < size) {
            // Copying byte by byte matters when the distance is shorter than the run: distance 1
            // and run 5 repeat the previous byte five times, each read seeing the byte just
            // written.
            out[i] = out[i - distance];
            ++i;
          }
        } else {
          out[i++] = static_cast<uint8_t>(rng());
        }
    }
  }
  return out;
}

struct TreeFixture {
  fs::path root;
  std::vector<std::string> files;  // relative, '/' separated
  size_t bytes = 0;
  bool ready = false;

  // Builds the tree and both archives on the first call and returns at once later, so the
  // benchmarks share the same files. It is called before the timed loops, which keeps the set-up
  // out of the results.
  void Make() {
    if (ready) return;
    // mkdtemp replaces the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/kylib-file-bench-XXXXXX";
    root = mkdtemp(pattern);
    std::mt19937 rng(2024);
    const size_t target = 100u << 20;
    const char* folders[] = {"img", "img/chara", "img/bg", "model", "model/enemy", "sound", "sound/se", "script"};
    for (uint32_t n = 0; bytes < target; ++n) {
      // Mostly small and middle-sized files, with a few large ones.
      size_t size = rng() % 10 == 0 ? (1u << 20) + rng() % (3u << 20) : 512 + rng() % (200u << 10);
      // Trims the last file so the total passes the target by at most 512 bytes: with 1000 bytes
      // left, a file gets at most 1512. The loop condition keeps bytes below target, so the
      // subtraction cannot wrap.
      size = std::min(size, target - bytes + 512);
      std::string name = std::string(folders[rng() % 8]) + "/f" + std::to_string(n) + ".dat";
      auto data = MixedBytes(size, n);
      fs::create_directories((root / "plain" / name).parent_path());
      // The temporary stream closes at the end of this statement, so each file is flushed before
      // the packing below reads the folder.
      std::ofstream(root / "plain" / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
      files.push_back(name);
      bytes += size;
    }
    std::string error;
    ArchiveWriteOptions packed;
    if (!ArchivePackDirectory((root / "plain").c_str(), (root / "packed.kya").c_str(), packed, &error))
      std::fprintf(stderr, "pack: %s\n", error.c_str());
    ArchiveWriteOptions stored;
    stored.compress = false;
    if (!ArchivePackDirectory((root / "plain").c_str(), (root / "stored.kya").c_str(), stored, &error))
      std::fprintf(stderr, "pack: %s\n", error.c_str());
    std::printf("tree: %zu files, %.1f MB; compressed archive %.1f MB, stored archive %.1f MB\n", files.size(),
                bytes / 1e6, fs::file_size(root / "packed.kya") / 1e6, fs::file_size(root / "stored.kya") / 1e6);
    SetStreamFunctionTable(nullptr);
    ArchiveLayerInit();
    ready = true;
  }
  // Runs at program exit, as g_tree is global. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~TreeFixture() {
    std::error_code ignored;
    if (ready) fs::remove_all(root, ignored);
  }
};

TreeFixture g_tree;

// Reads every file of the tree through the library's file functions, under folder (which is
// either the plain folder or the name of an archive standing for one).
void ReadTree(benchmark::State& state, const char* folder) {
  g_tree.Make();
  // The largest generated file is one byte short of 4 MB, so the buffer can hold any file of the
  // tree whole.
  std::vector<uint8_t> buffer(4u << 20);
  size_t total = 0;
  for (auto _ : state) {
    // Restarts on each pass, so the check after the loop compares the last pass with the size of
    // one tree.
    total = 0;
    for (const std::string& name : g_tree.files) {
      std::string path = (g_tree.root / folder / name).string();
      FileHandle f = FileOpen(path.c_str(), 0, 1, 0);
      if (!f) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
      }
      size_t n;
      while ((n = FileRead(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
      FileClose(f);
    }
    benchmark::DoNotOptimize(total);
  }
  if (total != g_tree.bytes) state.SkipWithError("short read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_tree.bytes));
}

void BM_ReadTreeFromDisk(benchmark::State& state) { ReadTree(state, "plain"); }
// The same plain files through the disk set alone (no archive look-up), for reference.
void BM_ReadTreeDiskSetOnly(benchmark::State& state) {
  // Must come before the table is chosen: the first Make ends by setting the table to null, and if
  // that happened inside ReadTree it would undo the disk set selected here.
  g_tree.Make();
  SetStreamFunctionTable(&DiskStreamFunctions);
  ReadTree(state, "plain");
  SetStreamFunctionTable(nullptr);
}
void BM_ReadTreeFromArchive(benchmark::State& state) { ReadTree(state, "packed"); }
void BM_ReadTreeFromStoredArchive(benchmark::State& state) { ReadTree(state, "stored"); }
// MinTime becomes part of the reported name as "/min_time:2.000", and main looks the results up by
// that full name. A change here needs the same change there.
BENCHMARK(BM_ReadTreeDiskSetOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTreeFromDisk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTreeFromArchive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTreeFromStoredArchive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- decoder against inflate --------------------------------------------------------------------

struct CodecFixture {
  std::vector<uint8_t> data, block, deflated;
  bool ready = false;
  void Make() {
    if (ready) return;
    // Seeds 1, 8, 15, 22 give kinds 1, 0, 3, 2 and then repeat, so the 128 pieces of 256 KB hold
    // equal shares of the four kinds.
    for (uint32_t part = 0; data.size() < (32u << 20); ++part) {
      auto piece = MixedBytes(256u << 10, part * 7 + 1);
      data.insert(data.end(), piece.begin(), piece.end());
    }
    ArchiveEncode(data.data(), data.size(), &block);
    // compressBound gives the worst-case length for the buffer. compress2 then overwrites size
    // with the real length, to which the second resize cuts the vector.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    deflated.resize(size);
    compress2(deflated.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    deflated.resize(size);
    std::printf("codec data: %.1f MB; archive block %.1f MB (%.1f%%), zlib level 6 %.1f MB (%.1f%%)\n",
                data.size() / 1e6, block.size() / 1e6, 100.0 * block.size() / data.size(), deflated.size() / 1e6,
                100.0 * deflated.size() / data.size());
    ready = true;
  }
};

CodecFixture g_codec;

void BM_ArchiveDecode(benchmark::State& state) {
  g_codec.Make();
  std::vector<uint8_t> out(g_codec.data.size());
  for (auto _ : state) {
    int64_t n = ArchiveDecode(g_codec.block.data(), g_codec.block.size(), out.data(), out.size());
    if (n != static_cast<int64_t>(out.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // The full comparison stands outside the loop so that it adds nothing to the measured time.
  if (out != g_codec.data) state.SkipWithError("decode differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
  g_codec.Make();
  std::vector<uint8_t> out(g_codec.data.size());
  for (auto _ : state) {
    // Set again on every pass, because uncompress takes the capacity from it and writes the
    // decoded length back.
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, g_codec.deflated.data(), static_cast<uLong>(g_codec.deflated.size())) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_ArchiveDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Runs that ended in an error are not stored, so main prints no ratio for them; the usual
  // console table still shows them.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Keyed by full benchmark name. The times are in each benchmark's own unit, milliseconds for all
  // registered here, so dividing two of them is meaningful.
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Divides reference time by subject time: 200 ms against 100 ms prints 2.00x. If either name is
  // missing, for example because a filter left it out, the line is skipped.
  auto ratio = [&](const char* reference, const char* subject, const char* what) {
    auto a = reporter.times.find(reference), b = reporter.times.find(subject);
    if (a == reporter.times.end() || b == reporter.times.end()) return;
    std::printf("%-48s %6.2fx  (%s / %s time)\n", what, a->second / b->second, reference, subject);
  };
  std::printf("\nratios (above 1: faster than the reference):\n");
  ratio("BM_ReadTreeFromDisk/min_time:2.000", "BM_ReadTreeFromArchive/min_time:2.000",
        "tree read, compressed archive vs plain files");
  ratio("BM_ReadTreeFromDisk/min_time:2.000", "BM_ReadTreeFromStoredArchive/min_time:2.000",
        "tree read, stored archive vs plain files");
  ratio("BM_ReadTreeDiskSetOnly/min_time:2.000", "BM_ReadTreeFromArchive/min_time:2.000",
        "tree read, compressed archive vs disk set alone");
  // These two are registered without MinTime, so their names carry no suffix.
  ratio("BM_ZlibInflate", "BM_ArchiveDecode", "block decoder vs zlib inflate");
  benchmark::Shutdown();
  return 0;
}
