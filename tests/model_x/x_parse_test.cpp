// The DirectX reader on small files written by the tests: header forms, the text tokenizer,
// the object tree, the collect stage, and hostile counts and indices.
#include <gtest/gtest.h>

#include <cmath>

#include "x_test_util.h"

using namespace x_test;

namespace {

// One square: four positions and one face of four corners. The raw string starts with a line
// break, so it can be appended straight to a 16-character header and the keyword still stands
// apart from the float size.
const char* kCube = R"(
Mesh {
  4;
  0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;
  1;
  4;0,1,2,3;;
}
)";

// Same square as kCube, with an optional mesh name. An empty name leaves two spaces before the
// brace, which makes the mesh unnamed; XCollect depends on that difference.
std::string Quad(const std::string& name = "") {
  return "Mesh " + name + " {\n 4;\n 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;\n 1;\n 4;0,1,2,3;;\n}\n";
}

// Walks the model's frame list in order and gives the first frame whose whole name matches byte
// for byte, or null when there is none.
ReadFrame* FrameNamed(ReadModel& m, const char* name) {
  for (ReadFrame* f = m.firstFrame; f; f = f->next)
    if (std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

// The result code and a copy of the log text, which stays usable after the LogCapture that
// gathered it is gone.
struct Outcome {
  int result;
  std::string log;
};
// Reads a text and checks memory as well as the result. The live block count is taken before the
// read and compared afterwards. A failed read is not released here, so the comparison then
// requires ReadXFile to have freed whatever it had built.
Outcome Read(const std::string& text) {
  LogCapture log;
  ReadModel model;
  const int live = LiveBlocks();
  Outcome o;
  o.result = ReadText(text, &model);
  if (o.result == 0) ReadModelRelease(&model);
  EXPECT_EQ(LiveBlocks(), live) << "the read leaves nothing allocated";
  o.log = log.Text();
  return o;
}

TEST(XHeader, FormsAndFloatSizes) {
  LogCapture log;
  ReadModel model;
  // The version and format fields are well formed and just the first four characters are wrong, so
  // the refusal comes from the signature alone.
  const std::string notX = "abcd0303txt 0032 Mesh {}";
  // A wrong signature has its own result, kXNotXFile, while a compressed form of the right
  // signature gives -1 below.
  EXPECT_EQ(ReadText(notX, &model), kXNotXFile);
  EXPECT_EQ(log.Text(), "") << "a file of another format is declined without a log line";

  EXPECT_EQ(Read("xof 0303tzip0032" + std::string(kCube)).result, -1);
  EXPECT_TRUE(Read("xof 0303bzip0032").log.find("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです") !=
              std::string::npos);
  // A text file reads whatever its float size says.
  EXPECT_EQ(Read("xof 0303txt 0064" + std::string(kCube)).result, 0);
  // A binary file with any float size other than 0064 has 32-bit floats.
  BinaryWriter b;
  // Bytes() returns a const reference, so the vector here is a copy that can be patched. The
  // integer lists hold the position count 3, then one face of three corners: 1, 3, 0, 1, 2.
  std::vector<uint8_t> bytes = b.Object("Mesh").Ints({3}).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).Ints({1, 3, 0, 1, 2}).Close().Bytes();
  // Bytes 12 to 15 of the 16-byte header hold the float size. The writer put 0032 there and wrote
  // 4-byte floats; only the header text changes, the data stays as it was.
  std::memcpy(bytes.data() + 12, "0099", 4);
  ASSERT_EQ(ReadXFile(bytes.data(), bytes.size(), "b.x", "b", &model), 0);
  // The x of position 1 is the fourth float of the list, so it comes out as 1 only if each float
  // before it was taken as 4 bytes.
  EXPECT_FLOAT_EQ(model.firstMesh->positions[1].x, 1.0f);
  ReadModelRelease(&model);
}

TEST(XTokenizer, CommentsKeywordCaseAndUnknownTemplates) {
  // meshes is the number of meshes the read must find.
  struct Case {
    const char* name;
    std::string body;
    int meshes;
  };
  // Each body holds one mesh that counts. Where a second Mesh keyword appears, it lies inside a
  // template declaration or an object with an unknown keyword, so a result of 2 would mean that
  // skipped content was parsed. The braces placed in comments would upset the nesting if they were
  // counted. AnimationOptionX begins with the known keyword Animation, so it also shows that
  // keywords are compared whole and not by prefix.
  const Case cases[] = {
      {"slash comments", "// a comment { with a brace\n" + Quad() + "// another\n", 1},
      {"hash comments", "# a comment {\n" + Quad() + "#\n", 1},
      {"small letters", "mesh {\n 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1; 3;0,1,2;;\n}\n", 1},
      {"capitals", "MESH {\n 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1; 3;0,1,2;;\n}\n", 1},
      {"keyword against its brace", "Mesh{\n 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1; 3;0,1,2;;\n}\n", 1},
      {"unknown template with nesting", "Unknown { 1; { 2; // } a brace in a comment\n { 3; } } }\n" + Quad(), 1},
      {"template declaration", "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD n; }\n" + Quad(), 1},
      {"longer keyword", "AnimationOptionX { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n" + Quad(), 1},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ReadModel model;
    // The log is added to the message because a failed read says there which object stopped it.
    ASSERT_EQ(ReadText(TextFile(c.body), &model), 0) << c.name << "\n" << log.Text();
    EXPECT_EQ(model.meshCount, c.meshes) << c.name;
    ReadModelRelease(&model);
  }
}

TEST(XTokenizer, CommentMarkAfterNumberIsPartOfIt) {
  ReadModel model;
  // The x of the second position is written as 2.5//x with its semicolon on the next line. If the
  // mark opened a comment or spoiled the number, the value or the separators after it would be
  // read wrongly.
  ASSERT_EQ(ReadText(TextFile("Mesh {\n 3;\n 0;0;0;, 2.5//x\n;0;0;, 0;1;0;;\n 1; 3;0,1,2;;\n}\n"), &model), 0);
  EXPECT_FLOAT_EQ(model.firstMesh->positions[1].x, 2.5f);
  ReadModelRelease(&model);
}

TEST(XTokenizer, ShiftJisNamesKeepTheirSecondByte) {
  // 0x83 0x7B is a two-byte character whose second byte is '{'.
  const std::string name = "\x83\x7B\x83\x7D";
  ReadModel model;
  // The second character of the name ends in 0x7D, which is '}'. A tokenizer that looked at single
  // bytes would open and close an object in the middle of the name, and the frame's real brace
  // would no longer match.
  ASSERT_EQ(ReadText(TextFile("Frame " + name + " {\n" + Quad() + "}\n"), &model), 0);
  ASSERT_NE(model.firstFrame, nullptr);
  EXPECT_EQ(std::string(model.firstFrame->name), name);
  ReadModelRelease(&model);
}

TEST(XParse, NestingLimit) {
  // Builds frames F0, F1 and so on, each inside the one before, then closes all of them, so that
  // depth is the only thing that varies.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "Frame F" + std::to_string(i) + " {\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return TextFile(s);
  };
  // F0 to F62 make 63 levels, which still read. One more frame, F63, is the 64th level and reaches
  // the limit; the log must name that innermost frame and its type.
  EXPECT_EQ(Read(nested(63)).result, 0);
  Outcome deep = Read(nested(64));
  EXPECT_EQ(deep.result, -1);
  EXPECT_NE(deep.log.find("階層構造の限界数 64 を超えました"), std::string::npos);
  EXPECT_NE(deep.log.find("Load XFile : オブジェクト F63 ( Frame ) のネストが深すぎます"), std::string::npos);
}

TEST(XParse, FaceOfThirtyThreeCornersFails) {
  std::string face = "33;";
  // The indices repeat 0, 1, 2, so each stays inside the three positions and the corner count is
  // the only fault. The last one, i = 32, gives 2 and is followed by the two closing semicolons
  // instead of a comma.
  for (int i = 0; i < 33; ++i) face += std::to_string(i % 3) + (i < 32 ? "," : ";;");
  Outcome o = Read(TextFile("Mesh {\n 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1;\n " + face + "\n}\n"));
  EXPECT_EQ(o.result, -1);
  EXPECT_NE(o.log.find("一つの面で使用できる頂点数の最大数 32 を超えた面がありました( 33 個の頂点 )"), std::string::npos);
}

TEST(XParse, EndInsideAnObject) {
  // Both frames are still open when the text ends. Read also checks that the objects begun so far
  // are freed.
  Outcome o = Read(TextFile("Frame A {\n Frame B {\n"));
  EXPECT_EQ(o.result, -1);
  EXPECT_NE(o.log.find("予期しない EOF です"), std::string::npos);
}

TEST(XParse, UnresolvedReferenceIsLoggedOnly) {
  // No object is called Nowhere. The reference is dropped with a log line and the rest of the
  // frame, including the mesh after it, still reads, so the result stays 0.
  Outcome o = Read(TextFile("Frame A {\n { Nowhere }\n" + Quad() + "}\n"));
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.log.find("Load XFile : 間接参照が失敗しました"), std::string::npos);
}

// Counts, indices and lengths that a damaged or hostile file holds: each is refused with a
// log line or skipped, never read past.
TEST(XParse, HostileCountsAndIndicesAreRefused) {
  // logPart is a fragment of the expected log line. It ties the refusal to the intended check,
  // since the result -1 alone would not tell one cause from another.
  struct Case {
    const char* name;
    std::string body;
    const char* logPart;
  };
  // Each body has one value that disagrees with the rest. For instance, 100000 positions cannot
  // fit in a text this short, the normal face has 4 corners where the mesh face has 3, the
  // material index 3 exceeds a count of 1, and skin vertex 9 meets a mesh of 3 positions. Keep the
  // other values valid when adding a case, or an earlier check may answer first.
  const Case cases[] = {
      {"negative vertex count", "Mesh { -3; 0;0;0;; 0;; }", "の数 -3 が不正です"},
      {"count beyond the file", "Mesh { 100000; 0;0;0;; 0;; }", "の数 100000 が不正です"},
      {"32-digit count", "Mesh { 12345678901234567890123456789012; 0;0;0;; 0;; }", "解析中にエラーが発生しました"},
      {"negative face corners", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; -2;0,1;; }", "面の頂点数 -2 が不正です"},
      {"face index beyond the positions", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; }", "範囲外です"},
      {"negative face index", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,-1,2;; }", "範囲外です"},
      {"normal face of other corners",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }", "法線の面の頂点数"},
      {"normal index beyond the normals",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,5;; } }", "法線インデックス 5"},
      {"negative material index",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; -1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
       "負のマテリアルインデックス -1"},
      {"material index beyond the count",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 3;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
       "nMaterials より大きいマテリアルインデックスがありました"},
      {"material count against the materials",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 2; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
       "マテリアルリストのマテリアル数( 2 )と実際のマテリアルの数( 1 )が違いました"},
      {"skin weight beyond the positions",
       "Frame B {} Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; SkinWeights { \"B\"; 1; 9; 1.0; "
       "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }",
       "頂点インデックス 9 が頂点の数( 3 )の範囲外です"},
      {"texture coordinates against the positions",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }",
       "テクスチャ座標の数( 2 )と頂点座標の数( 3 )が違いました"},
  };
  for (const Case& c : cases) {
    // Many of these faults come to light after positions or faces have been read, so the block
    // count in Read matters here: a refusal has to give back what was already allocated.
    Outcome o = Read(TextFile(c.body));
    EXPECT_EQ(o.result, -1) << c.name;
    EXPECT_NE(o.log.find(c.logPart), std::string::npos) << c.name << "\n" << o.log;
  }
}

TEST(XParse, AnimationKeysWithoutKeysOrValuesAreSkipped) {
  // Three key sets for one animation. The first declares 0 keys, the second gives 3 values where a
  // matrix needs 16, and the third has two complete keys at times 0 and 10.
  const std::string body = "Frame B { }\nAnimationSet S {\n Animation {\n {B}\n"
                           " AnimationKey { 4; 0; }\n"                       // no key at all
                           " AnimationKey { 4; 1; 0;3;1,2,3;;; }\n"          // a matrix of 3 values
                           " AnimationKey { 2; 2; 0;3;1,2,3;;, 10;3;4,5,6;;; }\n"
                           " }\n}\n";
  LogCapture log;
  ReadModel model;
  ASSERT_EQ(ReadText(TextFile(body), &model), 0) << log.Text();
  // Just the third set is kept. The two others are skipped without failing the file, each with its
  // own log line, so a reader of the log can tell an empty set from a short one.
  EXPECT_EQ(model.keySetCount, 1);
  EXPECT_NE(log.Text().find("キーの数が 0 のキーセットを読み飛ばしました"), std::string::npos);
  EXPECT_NE(log.Text().find("キーの値の数が足りないキーセットを読み飛ばしました"), std::string::npos);
  ReadModelRelease(&model);
}

TEST(XCollect, FramesAndMeshesHangWhereTheyAreWritten) {
  ReadModel model;
  // Two meshes inside A, one named and one not, and an unnamed mesh at the top level: the three
  // situations that decide which frame a mesh hangs on.
  const std::string body = "Frame A {\n" + Quad("Named") + Quad() + "}\n" + Quad();
  ASSERT_EQ(ReadText(TextFile(body), &model), 0);
  // A, its child Named (from the named mesh), then the root frame of the top-level mesh.
  ASSERT_EQ(model.frameCount, 3);
  ReadFrame* a = FrameNamed(model, "A");
  ReadFrame* named = FrameNamed(model, "Named");
  // The top-level mesh has neither a parent frame nor a name, so the frame made for it is called
  // Mesh.
  ReadFrame* top = FrameNamed(model, "Mesh");
  ASSERT_TRUE(a && named && top);
  EXPECT_EQ(named->parent, a);
  EXPECT_EQ(top->parent, nullptr);
  // A named mesh gets a frame of its own below A, while the unnamed one hangs on A directly. Each
  // of the three frames therefore holds exactly one mesh.
  EXPECT_EQ(named->meshCount, 1);
  EXPECT_EQ(a->meshCount, 1);
  EXPECT_EQ(top->meshCount, 1);
  // Without a material list a mesh takes one material named "Normal".
  EXPECT_STREQ(model.firstMesh->materials[0]->name, "Normal");
  ReadModelRelease(&model);
}

TEST(XCollect, MaterialsFaceMaterialsAndTextures) {
  // The material list declares one face index, with value 1, for a mesh of two faces. Using that
  // index would give the first face material 1, so the expected 0 shows that an incomplete list is
  // set aside as a whole.
  const std::string body = R"(
Material Half { 1;0.5;0.25;0.5;; 10; 0.1;0.2;0.3;; 0;0;0;; TextureFilename { "tex\\a.png"; } }
Material Whole { 1;1;1;1.0;; 0; 0;0;0;; 0;0;0;; TextureFilename { "tex\\a.png"; } }
Mesh {
  3; 0;0;0;, 1;0;0;, 0;1;0;;
  2; 3;0,1,2;, 3;0,2,1;;
  MeshMaterialList { 2; 1; 1;; {Half} {Whole} }
}
)";
  ReadModel model;
  ASSERT_EQ(ReadText(TextFile(body), &model), 0);
  ASSERT_EQ(model.materialCount, 2);
  ReadMaterial* half = model.firstMaterial;
  // The alpha of the file becomes the blend parameter on a scale of 255, with the fraction cut
  // off: 0.5 gives 127.5 and so 127, and 1.0 gives 255.
  EXPECT_EQ(half->drawBlendParam, 127);
  EXPECT_EQ(half->next->drawBlendParam, 255);
  EXPECT_FLOAT_EQ(half->diffuse[1], 0.5f);
  // The alpha written in the file is 0.5, but the diffuse colour keeps 1.0 because the
  // transparency has moved to drawBlendParam.
  EXPECT_FLOAT_EQ(half->diffuse[3], 1.0f);
  EXPECT_FLOAT_EQ(half->specular[2], 0.3f);
  EXPECT_FLOAT_EQ(half->power, 10.0f);
  // One texture for the two materials; its path is kept as written.
  ASSERT_EQ(model.textureCount, 1);
  // The raw string above holds two backslash characters and this escaped literal stands for the
  // same two, so the reader must not fold them into one.
  EXPECT_STREQ(model.firstTexture->colorPath, "tex\\\\a.png");
  // Fewer material indices than faces: every face takes material 0.
  EXPECT_EQ(model.firstMesh->faces[0].material, 0);
  EXPECT_EQ(model.firstMesh->faces[1].material, 0);
  ReadModelRelease(&model);
}

TEST(XCollect, KeyLayouts) {
  // One rotation set with keys at 0 and 10, and one matrix set with a single key at 5. The
  // different end times let the length checks below tell which set supplied the value.
  const std::string body = R"(
Frame B { }
AnimationSet S {
  Animation {
    {B}
    AnimationKey { 0; 2; 0;4;1,0,0,0;;, 10;4;0,1,0,0;;; }
    AnimationKey { 4; 1; 5;16;1,0,0,0, 0,1,0,0, 0,0,1,0, 7,8,9,1;;; }
  }
}
)";
  ReadModel model;
  ASSERT_EQ(ReadText(TextFile(body), &model), 0);
  ASSERT_EQ(model.keySetCount, 2);
  const ReadKeySet* rotation = model.firstKeySet;
  EXPECT_EQ(rotation->kind, kKeyQuaternionX);
  const float* q = static_cast<const float*>(rotation->values);
  // The file writes the quaternion with w first and the read model stores it last, so the key
  // 1,0,0,0 is kept as 0,0,0,1.
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{0, 0, 0, 1}));
  // The length of a key set is the time of its last key, not the number of keys.
  EXPECT_FLOAT_EQ(rotation->length, 10.0f);
  EXPECT_FLOAT_EQ(rotation->times[1], 10.0f);
  const ReadKeySet* matrix = rotation->next;
  EXPECT_EQ(matrix->kind, kKeyMatrix4x3);
  EXPECT_EQ(matrix->target, kTargetMatrix);
  const float* m = static_cast<const float*>(matrix->values);
  // The 16 values of the file are four rows of four. The stored form drops the last column and
  // keeps four rows of three, so the translation 7, 8, 9 moves from places 12 to 14 to places 9 to
  // 11.
  EXPECT_FLOAT_EQ(m[9], 7.0f);
  EXPECT_FLOAT_EQ(m[11], 9.0f);
  // The set takes the longest of its key sets: 10 from the rotation, not 5 from the matrix that
  // follows it.
  EXPECT_EQ(model.firstAnimSet->length, 10.0f);
  // An animation refers to its frame by id and not by pointer.
  EXPECT_EQ(model.firstAnim->targetFrame, FrameNamed(model, "B")->id);
  ReadModelRelease(&model);
}

// One model written in the text form and in the binary form reads into the same read model.
void WriteBoth(std::string* text, std::vector<uint8_t>* binary, bool float64) {
  *text = TextFile(R"(
Material Red { 1;0;0;1;; 5; 1;1;1;; 0;0;0;; TextureFilename { "red.png"; } }
Frame Root {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1;; }
  Frame Bone { }
  Mesh Body {
    4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;
    2; 3;0,1,2;, 4;0,1,2,3;;
    MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 4;0,0,0,0;; }
    MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }
    MeshMaterialList { 1; 2; 0,0;; {Red} }
    SkinWeights { "Bone"; 2; 0,3; 0.5,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  }
}
AnimationSet Walk { Animation { {Bone} AnimationKey { 2; 2; 0;3;0,0,0;;, 30;3;0,1,0;;; } } }
)");
  // From here the tokens repeat the text above object by object and in the same order. A value
  // changed in one form must be changed in the other, or the comparison fails.
  BinaryWriter b(float64);
  // The eleven material values go out as a single float list: four of diffuse colour, the power,
  // three specular and three emissive.
  b.Object("Material", "Red").Floats({1, 0, 0, 1, 5, 1, 1, 1, 0, 0, 0});
  b.Object("TextureFilename").String("red.png").Close().Close();
  b.Object("Frame", "Root");
  b.Object("FrameTransformMatrix").Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}).Close();
  b.Object("Frame", "Bone").Close();
  // The face count and all faces share one integer list: 2 faces, then 3 corners 0, 1, 2, then 4
  // corners 0, 1, 2, 3.
  b.Object("Mesh", "Body").Ints({4}).Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}).Ints({2, 3, 0, 1, 2, 4, 0, 1, 2, 3});
  b.Object("MeshNormals").Ints({1}).Floats({0, 0, -1}).Ints({2, 3, 0, 0, 0, 4, 0, 0, 0, 0}).Close();
  b.Object("MeshTextureCoords").Ints({4}).Floats({0, 0, 1, 0, 1, 1, 0, 1}).Close();
  b.Object("MeshMaterialList").Ints({1, 2, 0, 0}).Reference("Red").Close();
  // The integer list holds the weight count 2 and the vertices 0 and 3. The float list holds the
  // two weights followed by the 16 matrix values, 18 in all.
  b.Object("SkinWeights").String("Bone").Ints({2, 0, 3}).Floats({0.5f, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).Close();
  // Closes the mesh Body and then the frame Root.
  b.Close().Close();
  b.Object("AnimationSet", "Walk").Object("Animation").Reference("Bone");
  // Integers and floats alternate, as the times are integers. The first list is the key type, the
  // key count 2, time 0 and the value count 3; after its three floats comes time 30 with its own
  // value count.
  b.Object("AnimationKey").Ints({2, 2, 0, 3}).Floats({0, 0, 0}).Ints({30, 3}).Floats({0, 1, 0}).Close();
  b.Close().Close();
  *binary = b.Bytes();
}

// Compares the parts of the two models that the sample fills, floats bit for bit. Counts are
// asserted before the arrays behind them, so a byte comparison cannot run past the shorter array.
// A failed ASSERT leaves just this function, and the caller still releases both models.
void ExpectSameModel(const ReadModel& a, const ReadModel& b) {
  ASSERT_EQ(a.frameCount, b.frameCount);
  for (ReadFrame *fa = a.firstFrame, *fb = b.firstFrame; fa && fb; fa = fa->next, fb = fb->next) {
    EXPECT_STREQ(fa->name, fb->name);
    EXPECT_EQ(std::memcmp(&fa->localMatrix, &fb->localMatrix, sizeof(MAT44F)), 0) << fa->name;
    // The frames of the two models lie at different addresses, so parents are compared by id, with
    // -1 for a frame without a parent.
    EXPECT_EQ(fa->parent ? fa->parent->id : -1, fb->parent ? fb->parent->id : -1);
  }
  ASSERT_EQ(a.meshCount, b.meshCount);
  const ReadMesh* ma = a.firstMesh;
  const ReadMesh* mb = b.firstMesh;
  ASSERT_EQ(ma->positionCount, mb->positionCount);
  EXPECT_EQ(std::memcmp(ma->positions, mb->positions, sizeof(VEC3F) * ma->positionCount), 0);
  ASSERT_EQ(ma->normalCount, mb->normalCount);
  EXPECT_EQ(std::memcmp(ma->normals, mb->normals, sizeof(VEC3F) * ma->normalCount), 0);
  ASSERT_EQ(ma->uvCount[0], mb->uvCount[0]);
  EXPECT_EQ(std::memcmp(ma->uvs[0], mb->uvs[0], sizeof(ReadUv) * ma->uvCount[0]), 0);
  ASSERT_EQ(ma->faceCount, mb->faceCount);
  for (int f = 0; f < ma->faceCount; ++f) {
    ASSERT_EQ(ma->faces[f].vertexCount, mb->faces[f].vertexCount);
    for (int c = 0; c < ma->faces[f].vertexCount; ++c)
      for (int k = 0; k < 2; ++k) EXPECT_EQ(ma->faces[f].index[k][c], mb->faces[f].index[k][c]);
    EXPECT_EQ(ma->faces[f].material, mb->faces[f].material);
  }
  ASSERT_EQ(ma->skinWeightCount, mb->skinWeightCount);
  const ReadSkinWeight* wa = ma->skinWeights[0];
  const ReadSkinWeight* wb = mb->skinWeights[0];
  EXPECT_EQ(wa->targetFrame, wb->targetFrame);
  ASSERT_EQ(wa->count, wb->count);
  EXPECT_EQ(std::memcmp(wa->vertex, wb->vertex, sizeof(int) * wa->count), 0);
  EXPECT_EQ(std::memcmp(wa->weight, wb->weight, sizeof(float) * wa->count), 0);
  ASSERT_EQ(a.materialCount, b.materialCount);
  EXPECT_EQ(std::memcmp(a.firstMaterial->diffuse, b.firstMaterial->diffuse, sizeof(float) * 16), 0);
  ASSERT_EQ(a.textureCount, b.textureCount);
  EXPECT_STREQ(a.firstTexture->colorPath, b.firstTexture->colorPath);
  ASSERT_EQ(a.keySetCount, b.keySetCount);
  const ReadKeySet* ka = a.firstKeySet;
  const ReadKeySet* kb = b.firstKeySet;
  ASSERT_EQ(ka->keyCount, kb->keyCount);
  // A key here is three floats, 12 bytes. The size fits the one key set of the sample and would
  // have to change if the sample used another kind.
  EXPECT_EQ(std::memcmp(ka->values, kb->values, 12 * ka->keyCount), 0);
  EXPECT_EQ(std::memcmp(ka->times, kb->times, 4 * ka->keyCount), 0);
  EXPECT_EQ(a.firstAnimSet->length, b.firstAnimSet->length);
}

TEST(XForms, TextAndBinaryGiveTheSameReadModel) {
  // The sample is written once with 4-byte and once with 8-byte floats. Widening a float to a
  // double loses nothing, so the exact comparison holds for both.
  for (bool float64 : {false, true}) {
    std::string text;
    std::vector<uint8_t> binary;
    WriteBoth(&text, &binary, float64);
    LogCapture log;
    ReadModel fromText, fromBinary;
    ASSERT_EQ(ReadText(text, &fromText), 0) << log.Text();
    ASSERT_EQ(ReadXFile(binary.data(), binary.size(), "b.x", "b", &fromBinary), 0) << log.Text();
    EXPECT_EQ(fromText.frameCount, 3);  // Root, Bone, Body
    ExpectSameModel(fromText, fromBinary);
    ReadModelRelease(&fromText);
    ReadModelRelease(&fromBinary);
  }
}

TEST(XForms, BinaryTokensRunningPastTheEndAreRefused) {
  std::string text;
  std::vector<uint8_t> binary;
  WriteBoth(&text, &binary, false);
  // Every cut of the file fails or reads cleanly; none reads past its end.
  for (size_t cut = 16; cut < binary.size(); cut += 3) {
    // The cut bytes are copied to a buffer of their own, so what followed the cut in the full file
    // is not there to be read by accident. Cuts start at 16, the bare header, and step by 3, so
    // they fall inside tokens as well as between them.
    std::vector<uint8_t> part(binary.begin(), binary.begin() + static_cast<long>(cut));
    ReadModel model;
    LogCapture log;
    // Either result is accepted, because a cut may fall where the objects read so far are
    // complete. Only a successful read leaves a model to release.
    if (ReadXFile(part.data(), part.size(), "b.x", "b", &model) == 0) ReadModelRelease(&model);
  }
  // A list whose count reaches beyond the file, and a name of 4 GB.
  for (uint32_t count : {0x40000000u, 0xFFFFFFFFu}) {
    BinaryWriter b;
    // The integer list is written by hand because Ints would write the true count. One value
    // follows. In 32-bit arithmetic 0x40000000 values of 4 bytes come to exactly 0, so a size
    // check must not be done in that width.
    b.Object("Mesh").Code(6).U32(count).U32(3);
    LogCapture log;
    ReadModel model;
    EXPECT_EQ(ReadXFile(b.Bytes().data(), b.Bytes().size(), "b.x", "b", &model), -1);
    EXPECT_TRUE(log.Has("バイナリトークンがファイルの終端を越えています"));
  }
  BinaryWriter name;
  // The length starts at byte 18 and the name would start at byte 22. 0xFFFFFFF0 + 22 wraps to 6
  // in 32 bits, which would look like a position inside the file.
  name.Code(1).U32(0xFFFFFFF0u);
  LogCapture log;
  ReadModel model;
  EXPECT_EQ(ReadXFile(name.Bytes().data(), name.Bytes().size(), "b.x", "b", &model), -1);
}

TEST(XForms, BinaryListChecks) {
  // The writer is held by value, so each case keeps its bytes after the block that built it has
  // ended.
  struct Case {
    const char* name;
    BinaryWriter writer;
    const char* logPart;
  };
  std::vector<Case> cases;
  {
    BinaryWriter b;
    // Ten floats where a material needs eleven.
    b.Object("Material").Floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0}).Close();
    cases.push_back({"material of 10 values", b, "Load XFile : Material Not 11"});
  }
  {
    BinaryWriter b;
    // Here the kind of list is wrong, not its length: a material has to begin with floats.
    b.Object("Material").Ints({1}).Close();
    cases.push_back({"material of integers", b, "Load XFile : Material FloadList"});
  }
  {
    BinaryWriter b;
    // Three positions need 9 floats and the list has 6; the log gives both numbers.
    b.Object("Mesh").Ints({3}).Floats({0, 0, 0, 1, 0, 0}).Ints({0}).Close();
    cases.push_back({"positions of 6 values for 3", b, "Load XFile : Mesh Not 9 ( 6 )"});
  }
  {
    BinaryWriter b;
    b.Object("FrameTransformMatrix").Floats({1, 0, 0}).Close();
    cases.push_back({"matrix of 3", b, "Load XFile : FrameTransformMatrix Not 16 ( 3 )"});
  }
  {
    BinaryWriter b;
    // A matrix may also come as one list per row. The first row is complete and the second has 3
    // values; the log counts rows from 0 and so calls it No.1.
    b.Object("FrameTransformMatrix").Floats({1, 0, 0, 0}).Floats({0, 1, 0}).Close();
    cases.push_back({"matrix row of 3", b, "Load XFile : FrameTransformMatrix MatrixLine No.1 Not 4 ( 3 )"});
  }
  {
    BinaryWriter b;
    b.Object("XSkinMeshHeader").Ints({1, 2}).Close();
    cases.push_back({"skin header of 2", b, "Load XFile : XSkinMeshHeader Not 3 ( 2 )"});
  }
  {
    BinaryWriter b;
    // Two weights need a list of 3 integers, the count and two vertices, but it has 2. The 18
    // floats are right for two weights and a matrix, so the index list alone is at fault.
    b.Object("SkinWeights").String("B").Ints({2, 0}).Floats(std::vector<float>(18, 0.0f)).Close();
    cases.push_back({"skin indices short", b, "Load XFile : SkinWeights TargetVertex Not 3 ( 2 )"});
  }
  {
    BinaryWriter b;
    // One weight and the 16 matrix values make 17 floats, and only the weight is given.
    b.Object("SkinWeights").String("B").Ints({1, 0}).Floats({1}).Close();
    cases.push_back({"skin weights short", b, "Load XFile : SkinWeights WeightValue Not 17 ( 1 )"});
  }
  for (Case& c : cases) {
    LogCapture log;
    ReadModel model;
    const auto& bytes = c.writer.Bytes();
    EXPECT_EQ(ReadXFile(bytes.data(), bytes.size(), "b.x", "b", &model), -1) << c.name;
    EXPECT_TRUE(log.Has(c.logPart)) << c.name << "\n" << log.Text();
  }
}

TEST(XFixtures, VertexColoursKeepTheirValues) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(FixturePath("kwxport_test_cubewithvcolors.x"), &bytes)) GTEST_SKIP() << "fixture not present";
  ReadModel model;
  ASSERT_EQ(ReadXFile(bytes.data(), bytes.size(), "c.x", "c", &model), 0);
  const ReadMesh* mesh = model.firstMesh;
  // The 25 colours include the white entry at index 24, which is checked below.
  ASSERT_EQ(mesh->colorCount, 25);
  // Vertex 0 is written as 1, 0, 0, 1: red, not near black.
  EXPECT_FLOAT_EQ(mesh->colors[0].r, 1.0f);
  EXPECT_FLOAT_EQ(mesh->colors[0].g, 0.0f);
  EXPECT_FLOAT_EQ(mesh->colors[0].a, 1.0f);
  EXPECT_FLOAT_EQ(mesh->colors[24].g, 1.0f);  // the white colour of corners without one
  ReadModelRelease(&model);
}

TEST(XFixtures, SkinnedAnimatedCylinderCounts) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(FixturePath("anim_test.x"), &bytes)) GTEST_SKIP() << "fixture not present";
  ReadModel model;
  ASSERT_EQ(ReadXFile(bytes.data(), bytes.size(), "anim_test.x", "anim_test", &model), 0);
  // pCylinder1, its mesh frame pCylinderShape1, joint1, joint2, ikHandle1.
  EXPECT_EQ(model.frameCount, 5);
  EXPECT_EQ(model.skinWeightCount, 4);
  int found = 0;
  // A bone whose frame is not in the file has a negative targetFrame. Its weights stay in the list
  // and the read still succeeds, so this loop counts just the resolved ones.
  for (ReadSkinWeight* w = model.firstSkinWeight; w; w = w->next) found += w->targetFrame >= 0;
  EXPECT_EQ(found, 2) << "two of the four bones are in the file";
  ASSERT_EQ(model.animSetCount, 1);
  EXPECT_GT(model.firstAnimSet->animCount, 0);
  EXPECT_GT(model.firstAnimSet->length, 0.0f);
  ReadModelRelease(&model);
}

}  // namespace
