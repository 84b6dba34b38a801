// Programmable stages through the device: shader creation and refusal, vertex shaders feeding
// the rasterizer, pixel shaders with textures, kill and depth, 3.0 semantics linked by name,
// relative constant reads out of range.
#include <string>

#include "tests/platform_d3d9/d3d9_fixture.h"
#include "tests/platform_d3d9_shader/shader_test_util.h"

using namespace d3d9test;
using kyshader::test::Asm;

namespace {

struct PosColorTex {
  float x, y, z;
  DWORD color;
  float u, v;
};

IDirect3DVertexDeclaration9* PosColorTexDecl(Device& d) {
  D3DVERTEXELEMENT9 e[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                           {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                           {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                           D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  EXPECT_EQ(d->CreateVertexDeclaration(e, &decl), D3D_OK);
  return decl;
}

// A quad over the whole target in clip space.
void FullQuad(Device& d, DWORD color) {
  PosColorTex v[4] = {{-1, 1, 0.5f, color, 0, 0}, {1, 1, 0.5f, color, 1, 0}, {-1, -1, 0.5f, color, 0, 1},
                      {1, -1, 0.5f, color, 1, 1}};
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(PosColorTex)), D3D_OK);
}

// Makes a vertex and pixel shader from their tokens and binds them with PosColorTexDecl.
void BindPrograms(Device& d, const std::vector<uint32_t>& vsCode, const std::vector<uint32_t>& psCode,
                  IDirect3DVertexShader9** vs, IDirect3DPixelShader9** ps, IDirect3DVertexDeclaration9** decl) {
  ASSERT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), vs), D3D_OK);
  ASSERT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), ps), D3D_OK);
  *decl = PosColorTexDecl(d);
  d->SetVertexDeclaration(*decl);
  d->SetVertexShader(*vs);
  d->SetPixelShader(*ps);
}

}  // namespace

// Version 1 code has no instruction lengths: tokens whose bits 24..27 are set (a negated
// source, the float 1.0 of a def) must not be taken for one.
TEST(D3D9Shaders, VersionOneCodeEndsAtItsEndToken) {
  Device d(4, 4);
  const char* sources[] = {
      "vs_1_1\ndcl_position v0\nmov oPos, -v0\n",
      "vs_1_1\ndef c0, 1, 0, 0, 0\ndcl_position v0\nadd oPos, v0, c0\n",
      "vs_1_1\ndef c1, 1, 1, 1, 1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmul oD0, -v1, c1\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const std::vector<uint32_t> code = Asm(source);
    ASSERT_FALSE(code.empty());
    // From a block of exactly its size (a read past it is what the address sanitizer sees),
    // and followed by nop tokens that hold no end token (a walk past the end runs into the
    // bound and fails in any build).
    std::vector<uint32_t> padded = code;
    padded.resize((1u << 20) + 64, 0);
    const std::vector<uint32_t>* const forms[] = {&code, &padded};
    for (const std::vector<uint32_t>* tokens : forms) {
      IDirect3DVertexShader9* shader = nullptr;
      ASSERT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(tokens->data()), &shader), D3D_OK);
      UINT size = 0;
      ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
      EXPECT_EQ(size, code.size() * 4);
      shader->Release();
    }
  }
  // An operand token where an instruction belongs is not walked as one.
  std::vector<uint32_t> bad = Asm(sources[0]);
  bad.insert(bad.begin() + 1, 0x80000000u);
  IDirect3DVertexShader9* shader = nullptr;
  EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(bad.data()), &shader), D3DERR_INVALIDCALL);
}

TEST(D3D9Shaders, CreationChecksCode) {
  Device d(4, 4);
  auto vs = Asm("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), &shader), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, vs.size() * 4);
  std::vector<uint32_t> back(vs.size());
  ASSERT_EQ(shader->GetFunction(back.data(), &size), D3D_OK);
  EXPECT_EQ(back, vs);
  shader->Release();
  // A pixel shader is not a vertex shader; a register out of range is refused by validation.
  auto ps = Asm("ps_2_0\nmov oC0, c0\n");
  EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(ps.data()), &shader), D3DERR_INVALIDCALL);
  std::vector<uint32_t> bad = vs;
  bad[bad.size() - 3] = 0x80000000u | 200;  // a source register number no vs_2_0 has
  EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(bad.data()), &shader), D3DERR_INVALIDCALL);
  // Versions above what the caps report are refused.
  auto ps3 = Asm("ps_3_0\nmov oC0, c0\n");
  IDirect3DPixelShader9* pixel = nullptr;
  EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(ps3.data()), &pixel), D3DERR_INVALIDCALL);
  D3D9TestSetShaderVersions(0x300, 0x300);
  Device d3(4, 4);
  EXPECT_EQ(d3->CreatePixelShader(reinterpret_cast<const DWORD*>(ps3.data()), &pixel), D3D_OK);
  pixel->Release();
  D3D9TestSetShaderVersions(0, 0);
  Device none(4, 4);
  EXPECT_EQ(none->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &pixel), D3DERR_INVALIDCALL);
  D3D9TestResetControls();
}

// A vertex shader transforms by a matrix in constants; a pixel shader modulates a texture by
// the colour; the result matches the same drawing done with fixed-function states.
TEST(D3D9Shaders, VertexAndPixelShaderDraw) {
  auto vsCode = Asm(
      "vs_2_0\n"
      "dcl_position v0\ndcl_color v1\ndcl_texcoord v2\n"
      "m4x4 oPos, v0, c0\n"
      "mov oD0, v1\n"
      "mov oT0, v2\n");
  auto psCode = Asm(
      "ps_2_0\n"
      "dcl v0\ndcl t0.xy\ndcl_2d s0\n"
      "texld r0, t0, s0\n"
      "mul r0, r0, v0\n"
      "mov oC0, r0\n");
  const uint32_t texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  auto render = [&](bool shaders) {
    Device d(16, 16, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* tex = nullptr;
    d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texels[y * 2 + x];
    tex->UnlockRect(0);
    d->SetTexture(0, tex);
    IDirect3DVertexDeclaration9* decl = PosColorTexDecl(d);
    d->SetVertexDeclaration(decl);
    // Scale by one half about the origin: the quad covers the middle 8x8 pixels.
    D3DMATRIX m{};
    m._11 = 0.5f;
    m._22 = 0.5f;
    m._33 = 1;
    m._44 = 1;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    if (shaders) {
      EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
      EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps), D3D_OK);
      d->SetVertexShader(vs);
      d->SetPixelShader(ps);
      // Constants hold the transposed matrix (rows of the m4x4 are its columns).
      float c[16];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i * 4 + j] = m.m[j][i];
      d->SetVertexShaderConstantF(0, c, 4);
    } else {
      d->SetTransform(D3DTS_WORLD, &m);
    }
    d.Clear(0xff000000);
    FullQuad(d, 0xff808080);
    auto px = d.Pixels();
    d.UseFixedFunction();
    d->SetTexture(0, nullptr);
    if (vs) vs->Release();
    if (ps) ps->Release();
    decl->Release();
    tex->Release();
    return px;
  };
  auto fixed = render(false);
  auto programmable = render(true);
  EXPECT_EQ(fixed[0], 0xff000000u);
  EXPECT_LE(ColorDistance(fixed[5 * 16 + 5], 0x800000), 1);
  for (size_t i = 0; i < fixed.size(); ++i)
    ASSERT_LE(ColorDistance(fixed[i], programmable[i], true), 1) << "pixel " << i;
}

// 3.0 shaders: a vertex output linked to the pixel input of the same semantic, vPos, texkill
// and a written depth.
TEST(D3D9Shaders, Version3LinkPositionKillAndDepth) {
  D3D9TestSetShaderVersions(0x300, 0x300);
  {
    Device d(8, 8, D3DFMT_A8R8G8B8, D3DFMT_D24X8);
    auto vsCode = Asm(
        "vs_3_0\n"
        "dcl_position v0\ndcl_color v1\n"
        "dcl_position o0\ndcl_normal2 o3.xyz\ndcl_texcoord5 o4\n"
        "mov o0, v0\n"
        "mov o3.xyz, v1\n"
        "mov o4, c0\n");
    auto psCode = Asm(
        "ps_3_0\n"
        "dcl_normal2 v2.xyz\ndcl_texcoord5 v5\ndcl vPos.xy\n"
        "def c1, 4, 0, 0, 0\n"
        "add r0, vPos.x, -c1.x\n"
        "texkill r0\n"  // pixels left of x = 4 are killed
        "mov oC0.xyz, v2\n"
        "mov oC0.w, v5.x\n"
        "mov oDepth, v5.y\n");
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindPrograms(d, vsCode, psCode, &vs, &ps, &decl));
    float c0[4] = {0.25f, 0.125f, 0, 0};
    d->SetVertexShaderConstantF(0, c0, 1);
    d->SetRenderState(D3DRS_ZENABLE, TRUE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    FullQuad(d, 0xffff8000);
    auto px = d.Pixels();
    EXPECT_EQ(px[2 * 8 + 1], 0u);  // killed
    EXPECT_LE(ColorDistance(px[2 * 8 + 5], 0x40ff8000, true), 1);
    // The written depth (0.125) is what later draws test against: a draw at 0.2 fails LESS.
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d.UseFixedFunction();
    d.Quad(0, 0, 8, 8, 0xff0000ff, 0.2f);
    px = d.Pixels();
    EXPECT_EQ(px[2 * 8 + 1] & 0xffffff, 0x0000ffu);  // killed pixels kept the cleared depth
    EXPECT_LE(ColorDistance(px[2 * 8 + 5], 0x40ff8000, true), 1);
    vs->Release();
    ps->Release();
    decl->Release();
  }
  D3D9TestResetControls();
}

// Colour inputs of a pixel shader arrive clamped to [0, 1] even from a 3.0 vertex shader,
// whose outputs are not clamped; texture coordinates arrive as written.
TEST(D3D9Shaders, PixelShaderColourInputsAreClamped) {
  D3D9TestSetShaderVersions(0x300, 0x300);
  {
    Device d(8, 8, D3DFMT_A8R8G8B8);
    auto vsCode = Asm(
        "vs_3_0\n"
        "dcl_position v0\n"
        "dcl_position o0\ndcl_color0 o1\ndcl_texcoord0 o2\n"
        "mov o0, v0\n"
        "mov o1, c0\n"
        "mov o2, c0\n");
    auto psCode = Asm(
        "ps_3_0\n"
        "dcl_color0 v0\ndcl_texcoord0 v1\n"
        "def c1, 0.5, 0.5, 0.5, 0.25\n"
        "mul r0, v0, c1\n"        // (0.5, 0, 0.25, 0.25) from the clamped (1, 0, 0.5, 1)
        "mul r1, v1, c1\n"        // (1, -0.5, 0.25, 0.5) from the unclamped (2, -1, 0.5, 2)
        "add r0.y, r0.y, r1.x\n"  // green: 1
        "mov oC0, r0\n");
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindPrograms(d, vsCode, psCode, &vs, &ps, &decl));
    float c0[4] = {2, -1, 0.5f, 2};
    d->SetVertexShaderConstantF(0, c0, 1);
    d.Clear(0xff000000);
    FullQuad(d, 0xffffffff);
    auto px = d.Pixels();
    for (size_t i = 0; i < px.size(); ++i) ASSERT_LE(ColorDistance(px[i], 0x4080ff40, true), 1) << "pixel " << i;
    d.UseFixedFunction();
    vs->Release();
    ps->Release();
    decl->Release();
  }
  D3D9TestResetControls();
}

// A vertex shader samples a texture that an earlier, still pending draw rendered into: the
// texture shows that draw, not the pixels from before it.
TEST(D3D9Shaders, VertexTextureSeesPendingRendering) {
  D3D9TestSetShaderVersions(0x300, 0x300);
  {
    Device d(4, 4, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    target->GetSurfaceLevel(0, &level);
    d->GetRenderTarget(0, &back);
    d->SetRenderTarget(0, level);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);  // pending until something needs it
    d->SetRenderTarget(0, back);
    auto vsCode = Asm(
        "vs_3_0\n"
        "dcl_position v0\ndcl_2d s0\n"
        "dcl_position o0\ndcl_color o1\n"
        "def c0, 0.5, 0.5, 0, 0\n"
        "texldl r0, c0, s0\n"
        "mov o0, v0\n"
        "mov o1, r0\n");
    auto psCode = Asm("ps_3_0\ndcl_color v0\nmov oC0, v0\n");
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindPrograms(d, vsCode, psCode, &vs, &ps, &decl));
    d->SetTexture(D3DVERTEXTEXTURESAMPLER0, target);
    d.Clear(0xff000000);
    FullQuad(d, 0xff00ff00);
    EXPECT_EQ(d.At(1, 1), 0xff0000u);
    d->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
    d.UseFixedFunction();
    vs->Release();
    ps->Release();
    decl->Release();
    level->Release();
    back->Release();
    target->Release();
  }
  D3D9TestResetControls();
}

// Relative addressing past the constant file reads nothing harmful, and the draw completes.
TEST(D3D9Shaders, RelativeConstantReadOutOfRange) {
  Device d(4, 4);
  auto vsCode = Asm(
      "vs_2_0\n"
      "dcl_position v0\n"
      "def c0, 200, 0, 0, 0\n"
      "mova a0.x, c0.x\n"
      "mov oPos, v0\n"
      "mov oD0, c[a0.x + 100]\n");
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
  IDirect3DVertexDeclaration9* decl = PosColorTexDecl(d);
  d->SetVertexDeclaration(decl);
  d->SetVertexShader(vs);
  FullQuad(d, 0);
  d.Pixels();
  d->SetVertexShader(nullptr);
  vs->Release();
  decl->Release();
}
