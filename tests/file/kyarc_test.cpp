// The archiver tool: pack, list and extract round trips over generated trees, its errors,
// and a packed folder read back through the library's file functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include <sys/wait.h>

#include "file/archive_layer.h"
#include "file/kya_reader.h"
#include "file/kya_writer.h"
#include "file_test_support.h"

#ifdef KYARC_PATH

namespace {

using namespace filetest;

struct RunResult {
  int status;
  std::string output;  // standard output and standard error
};

RunResult RunKyarc(const std::string& arguments) {
  // No run of the tool takes long; one that does is stopped (status 124) instead of hanging.
  std::string command = "timeout 120 " + std::string(KYARC_PATH) + " " + arguments + " 2>&1";
  RunResult result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Folders (with or without files) under root.
std::set<std::string> Folders(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory()) out.insert(fs::relative(entry.path(), root).string());
  return out;
}

Tree SampleTree() {
  Tree tree;
  tree["readme.txt"] = Bytes("plain text\r\n");
  tree["empty.dat"] = {};
  tree["img/chara.png"] = GeneratedBytes(20000, 2);
  tree["img/UPPER.PNG"] = GeneratedBytes(7000, 0);
  tree["model/a/b/c/deep.x"] = GeneratedBytes(60000, 1);
  tree["large.bin"] = GeneratedBytes(3 << 20, 3);
  tree[Utf8(u8"表示/ソフト.txt")] = Bytes("names with 0x5C trail bytes");
  tree[Utf8(u8"画像/キャラクター.png")] = GeneratedBytes(9000, 5);
  return tree;
}

TEST(Kyarc, PackListExtractGiveTheTreeBack) {
  struct Case {
    const char* what;
    const char* options;
    const char* key;  // for the reader
  };
  const Case cases[] = {
      {"compressed", "", nullptr},
      {"with a key", "--key 'secret key'", "secret key"},
      {"stored", "--no-compress", nullptr},
      {"stored with a key", "--no-compress --key k", "k"},
  };
  ScratchDir dir;
  const Tree tree = SampleTree();
  WriteTree(dir.path() / "data", tree);
  fs::create_directories(dir.path() / "data" / "empty folder");
  size_t total = 0;
  for (const auto& [name, bytes] : tree) total += bytes.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path archive = dir.path() / "out.kya";
    RunResult pack = RunKyarc("pack " + Quote(dir.path() / "data") + " -o " + Quote(archive) + " " + c.options);
    ASSERT_EQ(pack.status, 0) << pack.output;
    size_t size = fs::file_size(archive);
    if (std::string(c.options).find("no-compress") == std::string::npos)
      EXPECT_LT(size, total * 3 / 5);
    else
      EXPECT_GT(size, total);

    std::string keyOption = c.key ? std::string(" --key '") + c.key + "'" : "";
    RunResult list = RunKyarc("list " + Quote(archive) + keyOption);
    ASSERT_EQ(list.status, 0) << list.output;
    for (const auto& [name, bytes] : tree) EXPECT_NE(list.output.find(name), std::string::npos) << name;
    EXPECT_NE(list.output.find("empty folder/"), std::string::npos);

    fs::path out = dir.path() / ("extracted " + std::string(c.what));
    RunResult extract = RunKyarc("extract " + Quote(archive) + " -C " + Quote(out) + keyOption);
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(ReadTree(out) == tree, true);
    EXPECT_EQ(Folders(out), Folders(dir.path() / "data"));
  }
}

TEST(Kyarc, DefaultOutputBesideTheFolderAndBlockForm) {
  ScratchDir dir;
  WriteTree(dir.path() / "pack", {{"MV1DefaultShaderPack.bin", GeneratedBytes(5000, 1)}});
  ASSERT_EQ(RunKyarc("pack " + Quote(dir.path() / "pack/")).status, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "pack.kya"));
  // The block form: one compressed block holding the archive image.
  ASSERT_EQ(RunKyarc("pack " + Quote(dir.path() / "pack") + " --block -o " + Quote(dir.path() / "pack.kyb")).status, 0);
  std::vector<uint8_t> block = ReadBytes(dir.path() / "pack.kyb");
  int64_t size = ArchiveDecode(block.data(), block.size(), nullptr, 0);
  ASSERT_GT(size, 0);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  ASSERT_EQ(ArchiveDecode(block.data(), block.size(), image.data(), image.size()), size);
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
  uint32_t position = 0, bytes = 0, stored = 0;
  ASSERT_EQ(ArchiveGetFileInfo(&r, "MV1DefaultShaderPack.bin", &position, &bytes, &stored), 0);
  ASSERT_EQ(bytes, 5000u);
  std::vector<uint8_t> pack(bytes);
  const uint8_t* at = static_cast<uint8_t*>(ArchiveGetImage(&r)) + position;
  if (stored == kStoredAsIs)
    std::memcpy(pack.data(), at, bytes);
  else
    ASSERT_EQ(ArchiveDecode(at, image.size() - position, pack.data(), pack.size()), 5000);
  EXPECT_EQ(pack, GeneratedBytes(5000, 1));
  ArchiveClose(&r);
}

TEST(Kyarc, ErrorsAreReported) {
  ScratchDir dir;
  EXPECT_EQ(RunKyarc("--help").status, 0);
  EXPECT_NE(RunKyarc("--help").output.find("kyarc pack DIR"), std::string::npos);
  EXPECT_EQ(RunKyarc("").status, 2);
  EXPECT_EQ(RunKyarc("frobnicate x").status, 2);
  EXPECT_EQ(RunKyarc("pack").status, 2);
  EXPECT_EQ(RunKyarc("pack " + Quote(dir.path() / "none")).status, 1);
  // Names the reader could not tell apart, and names CP932 cannot hold.
  WriteTree(dir.path() / "clash", {{"a.txt", Bytes("1")}, {"A.TXT", Bytes("2")}});
  RunResult clash = RunKyarc("pack " + Quote(dir.path() / "clash"));
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.output.find("letter case"), std::string::npos) << clash.output;
  EXPECT_FALSE(fs::exists(dir.path() / "clash.kya"));
  WriteTree(dir.path() / "emoji", {{Utf8(u8"\U0001F600.txt"), Bytes("1")}});
  EXPECT_EQ(RunKyarc("pack " + Quote(dir.path() / "emoji")).status, 1);
  // A damaged archive, and an archive read with another key.
  WriteTree(dir.path() / "good", {{"f.txt", Bytes("content")}});
  ASSERT_EQ(RunKyarc("pack " + Quote(dir.path() / "good") + " --key right").status, 0);
  RunResult wrong = RunKyarc("list " + Quote(dir.path() / "good.kya") + " --key wrong");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("another key"), std::string::npos) << wrong.output;
  auto image = ReadBytes(dir.path() / "good.kya");
  image.resize(image.size() / 2);
  WriteBytes(dir.path() / "half.kya", image);
  EXPECT_EQ(RunKyarc("extract " + Quote(dir.path() / "half.kya") + " -C " + Quote(dir.path() / "x") + " --key right").status, 1);
}

// An archive image, enciphered with the default key, of the given files stored as they are.
::testing::AssertionResult StoredImage(std::initializer_list<std::pair<const char*, std::string>> files,
                                       std::vector<uint8_t>* image) {
  ArchiveWriteOptions options;
  options.compress = false;
  ArchiveWriter writer;
  bool ok = writer.BeginMemory(options);
  for (const auto& [path, text] : files) ok = ok && writer.AddFile(path, text.data(), text.size());
  if (!ok || !writer.Finish()) return ::testing::AssertionFailure() << writer.Error();
  *image = writer.Image();
  return ::testing::AssertionSuccess();
}

// An archive whose names would leave the target folder: a folder entry named ".." and a file
// entry named "../x" that reaches the file X inside it. Extraction writes nothing outside the
// target folder, names the refused entry and fails; the other files are still extracted.
TEST(Kyarc, ExtractKeepsNamesInsideTheTargetFolder) {
  ScratchDir dir;
  std::vector<uint8_t> image;
  ASSERT_TRUE(StoredImage({{"ab\\x", "escaped"}, {"abcd", "leaf"}, {"keep.txt", "kept"}}, &image));
  uint8_t key[kArchiveKeySize];
  ArchiveMakeKey(nullptr, key);
  ArchiveCipher(image.data(), image.size(), 0, key);
  // Name entries: units, check sum, the upper-case name, the name as written.
  auto patch = [&](const std::string& from, const std::string& to, uint16_t sum) {
    auto at = std::search(image.begin(), image.end(), from.begin(), from.end());
    ASSERT_NE(at, image.end()) << "name entry not found";
    std::copy(to.begin(), to.end(), at);
    if (sum) {
      at[-2] = static_cast<uint8_t>(sum);
      at[-1] = static_cast<uint8_t>(sum >> 8);
    }
  };
  patch(std::string("AB\0\0ab\0\0", 8), std::string("..\0\0..\0\0", 8), '.' + '.');
  patch(std::string("ABCD\0\0\0\0abcd", 12), std::string("ABCD\0\0\0\0../x", 12), 0);
  ArchiveCipher(image.data(), image.size(), 0, key);
  WriteBytes(dir.path() / "evil.kya", image);

  fs::create_directories(dir.path() / "out");
  RunResult result = RunKyarc("extract " + Quote(dir.path() / "evil.kya") + " -C " + Quote(dir.path() / "out"));
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_NE(result.output.find("../x"), std::string::npos) << result.output;
  EXPECT_EQ(ReadBytes(dir.path() / "out/keep.txt"), Bytes("kept"));
}

// Damaged folder links: folder entries that lead back to the root (a folder that holds its
// own ancestor), and two folder entries that lead to one folder. list and extract walk every
// folder once, name the entry they refuse and fail; the rest is still listed and extracted.
// Without that the walk repeats itself, doubling with each level, and never ends.
TEST(Kyarc, FolderLinksThatRepeatAreWalkedOnce) {
  struct Case {
    const char* what;
    bool bothToRoot;         // else b leads to a's folder
    const char* refused;     // an entry named in the message
    const char* extracted;   // a file extraction still gives
  };
  const Case cases[] = {
      {"folders that hold the root", true, "refused a", "top.txt"},
      {"two entries for one folder", false, "refused b", "a/f.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<uint8_t> image;
    ASSERT_TRUE(StoredImage({{"a\\f.txt", "in a"}, {"b\\g.txt", "in b"}, {"top.txt", "top"}}, &image));

    // Re-point the folder entries of the root while the image is deciphered.
    ArchiveReader r{};
    ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
    const uint8_t* root = r.dirTable;
    uint32_t count = ArchiveRead32(root + kDirEntryFileCount);
    uint32_t first = ArchiveRead32(root + kDirEntryFirstFile);
    uint8_t* folderA = nullptr;
    uint8_t* folderB = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* entry = r.fileTable + first + k * r.fileEntrySize;
      if (!(ArchiveRead32(entry + kFileEntryAttributes) & kArchiveAttributeDirectory)) continue;
      (folderA ? folderB : folderA) = entry;
    }
    ASSERT_TRUE(folderA && folderB);
    if (c.bothToRoot) ArchiveWrite32(folderA + kFileEntryDataAddress, 0);
    ArchiveWrite32(folderB + kFileEntryDataAddress,
                   c.bothToRoot ? 0 : ArchiveRead32(folderA + kFileEntryDataAddress));
    ArchiveClose(&r);
    WriteBytes(dir.path() / "loop.kya", image);

    // A walk that never ends is cut off by timeout (status 124).
    const std::string archive = Quote(dir.path() / "loop.kya");
    RunResult list = RunKyarc("list " + archive);
    EXPECT_EQ(list.status, 1) << list.output.substr(0, 2000);
    EXPECT_NE(list.output.find(c.refused), std::string::npos) << list.output.substr(0, 2000);
    EXPECT_NE(list.output.find("top.txt"), std::string::npos);
    RunResult extract = RunKyarc("extract " + archive + " -C " + Quote(dir.path() / "out"));
    EXPECT_EQ(extract.status, 1) << extract.output.substr(0, 2000);
    EXPECT_NE(extract.output.find(c.refused), std::string::npos) << extract.output.substr(0, 2000);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / c.extracted));
  }
}

// A file entry whose stored bytes would lie beyond the end of the archive: list and extract
// name it and fail, and still list and extract the other files.
TEST(Kyarc, FileBeyondTheArchiveIsReported) {
  ScratchDir dir;
  std::vector<uint8_t> image;
  ASSERT_TRUE(StoredImage({{"sub\\bad.bin", "0123456789"}, {"good.txt", "good"}}, &image));
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
  uint8_t* bad = const_cast<uint8_t*>(ArchiveFindEntry(&r, "sub\\bad.bin"));
  ASSERT_NE(bad, nullptr);
  ArchiveWrite32(bad + kFileEntryDataSize, 0x7FFFFFF0u);
  ArchiveClose(&r);
  WriteBytes(dir.path() / "bad.kya", image);

  const std::string archive = Quote(dir.path() / "bad.kya");
  struct Case {
    const char* what;
    std::string arguments;
  };
  const Case cases[] = {{"list", "list " + archive}, {"extract", "extract " + archive + " -C " + Quote(dir.path() / "out")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result = RunKyarc(c.arguments);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("sub/bad.bin is damaged"), std::string::npos) << result.output;
  }
  EXPECT_NE(RunKyarc("list " + archive).output.find("good.txt"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir.path() / "out/good.txt"), Bytes("good"));
}

// As a user would: pack a folder of images and models, then read data/... through the
// library: every file comes from the archive; without the archive, from the folder again.
TEST(Kyarc, PackedFolderIsReadThroughTheLibrary) {
  ScratchDir dir;
  ChangeCurrentDir cwd(dir.path());
  const Tree tree = SampleTree();
  WriteTree(dir.path() / "data", tree);
  ASSERT_EQ(RunKyarc("pack data").status, 0);
  ASSERT_TRUE(fs::exists(dir.path() / "data.kya"));
  fs::rename(dir.path() / "data", dir.path() / "original");

  SetStreamFunctionTable(nullptr);
  ArchiveLayerInit();
  auto readAll = [](const std::string& path) {
    std::vector<uint8_t> out;
    FileHandle f = FileOpen(path.c_str(), 0, 1, 0);
    if (!f) return out;
    FileSeek(f, 0, 2);
    out.resize(static_cast<size_t>(FileTell(f)));
    FileSeek(f, 0, 0);
    if (!out.empty()) {
      EXPECT_EQ(FileRead(out.data(), out.size(), 1, f), 1u);
    }
    FileClose(f);
    return out;
  };
  auto libraryPath = [](const std::string& utf8) {
    // The library's paths are CP932.
    int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::vector<WCHAR> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), wide);
    int bytes = WideCharToMultiByte(932, 0, w.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(932, 0, w.data(), -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return "data/" + out;
  };
  for (const auto& [name, bytes] : tree) EXPECT_EQ(readAll(libraryPath(name)) == bytes, true) << name;

  fs::rename(dir.path() / "original", dir.path() / "data");
  WriteBytes(dir.path() / "data/readme.txt", Bytes("changed on disk"));
  fs::remove(dir.path() / "data.kya");
  ArchiveLayerEnd();  // a restart of the library lets the archive go
  ArchiveLayerInit();
  EXPECT_EQ(readAll("data/readme.txt"), Bytes("changed on disk"));
  EXPECT_EQ(readAll(libraryPath("img/chara.png")), tree.at("img/chara.png"));
  ArchiveLayerEnd();
}

}  // namespace

#endif  // KYARC_PATH
