// The device remembers the pixel states it made under the current render states and textures,
// so that a draw after a state change that comes back to an earlier state does not rebuild it.
// Every setter between two draws must still change the second draw's picture exactly as a
// device that never saw the earlier state draws it, going to the new state and back again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform_d3d9/d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::FloatState;
using d3d9test::TLTexVertex;
using d3d9test::kTLTexFVF;

constexpr int kSize = 32;

// A 16 x 16 texture of two levels: a pattern in level 0 (seeded), one colour in level 1.
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* d, uint32_t seed) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(d->CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  if (!t) return nullptr;
  for (UINT level = 0; level < 2; ++level) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    const int n = 16 >> level;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        uint32_t c = level == 0 ? (seed * 2654435761u) ^ (uint32_t)(x * 40503 + y * 9973) * 0x9e3779b9u : 0x60c03010u ^ seed;
        static_cast<uint32_t*>(static_cast<void*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch))[x] = c;
      }
    t->UnlockRect(level);
  }
  return t;
}

struct Scene {
  Device d{kSize, kSize};
  IDirect3DTexture9* tex[2] = {nullptr, nullptr};
  Scene() {
    tex[0] = MakeTexture(d.dev, 1);
    tex[1] = MakeTexture(d.dev, 2);
    d->SetTexture(0, tex[0]);
    d->SetFVF(kTLTexFVF);
  }
  ~Scene() {
    d->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : tex)
      if (t) t->Release();
  }
  // The background, then a half-transparent quad over most of the target (a texel a pixel).
  std::vector<uint32_t> Draw() {
    // (A clear keeps to the viewport and scissor rectangle: the whole target is cleared.)
    D3DVIEWPORT9 vp;
    DWORD scissor = FALSE;
    d->GetViewport(&vp);
    d->GetRenderState(D3DRS_SCISSORTESTENABLE, &scissor);
    const bool partial = vp.Width != (DWORD)kSize || vp.Height != (DWORD)kSize || scissor;
    if (partial) {
      D3DVIEWPORT9 full{0, 0, kSize, kSize, 0.0f, 1.0f};
      d->SetViewport(&full);
      d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    }
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff204060, 1.0f, 0);
    if (partial) {
      d->SetViewport(&vp);
      d->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
    }
    const float a = 3.5f, b = 19.5f;
    const float u0 = 0.02f, u1 = 1.02f;  // (a third of a texel off the centres: filters show)
    TLTexVertex v[4] = {{a, a, 0.5f, 1, 0x80ff8040, u0, u0},
                        {b, a, 0.5f, 1, 0x80ff8040, u1, u0},
                        {a, b, 0.5f, 1, 0x80ff8040, u0, u1},
                        {b, b, 0.5f, 1, 0x80ff8040, u1, u1}};
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex)), D3D_OK);
    return d.Pixels();
  }
};

struct SetterCase {
  const char* name;
  std::function<void(Scene&)> change, undo;
};

void RS(Scene& s, D3DRENDERSTATETYPE state, DWORD value) { EXPECT_EQ(s.d->SetRenderState(state, value), D3D_OK); }

std::vector<SetterCase> Cases() {
  auto rs = [](D3DRENDERSTATETYPE state, DWORD on, DWORD off) {
    return std::make_pair<std::function<void(Scene&)>, std::function<void(Scene&)>>(
        [=](Scene& s) { RS(s, state, on); }, [=](Scene& s) { RS(s, state, off); });
  };
  std::vector<SetterCase> cases;
  auto add = [&](const char* name, std::pair<std::function<void(Scene&)>, std::function<void(Scene&)>> p) {
    cases.push_back(SetterCase{name, p.first, p.second});
  };
  add("AlphaBlendEnable", {[](Scene& s) {
                             RS(s, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                             RS(s, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                             RS(s, D3DRS_ALPHABLENDENABLE, TRUE);
                           },
                           [](Scene& s) { RS(s, D3DRS_ALPHABLENDENABLE, FALSE); }});
  add("AlphaTest", {[](Scene& s) {
                      RS(s, D3DRS_ALPHATESTENABLE, TRUE);
                      RS(s, D3DRS_ALPHAREF, 0x80);
                      RS(s, D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                    },
                    [](Scene& s) { RS(s, D3DRS_ALPHATESTENABLE, FALSE); }});
  add("ColorWriteEnable", rs(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN, 0xf));
  add("TextureFactor", {[](Scene& s) {
                          s.d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
                          RS(s, D3DRS_TEXTUREFACTOR, 0xff3080c0);
                        },
                        [](Scene& s) { s.d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE); }});
  add("FogEnable", {[](Scene& s) {
                      RS(s, D3DRS_FOGCOLOR, 0xff00ff00);
                      RS(s, D3DRS_FOGENABLE, TRUE);
                      RS(s, D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
                      RS(s, D3DRS_FOGSTART, FloatState(0.0f));
                      RS(s, D3DRS_FOGEND, FloatState(1.0f));
                    },
                    [](Scene& s) { RS(s, D3DRS_FOGENABLE, FALSE); }});
  add("DepthTest", {[](Scene& s) {
                      RS(s, D3DRS_ZENABLE, D3DZB_TRUE);
                      RS(s, D3DRS_ZFUNC, D3DCMP_GREATER);
                    },
                    [](Scene& s) { RS(s, D3DRS_ZENABLE, D3DZB_FALSE); }});
  add("ScissorTest", {[](Scene& s) {
                        RECT r{0, 0, 10, 12};
                        s.d->SetScissorRect(&r);
                        RS(s, D3DRS_SCISSORTESTENABLE, TRUE);
                      },
                      [](Scene& s) { RS(s, D3DRS_SCISSORTESTENABLE, FALSE); }});
  add("ScissorRect", {[](Scene& s) {
                        RS(s, D3DRS_SCISSORTESTENABLE, TRUE);
                        RECT r{6, 2, 14, 30};
                        s.d->SetScissorRect(&r);
                      },
                      [](Scene& s) {
                        RECT r{0, 0, kSize, kSize};
                        s.d->SetScissorRect(&r);
                      }});
  add("Viewport", {[](Scene& s) {
                     D3DVIEWPORT9 vp{0, 0, 12, 12, 0.0f, 1.0f};
                     s.d->SetViewport(&vp);
                   },
                   [](Scene& s) {
                     D3DVIEWPORT9 vp{0, 0, kSize, kSize, 0.0f, 1.0f};
                     s.d->SetViewport(&vp);
                   }});
  add("SetTexture", {[](Scene& s) { s.d->SetTexture(0, s.tex[1]); }, [](Scene& s) { s.d->SetTexture(0, s.tex[0]); }});
  add("SetTextureNull", {[](Scene& s) { s.d->SetTexture(0, nullptr); }, [](Scene& s) { s.d->SetTexture(0, s.tex[0]); }});
  add("TextureStageColorOp",
      {[](Scene& s) { s.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD); },
       [](Scene& s) { s.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE); }});
  add("SamplerFilter", {[](Scene& s) {
                          s.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
                          s.d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
                        },
                        [](Scene& s) {
                          s.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
                          s.d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
                        }});
  add("SamplerMaxMipLevel", {[](Scene& s) {
                               s.d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
                               s.d->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
                             },
                             [](Scene& s) { s.d->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0); }});
  add("SamplerLodBias", {[](Scene& s) {
                           s.d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
                           s.d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatState(1.0f));
                         },
                         [](Scene& s) { s.d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatState(0.0f)); }});
  add("TextureSetLOD", {[](Scene& s) {
                          s.d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
                          s.tex[0]->SetLOD(1);
                        },
                        [](Scene& s) { s.tex[0]->SetLOD(0); }});
  return cases;
}

TEST(StateMemo, EverySetterBetweenDrawsChangesTheNextDrawAsAFreshDevice) {
  for (const SetterCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The pictures of the two states, each drawn by a device that never saw the other.
    std::vector<uint32_t> before, after;
    {
      Scene s;
      before = s.Draw();
    }
    {
      Scene s;
      c.change(s);
      after = s.Draw();
    }
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before, after) << "the change shows in no pixel: the case tests nothing";
    // One device going back and forth: each draw meets a state it made a moment ago.
    Scene s;
    EXPECT_EQ(s.Draw(), before);
    for (int round = 0; round < 2; ++round) {
      c.change(s);
      EXPECT_EQ(s.Draw(), after) << "round " << round;
      c.undo(s);
      EXPECT_EQ(s.Draw(), before) << "round " << round;
    }
  }
}

// Two draws in one frame under states the device remembers: each keeps its own state.
TEST(StateMemo, AlternatingStatesInOneFrameMatchSeparateFrames) {
  // Six quads alternating blending and two textures; `freshStates` tells the device of a new
  // projection before every draw (an input every remembered state depends on), so each draw
  // is made by a fresh state build; `flushAt` reads the pixels after that draw.
  auto drawSix = [](Scene& scene, bool freshStates, int flushAt) {
    scene.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff204060, 1.0f, 0);
    for (int i = 0; i < 6; ++i) {
      if (freshStates) {
        D3DMATRIX m{};
        m._11 = m._22 = m._33 = m._44 = 1.0f;
        m._41 = (float)i * 1e-7f;
        scene.d->SetTransform(D3DTS_PROJECTION, &m);
      }
      RS(scene, D3DRS_ALPHABLENDENABLE, (i & 1) ? TRUE : FALSE);
      RS(scene, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      RS(scene, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      scene.d->SetTexture(0, scene.tex[(i >> 1) & 1]);
      const float x = (float)(i * 4) - 0.5f;
      TLTexVertex v[4] = {{x, x, 0.5f, 1, 0x80ff8040, 0, 0},
                          {x + 8, x, 0.5f, 1, 0x80ff8040, 0.5f, 0},
                          {x, x + 8, 0.5f, 1, 0x80ff8040, 0, 0.5f},
                          {x + 8, x + 8, 0.5f, 1, 0x80ff8040, 0.5f, 0.5f}};
      ASSERT_EQ(scene.d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex)), D3D_OK);
      if (i == flushAt) (void)scene.d.Pixels();  // a flush in the middle
    }
  };
  Scene a;
  ASSERT_NO_FATAL_FAILURE(drawSix(a, false, 2));
  const std::vector<uint32_t> together = a.d.Pixels();
  Scene b;
  ASSERT_NO_FATAL_FAILURE(drawSix(b, true, -1));
  EXPECT_EQ(together, b.d.Pixels());
}

}  // namespace
