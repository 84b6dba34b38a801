// Draw settings, the device state cache, blend modes and stage programs, PrepareDrawState.
#include "graphics/draw_state.h"

#include <cstring>
#include <initializer_list>

#include "core/log.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_setup.h"
#include "graphics/graphics_clients.h"
#include "graphics/lights.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "kylib/KyLib.h"

// Turns the program's draw settings into Direct3D 9 state just before a draw. The Change functions
// store values in g_settings, and PrepareDrawState later compares those with what the last
// preparation read and sends what differs. State goes out through the Cached setters, which skip
// the device call when g_cache already holds the value as known. Blending takes a longer path:
// ApplyBlendState joins a row of this table with a prebuilt stage block and hands the result to
// ApplyStageProgram. ForgetCachedDeviceObjects makes the mirror unknown, so that the next sends
// are not skipped, while ResendDeviceStates pushes mirrored values to the device again.
const BlendModeEntry kBlendModeTable[BLEND_MODE_COUNT] = {
    {-1, -1, 0, D3DBLENDOP_ADD, 0},                                             // 0 opaque
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1},            // 1 alpha
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1},                    // 2 add
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1},               // 3 subtract
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1},                   // 4 multiply
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1},                    // 5 add (emulation)
    {-1, -1, 0, D3DBLENDOP_ADD, 0},                                             // 6 as 0
    {-1, -1, 0, D3DBLENDOP_ADD, 1},                                             // 7 keep factors
    {D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1},                        // 8 destination kept
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1},               // 9 invert
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 2, D3DBLENDOP_ADD, 1},            // 10 complement
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 1, D3DBLENDOP_ADD, 1},                   // 11 multiply toward white
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1},            // 12 alpha x4
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1},                    // 13 add x4
    {D3DBLEND_ZERO, D3DBLEND_ONE, 0, D3DBLENDOP_ADD, 1},                        // 14 replace
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_REVSUBTRACT, 1},            // 15 reverse subtract
};

namespace {

// Holds what the program asked for, while g_cache holds what the device was last told. The two may
// differ until the next PrepareDrawState.
DrawSettings g_settings;

// ---- the mirror ----------------------------------------------------------------------------------
struct Cache {
  // Indexed by the D3DRENDERSTATETYPE value. An entry may be used to skip a send only where
  // renderKnown is true for the same index.
  DWORD renderState[256];
  bool renderKnown[256];
  // Eight samplers by state type, with 13 as the highest index SetSS accepts.
  DWORD sampler[8][14];
  bool samplerKnown[8][14];
  // Eight stages by state type, with 32 as the highest index SetTextureStageStateCached accepts.
  DWORD stage[8][33];
  bool stageKnown[8][33];
  // Compared by address to find out whether a bind is needed. The code here takes no reference on
  // these pointers.
  IDirect3DBaseTexture9* texture[8];
  bool textureKnown[8];
  MAT44F textureMatrix[8];
  IDirect3DVertexShader9* vertexShader;
  IDirect3DPixelShader9* pixelShader;
  // A declaration and an FVF replace each other on the device, so setting one clears the mirror of
  // the other.
  IDirect3DVertexDeclaration9* declaration;
  DWORD fvf;
  // One flag covers both shader pointers. While it is false, a null pointer above means "not
  // known" rather than "no shader".
  bool shadersKnown;
  D3DMATERIAL9 material;
  float ambient[4];
  // Stage count of the last program sent. Filter changes go to just this many samplers, and a
  // program with another count sends the filter again.
  int stagesInUse;
  // While nonzero, the setters that test it send a value even when the mirror already matches.
  int force;
  // blendDirty asks for the whole stage program to be built again. textureChanged asks for the
  // drawn texture alone to be bound again, in the same program.
  int blendDirty, textureChanged;
  // The blend-related values PrepareDrawState stores.
  IDirect3DBaseTexture9* drawTexture;
  int drawTextureStage;  // the stage the last built program binds drawTexture to
  bool applyingBlend;    // inside ApplyBlendState: its texture binds are the program's own
  // Copies of the choices the current stage program was built from. PrepareDrawState compares new
  // choices with them to decide whether blendDirty must be set.
  int blendMode, blendedAlpha, testedAlpha, colorModulate, alphaModulate;
  int alphaTestMode, alphaTestParam;
  int filterMode, anisotropy;
  // Set by ApplyBlendState: 0 when drawing without a texture, 1 with a texture, 2 with a texture
  // and a blend image, whose program reads two coordinate sets.
  int vertexKind;
  // Becomes 1 when the blend image's border parameter is 255, the end of the transition at which
  // nothing of the graph shows. It keeps its value until the next full program build.
  int suppressed;
  int textureTransformPending;
  int lastFlags;
  // True while the device still stands as the last preparation left it. A setter that really
  // changes render, sampler, stage, texture or shader state outside a preparation clears it.
  bool lastValid;
  bool preparing;  // inside PrepareDrawState: its own sends keep the last preparation
  // What the last preparation read: the same key with nothing marked dirty needs no work.
  struct Key {
    // A setting read by PrepareDrawState that is missing from this key needs another way to get
    // noticed, such as blendDirty, or a repeated draw will not pick up its change.
    int flags;
    IDirect3DBaseTexture9* texture;
    int hasAlpha, colorKeyed;
    int blendMode, blendParam, alphaTestMode, alphaTestParam, brightR, brightG, brightB;
    int filterMode, anisotropy, fogOn, blendGraph, cullMode3D, fillMode;
    int depthTest2D, depthWrite2D, depthTest3D, depthWrite3D, depthFunc3D, depthBias3D;
    bool operator==(const Key&) const = default;
  } lastKey;
  // The override descriptor.
  bool overrideOn;
  // Nonzero makes the override bind textures and coordinate indices while leaving the colour and
  // alpha operations alone.
  int overrideTexturesOnly;
  StageDescriptor overrideDescriptor;
  // Created on first use by WhiteTexture and owned here. ForgetCachedDeviceObjects releases it.
  IDirect3DTexture9* whiteTexture;
};
Cache g_cache;

// 4 groups x 2 image choices x 2 colour x 2 alpha x 3 alpha sources = 96 blocks. BuildBlocks and
// StageBlockOf must use the same index formula.
StageBlock g_blocks[96];
bool g_blocksBuilt = false;

// Packs plain ints into the narrow record fields. The result argument 0 stands for D3DTA_CURRENT
// when the record is sent.
StageRecord Record(int coord, int colorOp, int colorArg1, int colorArg2, int alphaOp, int alphaArg1, int alphaArg2) {
  StageRecord r{};
  r.coordIndex = coord;
  r.resultArg = 0;
  r.colorOp = (int16_t)colorOp;
  r.colorArg1 = (int16_t)colorArg1;
  r.colorArg2 = (int16_t)colorArg2;
  r.alphaOp = (int16_t)alphaOp;
  r.alphaArg1 = (int16_t)alphaArg1;
  r.alphaArg2 = (int16_t)alphaArg2;
  r.unused = 0;
  return r;
}

// Fields of -1 are left unsent by ApplyStageProgram, so a disabled stage changes just its two
// operations and its texture binding.
StageRecord DisabledRecord() {
  StageRecord r{};
  r.coordIndex = -1;
  r.resultArg = -1;
  r.alphaArg1 = r.alphaArg2 = r.colorArg1 = r.colorArg2 = -1;
  r.alphaOp = r.colorOp = D3DTOP_DISABLE;
  r.unused = 0;
  return r;
}

// The colour of the drawn texture: sel T / mod T D / mod4 T D / with ~T for group 2.
void TextureColour(StageRecord* r, int group, int colorModulate) {
  const int t = group == 2 ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
  // Group 3 multiplies by the diffuse colour whatever colorModulate says. A texture value of 0.25
  // with a diffuse of 1.0 comes out as 0.25 x 1.0 x 4 = 1.0, and larger products saturate.
  if (group == 3) {
    r->colorOp = D3DTOP_MODULATE4X;
    r->colorArg1 = D3DTA_TEXTURE;
    r->colorArg2 = D3DTA_DIFFUSE;
  } else if (colorModulate) {
    r->colorOp = D3DTOP_MODULATE;
    r->colorArg1 = (int16_t)t;
    r->colorArg2 = D3DTA_DIFFUSE;
  } else {
    // SELECTARG1 ignores the second argument, so the diffuse colour has no effect here and
    // brightness does not reach the pixel.
    r->colorOp = D3DTOP_SELECTARG1;
    r->colorArg1 = (int16_t)t;
    r->colorArg2 = D3DTA_DIFFUSE;
  }
}

// Fills the table once, on the first StageBlockOf call. Blocks start disabled with a count of 0,
// so combinations skipped below still hold a defined, empty program.
void BuildBlocks() {
  for (StageBlock& b : g_blocks) {
    b.count = 0;
    for (StageRecord& r : b.stages) r = DisabledRecord();
  }
  for (int group = 0; group < 4; ++group) {
    for (int image = 0; image < 2; ++image) {
      // ApplyBlendState asks for a blend image with group 0 or 3 alone, so these combinations stay
      // empty.
      if (image && (group == 1 || group == 2)) continue;
      for (int cm = 0; cm < 2; ++cm) {
        for (int am = 0; am < 2; ++am) {
          for (int source = 0; source < 3; ++source) {
            // For example group 3, image 1, colour 1, alpha 0, source 2 gives 72 + 12 + 6 + 0 + 2
            // = 92. The largest index is 72 + 12 + 6 + 3 + 2 = 95.
            StageBlock& b = g_blocks[24 * group + 12 * image + 6 * cm + 3 * am + source];
            if (!image) {
              StageRecord r = Record(0, 0, 0, 0, 0, 0, 0);
              TextureColour(&r, group, cm);
              // Without a blend image, sources 1 and 2 give the same stage, since both take alpha
              // from the texture. Source 0 uses the diffuse alpha and ignores the texture's.
              if (source == 0) {
                r.alphaOp = D3DTOP_SELECTARG1;
                r.alphaArg1 = D3DTA_DIFFUSE;
                r.alphaArg2 = D3DTA_DIFFUSE;
              } else if (!am) {
                r.alphaOp = D3DTOP_SELECTARG1;
                r.alphaArg1 = D3DTA_TEXTURE;
                r.alphaArg2 = D3DTA_DIFFUSE;
              } else {
                r.alphaOp = D3DTOP_MODULATE;
                r.alphaArg1 = D3DTA_TEXTURE;
                r.alphaArg2 = D3DTA_DIFFUSE;
              }
              b.stages[0] = r;
              b.count = 1;
              if (group == 1) {
                // Fades the colour toward the texture factor as alpha falls: current x a + factor
                // x (1 - a). ApplyBlendState sets the factor to white, so under the multiply blend
                // a pixel with alpha 0 leaves the destination as it was.
                b.stages[1] = Record(1, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
                                     D3DTA_CURRENT, D3DTA_CURRENT);
                b.count = 2;
              }
              continue;
            }
            // With a blend image: stage 0 the blend image, stage 1 the drawn graph.
            b.stages[0] = Record(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR);
            // The drawn graph uses coordinate set 1, because set 0 belongs to the blend image in
            // stage 0.
            StageRecord x = Record(1, 0, 0, 0, 0, 0, 0);
            TextureColour(&x, group, cm);
            auto withAlpha = [](StageRecord r, int op, int a1, int a2) {
              r.alphaOp = (int16_t)op;
              r.alphaArg1 = (int16_t)a1;
              r.alphaArg2 = (int16_t)a2;
              return r;
            };
            // The graph's own alpha is ignored for source 0. The image's alpha, shifted by the
            // texture factor in stage 0, is multiplied by the diffuse alpha.
            if (source == 0) {
              b.stages[1] = withAlpha(x, D3DTOP_MODULATE, am ? D3DTA_DIFFUSE : D3DTA_CURRENT, am ? D3DTA_CURRENT : D3DTA_DIFFUSE);
              b.count = 2;
            } else if (source == 1) {
              // This stage leaves the colour alone and works on the mask alpha. The graph's
              // texture therefore moves on to stage 2, and ApplyBlendState has to bind it there
              // for this source.
              b.stages[1] = Record(1, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_CURRENT);
              StageRecord x2 = x;
              x2.coordIndex = 1;
              b.stages[2] = withAlpha(x2, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
              b.count = 3;
              // The diffuse alpha carries the blend parameter. It needs a stage of its own because
              // stage 2 already spends its one multiplication on the texture's alpha.
              if (am) {
                b.stages[3] = Record(0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
                b.count = 4;
              }
            } else {
              // With source 2 the graph is sampled in stage 1, so mask and texture alpha meet one
              // stage earlier than with source 1.
              b.stages[1] = withAlpha(x, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
              b.count = 2;
              if (am) {
                b.stages[2] = Record(1, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
                b.count = 3;
              }
            }
          }
        }
      }
    }
  }
  g_blocksBuilt = true;
}

IDirect3DDevice9* Device() { return GetD3DDevice(); }

// The common path for render states. It returns -1 without a device and 0 otherwise, including
// when the send was skipped, so 0 does not mean that a device call took place.
int SetRS(D3DRENDERSTATETYPE state, DWORD value) {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  const unsigned s = (unsigned)state & 255;
  if (!g_cache.force && g_cache.renderKnown[s] && g_cache.renderState[s] == value) return 0;
  // Vertices already queued were meant for the old value, so the batch has to go out before the
  // state changes. The same order holds in the other setters that flush.
  FlushVertexBatch();
  // A change from outside PrepareDrawState means the last preparation no longer describes the
  // device. The preparation's own sends must not clear the flag.
  if (!g_cache.preparing) g_cache.lastValid = false;
  d->SetRenderState(state, value);
  g_cache.renderState[s] = value;
  g_cache.renderKnown[s] = true;
  return 0;
}

// Works like SetRS for one sampler. The range checks also protect the mirror arrays, which have 8
// by 14 entries.
int SetSS(int sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  IDirect3DDevice9* d = Device();
  if (!d || sampler < 0 || sampler > 7 || (unsigned)type > 13) return -1;
  if (!g_cache.force && g_cache.samplerKnown[sampler][type] && g_cache.sampler[sampler][type] == value) return 0;
  FlushVertexBatch();
  if (!g_cache.preparing) g_cache.lastValid = false;
  d->SetSamplerState(sampler, type, value);
  g_cache.sampler[sampler][type] = value;
  g_cache.samplerKnown[sampler][type] = true;
  return 0;
}

// Direct3D 9 takes float render states as raw bits in a DWORD, so the bits are copied rather than
// the number converted: 1.0f becomes 0x3F800000.
DWORD AsDword(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Keeps the pixel shader constant in step with the fixed-function factor. The bytes go out lowest
// first as fractions of 255, so 0x80FFFFFF gives 1, 1, 1 and about 0.502.
void SendTextureFactor(DWORD factor) {
  if (SetRS(D3DRS_TEXTUREFACTOR, factor) == 0) {
    SetLibraryPixelFloat(5, (factor & 255) / 255.0f, ((factor >> 8) & 255) / 255.0f, ((factor >> 16) & 255) / 255.0f,
                         ((factor >> 24) & 255) / 255.0f);
  }
}

// A negative argument means "keep", which is how table rows holding -1 leave the current factors
// in place.
void SendBlendFactors(int source, int destination, int operation) {
  // "Keep" leaves the device value; under the force flag the mirror value is sent again.
  if (source >= 0) SetRS(D3DRS_SRCBLEND, (DWORD)source);
  else if (g_cache.force && g_cache.renderKnown[D3DRS_SRCBLEND] && g_cache.renderState[D3DRS_SRCBLEND] > 1)
    SetRS(D3DRS_SRCBLEND, g_cache.renderState[D3DRS_SRCBLEND]);
  if (destination >= 0) SetRS(D3DRS_DESTBLEND, (DWORD)destination);
  else if (g_cache.force && g_cache.renderKnown[D3DRS_DESTBLEND] && g_cache.renderState[D3DRS_DESTBLEND] > 1)
    SetRS(D3DRS_DESTBLEND, g_cache.renderState[D3DRS_DESTBLEND]);
  if (operation >= 0) SetRS(D3DRS_BLENDOP, (DWORD)operation);
}

void ApplyFilterToStages(int stages) {
  // Sampler states are sent whatever the mirror says, and the old flag is put back afterwards
  // because a caller may be in the middle of a forced resend itself.
  const int saved = g_cache.force;
  g_cache.force = 1;
  // A mode outside 0 to 2, such as the 3 set by InitDeviceStates, matches no branch and sends the
  // anisotropy alone.
  const int mode = g_cache.filterMode;
  for (int i = 0; i < stages && i < 8; ++i) {
    if (mode == 0) {
      SetSS(i, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
      SetSS(i, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      SetSS(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    } else if (mode == 1) {
      SetSS(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      SetSS(i, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      SetSS(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    } else if (mode == 2) {
      SetSS(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      SetSS(i, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
      SetSS(i, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
    SetSS(i, D3DSAMP_MAXANISOTROPY, (DWORD)g_cache.anisotropy);
  }
  g_cache.force = saved;
}

// The stage loop shared by the built-in blocks and a caller's descriptor.
struct StageProgram {
  int count;
  // Seven stages at most, which leaves the eighth device stage free for the one that ends the
  // cascade.
  StageDescriptorRecord stages[7];
};

// Sends stages in rising order, then one disabled stage so that leftovers of a longer earlier
// program take no part. A count of 1 touches stages 0 and 1, and a count of 7 touches all eight.
void ApplyStageProgram(const StageProgram& p, int texturesOnly) {
  const int count = p.count < 0 ? 0 : p.count > 7 ? 7 : p.count;
  // Stages coming into use may hold old filters, since filter changes reach just the stages in use
  // at the time. A new count therefore sends the filter to the whole range.
  if (count != g_cache.stagesInUse) {
    g_cache.stagesInUse = count;
    ApplyFilterToStages(count);
  }
  // One stage more than the program's count ends the cascade (at most eight).
  const int processed = count + 1 > 8 ? 8 : count + 1;
  for (int i = 0; i < processed; ++i) {
    // A disabled stage already ends the cascade, so the stages after it need no sending. With
    // texturesOnly the loop goes on, because the bindings themselves are wanted.
    if (i >= 2 && !texturesOnly && g_cache.stageKnown[i - 1][D3DTSS_ALPHAOP] &&
        g_cache.stage[i - 1][D3DTSS_ALPHAOP] == D3DTOP_DISABLE)
      break;
    StageDescriptorRecord r{};
    if (i < count) {
      r = p.stages[i];
    } else {
      r.texture = 0;
      r.coordIndex = -1;
      r.resultArg = -1;
      r.alphaArg1 = r.alphaArg2 = r.colorArg1 = r.colorArg2 = -1;
      r.alphaOp = r.colorOp = D3DTOP_DISABLE;
    }
    // The record carries the pointer as an integer. Zero unbinds, which also happens on the
    // closing stage.
    SetTextureCached(i, reinterpret_cast<IDirect3DBaseTexture9*>(r.texture));
    if (r.coordIndex >= 0) SetTextureStageStateCached(i, D3DTSS_TEXCOORDINDEX, (DWORD)r.coordIndex);
    if (texturesOnly) continue;
    // D3DTSS_RESULTARG is sent only when the device reports the temporary register. For the
    // remaining fields a negative value means "leave as it is".
    if (r.resultArg >= 0 && GetDeviceCaps().tempRegister)
      SetTextureStageStateCached(i, D3DTSS_RESULTARG, r.resultArg ? D3DTA_TEMP : D3DTA_CURRENT);
    if (r.alphaOp >= 0) SetTextureStageStateCached(i, D3DTSS_ALPHAOP, (DWORD)r.alphaOp);
    if (r.alphaArg1 >= 0) SetTextureStageStateCached(i, D3DTSS_ALPHAARG1, (DWORD)r.alphaArg1);
    if (r.alphaArg2 >= 0) SetTextureStageStateCached(i, D3DTSS_ALPHAARG2, (DWORD)r.alphaArg2);
    if (r.colorOp >= 0) SetTextureStageStateCached(i, D3DTSS_COLOROP, (DWORD)r.colorOp);
    if (r.colorArg1 >= 0) SetTextureStageStateCached(i, D3DTSS_COLORARG1, (DWORD)r.colorArg1);
    if (r.colorArg2 >= 0) SetTextureStageStateCached(i, D3DTSS_COLORARG2, (DWORD)r.colorArg2);
  }
}

// Widens a prebuilt block into a program the caller may change. The shared block stays untouched,
// and textures start at 0 for ApplyBlendState to fill in.
StageProgram ProgramOfBlock(const StageBlock& b) {
  StageProgram p{};
  p.count = b.count > 7 ? 7 : b.count;
  for (int i = 0; i < p.count; ++i) {
    const StageRecord& s = b.stages[i];
    StageDescriptorRecord& r = p.stages[i];
    r.texture = 0;
    r.coordIndex = s.coordIndex;
    r.resultArg = s.resultArg;
    r.alphaArg1 = s.alphaArg1;
    r.alphaArg2 = s.alphaArg2;
    r.alphaOp = s.alphaOp;
    r.colorArg1 = s.colorArg1;
    r.colorArg2 = s.colorArg2;
    r.colorOp = s.colorOp;
  }
  return p;
}

IDirect3DTexture9* WhiteTexture() {
  IDirect3DDevice9* d = Device();
  if (!d) return nullptr;
  if (!g_cache.whiteTexture) {
    IDirect3DTexture9* t = nullptr;
    if (d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
    D3DLOCKED_RECT lr{};
    if (t->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
      for (int y = 0; y < 8; ++y) {
        // Rows are stepped by the pitch the driver reports, which may be larger than the 32 bytes
        // that 8 pixels take.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch);
        for (int x = 0; x < 8; ++x) row[x] = 0xFFFFFFFF;
      }
      t->UnlockRect(0);
    }
    // Stored even when the lock failed, so creation is not tried again until
    // ForgetCachedDeviceObjects releases the texture.
    g_cache.whiteTexture = t;
  }
  return g_cache.whiteTexture;
}

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

DrawSettings& DS() { return g_settings; }

// Packs the settings as ARGB. Mode 0 ignores the parameter and is opaque; mode 1 with parameter
// 128 and full brightness gives 0x80FFFFFF. The shifts rely on components within 0 to 255, which
// the Change functions ensure by clamping.
uint32_t DrawColour() {
  const DrawSettings& s = g_settings;
  const uint32_t a = s.blendMode != 0 ? (uint32_t)s.blendParam : 255u;
  return a << 24 | (uint32_t)s.brightR << 16 | (uint32_t)s.brightG << 8 | (uint32_t)s.brightB;
}

// Changes settings without touching the device state cache. Marking the material and the light set
// as changed makes the next lit draw send them.
void ResetDrawSettings() {
  g_settings = DrawSettings{};
  D3DMATERIAL9& m = g_settings.material;
  m = D3DMATERIAL9{};
  m.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
  m.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
  m.Power = 20.0f;
  g_settings.materialChanged = 1;
  TransformState& t = TS();
  t.projectionSettings = ProjectionSettings{};
  MatIdentity(&t.projectionSettings.matrix);
  MarkLightSetChanged();
  // A negative handle means there is no default light yet, so calling this again does not create a
  // second one.
  if (DefaultLightHandle() < 0) CreateDefaultLight();
}

// Brings its arguments into range, so the index stays within the 96 blocks: the group is masked to
// 0 to 3, flags become 0 or 1, and the alpha source is clamped to 0 to 2.
const StageBlock& StageBlockOf(int group, int image, int colorModulate, int alphaModulate, int alphaSource) {
  if (!g_blocksBuilt) BuildBlocks();
  const int index = 24 * (group & 3) + 12 * (image ? 1 : 0) + 6 * (colorModulate ? 1 : 0) + 3 * (alphaModulate ? 1 : 0) +
                    (alphaSource < 0 ? 0 : alphaSource > 2 ? 2 : alphaSource);
  return g_blocks[index];
}

void SetForceStates(int force) { g_cache.force = force ? 1 : 0; }
int ForceStates() { return g_cache.force; }

// For use when the device's objects and states can no longer be relied on. Clearing the known
// flags is enough for state values, but pointers are nulled too so that a stale address cannot
// match a new object.
void ForgetCachedDeviceObjects() {
  Cache& c = g_cache;
  std::memset(c.renderKnown, 0, sizeof c.renderKnown);
  std::memset(c.samplerKnown, 0, sizeof c.samplerKnown);
  std::memset(c.stageKnown, 0, sizeof c.stageKnown);
  std::memset(c.textureKnown, 0, sizeof c.textureKnown);
  for (auto& t : c.texture) t = nullptr;
  c.vertexShader = nullptr;
  c.pixelShader = nullptr;
  c.declaration = nullptr;
  c.fvf = 0;
  c.shadersKnown = false;
  c.drawTexture = nullptr;
  c.lastValid = false;
  // The stage program is no longer known to be on the device: the next draw sends it whole.
  c.blendDirty = 1;
  // The white texture is owned by the cache, so it is released here and made again on demand.
  if (c.whiteTexture) {
    c.whiteTexture->Release();
    c.whiteTexture = nullptr;
  }
}

int SetAlphaBlendEnableCached(int on) { return SetRS(D3DRS_ALPHABLENDENABLE, on ? TRUE : FALSE); }
int SetAlphaTestEnableCached(int on) { return SetRS(D3DRS_ALPHATESTENABLE, on ? TRUE : FALSE); }
int SetZEnableCached(int on) { return SetRS(D3DRS_ZENABLE, on ? TRUE : FALSE); }
int SetZWriteCached(int on) { return SetRS(D3DRS_ZWRITEENABLE, on ? TRUE : FALSE); }
int SetZFuncCached(int func) { return SetRS(D3DRS_ZFUNC, (DWORD)func); }
int SetDepthBiasCached(int bias) { return SetRS(D3DRS_DEPTHBIAS, (DWORD)bias); }
int SetFillModeCached(int mode) { return SetRS(D3DRS_FILLMODE, (DWORD)mode); }
int SetShadeModeCached(int gouraud) { return SetRS(D3DRS_SHADEMODE, gouraud ? D3DSHADE_GOURAUD : D3DSHADE_FLAT); }
// Mode 0 turns culling off and 2 culls clockwise faces. Other values cull counter-clockwise faces.
int SetCullModeCached(int mode) {
  return SetRS(D3DRS_CULLMODE, mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW);
}
// The shader codes are updated even when the render state was already in place. The same holds for
// the fog enable and fog mode setters.
int SetLightingCached(int on) {
  const int r = SetRS(D3DRS_LIGHTING, on ? TRUE : FALSE);
  UpdateModelShaderCodes();
  return r;
}
int SetSpecularCached(int on) { return SetRS(D3DRS_SPECULARENABLE, on ? TRUE : FALSE); }
int SetDiffuseSourceCached(int vertex) { return SetRS(D3DRS_DIFFUSEMATERIALSOURCE, vertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL); }
int SetSpecularSourceCached(int vertex) { return SetRS(D3DRS_SPECULARMATERIALSOURCE, vertex ? D3DMCS_COLOR2 : D3DMCS_MATERIAL); }
// The mirror holds red, green, blue, alpha as fractions of 255, read through AmbientMirror. It is
// written even when SetRS fails for want of a device.
int SetAmbientCached(uint32_t argb) {
  const int r = SetRS(D3DRS_AMBIENT, argb);
  g_cache.ambient[0] = ((argb >> 16) & 255) / 255.0f;
  g_cache.ambient[1] = ((argb >> 8) & 255) / 255.0f;
  g_cache.ambient[2] = (argb & 255) / 255.0f;
  g_cache.ambient[3] = ((argb >> 24) & 255) / 255.0f;
  return r;
}
int SetFogEnableCached(int on) {
  const int r = SetRS(D3DRS_FOGENABLE, on ? TRUE : FALSE);
  UpdateModelShaderCodes();
  return r;
}
int SetFogModeCached(int mode) {
  const int r = SetRS(D3DRS_FOGVERTEXMODE, (DWORD)mode);
  if (ProgrammableShadersInUse()) {
    // At most one of the first three flags is true, naming the fog formula, and the fourth says
    // whether there is fog at all.
    const BOOL b[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
    SetShaderConstants(kConstVertexBool, kAreaLibrary, 0, b, 4, 1);
  }
  UpdateModelShaderCodes();
  return r;
}
int SetFogColorCached(uint32_t color) { return SetRS(D3DRS_FOGCOLOR, color); }
// Prepares linear fog as one multiply and add: end / range - distance / range. With start 100 and
// end 500 the constants are 1.25 and -0.0025, so distance 300 gives 1.25 - 0.75 = 0.5. The last
// value approximates e, the base of the exponential formulas.
static void SendFogConstants() {
  const DrawSettings& s = g_settings;
  const float range = s.fogEnd - s.fogStart;
  SetLibraryVertexFloat(10, s.fogEnd / range, -1.0f / range, s.fogDensity, 2.71828f);
}
// The render state comes from the argument but the constants come from g_settings, so the new
// value must be stored there before this call. The end and density setters work the same way.
int SetFogStartCached(float start) {
  const int r = SetRS(D3DRS_FOGSTART, AsDword(start));
  SendFogConstants();
  return r;
}
int SetFogEndCached(float end) {
  const int r = SetRS(D3DRS_FOGEND, AsDword(end));
  SendFogConstants();
  return r;
}
int SetFogDensityCached(float density) {
  const int r = SetRS(D3DRS_FOGDENSITY, AsDword(density));
  SendFogConstants();
  return r;
}
// Sends to the stages now in use. Stages added by a later program get the mode from
// ApplyStageProgram.
int SetFilterModeCached(int mode) {
  if (!Device()) return -1;
  if (mode < 0 || mode > 2) return -1;
  if (!g_cache.force && g_cache.filterMode == mode) return 0;
  g_cache.filterMode = mode;
  ApplyFilterToStages(g_cache.stagesInUse);
  return 0;
}
int SetAnisotropyCached(int value) {
  if (!Device()) return -1;
  if (value < 1) value = 1;
  if (!g_cache.force && g_cache.anisotropy == value) return 0;
  g_cache.anisotropy = value;
  for (int i = 0; i < g_cache.stagesInUse; ++i) SetSS(i, D3DSAMP_MAXANISOTROPY, (DWORD)value);
  return 0;
}
// The first send checks the device and the sampler number, so the other two need no test of their
// own.
int SetSamplerAddressCached(int sampler, int u, int v, int w) {
  if (SetSS(sampler, D3DSAMP_ADDRESSU, (DWORD)u) < 0) return -1;
  SetSS(sampler, D3DSAMP_ADDRESSV, (DWORD)v);
  SetSS(sampler, D3DSAMP_ADDRESSW, (DWORD)w);
  return 0;
}
int SetTextureCached(int stage, IDirect3DBaseTexture9* texture) {
  IDirect3DDevice9* d = Device();
  if (!d || stage < 0 || stage > 7) return -1;
  if (!g_cache.force && g_cache.textureKnown[stage] && g_cache.texture[stage] == texture) return 0;
  FlushVertexBatch();
  if (!g_cache.preparing) g_cache.lastValid = false;
  // A texture bound by anyone but the draw preparation (a screen change unbinding stage 0, a
  // filter pass, a model's layers) replaces one the last stage program may rely on: the next
  // preparation builds and binds the program again instead of trusting what it bound before.
  if (!g_cache.preparing && !g_cache.applyingBlend) g_cache.blendDirty = 1;
  d->SetTexture(stage, texture);
  // Recorded after the flush, so that queued vertices are dealt with while the mirror still names
  // their texture.
  g_cache.texture[stage] = texture;
  g_cache.textureKnown[stage] = true;
  return 0;
}
int SetTextureStageStateCached(int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  IDirect3DDevice9* d = Device();
  if (!d || stage < 0 || stage > 7 || (unsigned)type > 32) return -1;
  if (!g_cache.force && g_cache.stageKnown[stage][type] && g_cache.stage[stage][type] == value) return 0;
  FlushVertexBatch();
  if (!g_cache.preparing) g_cache.lastValid = false;
  d->SetTextureStageState(stage, type, value);
  g_cache.stage[stage][type] = value;
  g_cache.stageKnown[stage][type] = true;
  return 0;
}
// The matrix is sent without comparison, while the flag goes through the cache. Turning the
// transform on with a null matrix changes just the flag.
int SetTextureTransformCached(int stage, int on, const MAT44F* matrix) {
  IDirect3DDevice9* d = Device();
  if (!d || stage < 0 || stage > 7) return -1;
  if (on && matrix) {
    g_cache.textureMatrix[stage] = *matrix;
    FlushVertexBatch();
    d->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + stage), reinterpret_cast<const D3DMATRIX*>(matrix));
  }
  return SetTextureStageStateCached(stage, D3DTSS_TEXTURETRANSFORMFLAGS, on ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
}
// The mirror is trusted only while shadersKnown is true, so after ForgetCachedDeviceObjects even a
// null shader is sent.
int SetVertexShaderCached(IDirect3DVertexShader9* shader) {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  if (!g_cache.force && g_cache.shadersKnown && g_cache.vertexShader == shader) return 0;
  FlushVertexBatch();
  if (!g_cache.preparing) g_cache.lastValid = false;
  d->SetVertexShader(shader);
  g_cache.vertexShader = shader;
  g_cache.shadersKnown = true;
  return 0;
}
int SetPixelShaderCached(IDirect3DPixelShader9* shader) {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  if (!g_cache.force && g_cache.shadersKnown && g_cache.pixelShader == shader) return 0;
  FlushVertexBatch();
  if (!g_cache.preparing) g_cache.lastValid = false;
  d->SetPixelShader(shader);
  g_cache.pixelShader = shader;
  g_cache.shadersKnown = true;
  return 0;
}
int SetVertexDeclarationCached(IDirect3DVertexDeclaration9* declaration) {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  // A null declaration is not treated as already set, because null in the mirror also means that
  // an FVF is in use or that nothing is known.
  if (!g_cache.force && declaration && g_cache.declaration == declaration) return 0;
  FlushVertexBatch();
  d->SetVertexDeclaration(declaration);
  g_cache.declaration = declaration;
  g_cache.fvf = 0;
  return 0;
}
int SetFVFCached(DWORD fvf) {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  // A matching FVF counts only while no declaration has replaced it.
  if (!g_cache.force && g_cache.fvf == fvf && !g_cache.declaration) return 0;
  d->SetFVF(fvf);
  g_cache.fvf = fvf;
  g_cache.declaration = nullptr;
  return 0;
}
int SetMaterialCached(const D3DMATERIAL9& material) { return SetDeviceMaterial(material); }
const D3DMATERIAL9& MaterialMirror() { return g_cache.material; }
D3DMATERIAL9& MaterialMirrorMutable();
// Writing through this reference changes the mirror alone. ResendDeviceStates later passes
// whatever it holds to SetDeviceMaterial.
D3DMATERIAL9& MaterialMirrorMutable() { return g_cache.material; }
const float* AmbientMirror() { return g_cache.ambient; }
IDirect3DVertexShader9* BoundVertexShader() { return g_cache.vertexShader; }
IDirect3DPixelShader9* BoundPixelShader() { return g_cache.pixelShader; }
// An unknown state reads as 0, as in the other render state mirrors below, so callers see "off"
// until a value has been recorded.
int LightingMirror() { return g_cache.renderKnown[D3DRS_LIGHTING] ? (int)g_cache.renderState[D3DRS_LIGHTING] : 0; }
int FogEnableMirror() { return g_cache.renderKnown[D3DRS_FOGENABLE] ? (int)g_cache.renderState[D3DRS_FOGENABLE] : 0; }
int FogModeMirror() { return g_cache.renderKnown[D3DRS_FOGVERTEXMODE] ? (int)g_cache.renderState[D3DRS_FOGVERTEXMODE] : 0; }
int ZEnableMirror() { return g_cache.renderKnown[D3DRS_ZENABLE] ? (int)g_cache.renderState[D3DRS_ZENABLE] : 0; }
int CurrentVertexKind() { return g_cache.vertexKind; }
int DrawSuppressed() { return g_cache.suppressed; }
void SetTextureTransformPending() { g_cache.textureTransformPending = 1; }
void ForgetLastPreparedDraw() { g_cache.lastValid = false; }
void MarkBlendStateDirty() { g_cache.blendDirty = 1; }

// Builds and sends the blend states and stage program, and returns 0 when something was sent. It
// returns -1 without a device, outside hardware mode, or when nothing was marked as changed, so -1
// is not necessarily an error.
int ApplyBlendState() {
  IDirect3DDevice9* d = Device();
  Cache& c = g_cache;
  if (!d || !HardwareMode()) return -1;
  // While the flag is set, SetTextureCached does not take the program's own binds for foreign ones
  // and mark the blend state dirty again. The destructor clears it on each return path.
  struct Applying {
    Applying() { g_cache.applyingBlend = true; }
    ~Applying() { g_cache.applyingBlend = false; }
  } applying;
  // 1. A caller's descriptor in force.
  if (c.overrideOn) {
    // ApplyStageDescriptor sets blendDirty again at its end, so an override in force is sent anew
    // by each preparation that reaches the blend step.
    c.blendDirty = 0;
    c.textureChanged = 0;
    return ApplyStageDescriptor(&c.overrideDescriptor, c.overrideTexturesOnly, 0);
  }
  // 2. The fast path: only the drawn texture changed.
  if (!c.blendDirty && !c.force) {
    if (!c.textureChanged) return -1;
    // Relies on the last program still being on the device. Only the texture at the stage recorded
    // by that build has to be replaced.
    SetTextureCached(c.drawTextureStage, c.drawTexture);
    c.textureChanged = 0;
    return 0;
  }
  c.blendDirty = 0;
  c.textureChanged = 0;
  // 3.
  const int mode = c.blendMode < 0 || c.blendMode >= BLEND_MODE_COUNT ? 0 : c.blendMode;
  // A row lists the destination factor before the source factor, then the stage group, the
  // operation and the blend flag. Mode 1 thus gives source x alpha + destination x (1 - alpha).
  const BlendModeEntry& e = kBlendModeTable[mode];
  int destination = e.destination, source = e.source, operation = e.operation;
  // The table row for mode 3 approximates subtraction by source x (1 - destination). When the caps
  // flag allows it, this gives the true form instead: destination - source x alpha.
  if (mode == 3 && GetDeviceCaps().nativeBlendOp) {
    destination = D3DBLEND_ONE;
    source = D3DBLEND_SRCALPHA;
    operation = D3DBLENDOP_REVSUBTRACT;
  }
  int alphaBlend = (mode == 0 || mode == 6) ? 0 : 1;
  // 64 bits wide so that -1 can mean "do not send" and still differ from the valid factor
  // 0xFFFFFFFF.
  int64_t textureFactor = -1;
  int alphaTest = 0, alphaRef = -1, alphaFunc = -1;
  StageProgram program{};
  c.suppressed = 0;
  // 4.
  const bool blendImage = g_settings.blendGraph >= 0 && g_settings.blendTexture != nullptr;
  if (c.drawTexture && blendImage) {
    c.vertexKind = 2;
    const int group = (mode == 12 || mode == 13) ? 3 : 0;
    // The blended choice wins over the tested one. It selects the longer program in which the
    // graph sits in stage 2.
    const int alphaSource = c.blendedAlpha ? 1 : c.testedAlpha ? 2 : 0;
    program = ProgramOfBlock(StageBlockOf(group, 1, c.colorModulate, c.alphaModulate, alphaSource));
    program.stages[0].texture = reinterpret_cast<intptr_t>(g_settings.blendTexture);
    c.drawTextureStage = c.blendedAlpha && program.count > 2 ? 2 : 1;
    program.stages[c.drawTextureStage].texture = reinterpret_cast<intptr_t>(c.drawTexture);
    // Modes 0 and 6 have no factors of their own, but the soft transition below needs blending to
    // show the mask, so they get ordinary alpha factors.
    if (!e.alphaBlend || !alphaBlend) {
      destination = D3DBLEND_INVSRCALPHA;
      source = D3DBLEND_SRCALPHA;
    }
    const int n = g_settings.blendBorderParam, range = g_settings.blendBorderRange;
    if (n == 255) c.suppressed = 1;
    // A range of 0 or 1 gives a hard edge: pixels whose alpha is at least n are drawn and the rest
    // dropped, without blending. The factor's alpha of 0 leaves the mask unshifted in stage 0.
    if (range <= 1) {
      alphaTest = 1;
      // At n = 0 a reference of 0 would pass everything, so an image with its own alpha uses 1 and
      // its fully transparent pixels are still dropped.
      alphaRef = (n == 0 && alphaSource != 0) ? 1 : n;
      alphaFunc = D3DCMP_GREATEREQUAL;
      alphaBlend = 0;
      textureFactor = 0x00FFFFFF;
    } else {
      int a = 0;
      // Gives the widest ramp. n = 0 yields p = 512 and adds 255, so the whole mask saturates to
      // opaque. n = 128 yields q = 257, p = 255 and subtracts 1, close to the plain mask. n = 255
      // yields p = 0 and subtracts 255, leaving nothing.
      if (range > 128) {
        program.stages[1].alphaOp = D3DTOP_MODULATE;
        const int q = n * 512 / 255, p = 512 - q;
        if (p < 256) {
          program.stages[0].alphaOp = D3DTOP_SUBTRACT;
          a = 255 - p * 255 / 256;
        } else {
          program.stages[0].alphaOp = D3DTOP_ADD;
          a = (p - 256) * 255 / 256;
        }
      } else if (range > 64) {
        // Doubling the alpha halves the ramp to about 128 mask levels. n = 0 adds 128, which
        // doubled is opaque; n = 85 gives m = 256 and adds 0; n = 255 gives m = 768 and subtracts
        // 255.
        program.stages[1].alphaOp = D3DTOP_MODULATE2X;
        const int m = n * 768 / 255;
        if (m <= 256) {
          program.stages[0].alphaOp = D3DTOP_ADD;
          a = (256 - m) * 128 / 256;
        } else {
          program.stages[0].alphaOp = D3DTOP_SUBTRACT;
          a = 255 - (195840 - 255 * m) / 512;
        }
      } else {
        // Four times the alpha narrows the ramp to about 64 mask levels. n = 0 adds 64 and n = 51
        // gives m = 256 and adds 0. n = 153 gives m = 768 and subtracts 255 - 127 = 128, so mask
        // levels up to 128 vanish.
        program.stages[1].alphaOp = D3DTOP_MODULATE4X;
        const int m = n * 1280 / 255;
        if (m <= 256) {
          program.stages[0].alphaOp = D3DTOP_ADD;
          a = (256 - m) * 64 / 256;
        } else {
          program.stages[0].alphaOp = D3DTOP_SUBTRACT;
          a = 255 - (326400 - 255 * m) / 1024;
        }
      }
      alphaTest = 0;
      alphaBlend = 1;
      // The shift travels in the factor's alpha, which stage 0 adds to or subtracts from the mask.
      // The clamp keeps it within one byte.
      textureFactor = (int64_t)((uint32_t)Clamp255(a) << 24 | 0xFFFFFF);
    }
  } else if (c.drawTexture) {
    c.vertexKind = 1;
    // Reads the mirrored depth state, so PrepareDrawState has to settle the depth test before it
    // gets here.
    const int zTest = ZEnableMirror();
    const int alphaSource = c.blendedAlpha ? 1 : (c.testedAlpha || zTest) ? 2 : 0;
    program = ProgramOfBlock(StageBlockOf(e.stageGroup, 0, c.colorModulate, c.alphaModulate, alphaSource));
    c.drawTextureStage = 0;
    program.stages[0].texture = reinterpret_cast<intptr_t>(c.drawTexture);
    // A colour-keyed image drops pixels with alpha 16 or less. With just the depth test on, pixels
    // with alpha 0 are dropped, which keeps invisible pixels from writing depth.
    if (c.testedAlpha) {
      alphaTest = 1;
      alphaRef = 16;
      alphaFunc = D3DCMP_GREATER;
    } else if (zTest) {
      alphaTest = 1;
      alphaRef = 0;
      alphaFunc = D3DCMP_GREATER;
    }
    // An image with its own alpha is blended even in the opaque modes, or its partly transparent
    // pixels would be drawn solid.
    if (c.blendedAlpha && (mode == 0 || mode == 6)) {
      destination = D3DBLEND_INVSRCALPHA;
      source = D3DBLEND_SRCALPHA;
      alphaBlend = 1;
    }
    if (e.stageGroup == 1) textureFactor = 0xFFFFFFFF;
  } else {
    c.vertexKind = 0;
    c.drawTextureStage = 0;
    program.count = 1;
    StageDescriptorRecord& r = program.stages[0];
    r.texture = 0;
    r.coordIndex = 0;
    r.resultArg = 0;
    r.alphaOp = D3DTOP_SELECTARG1;
    r.alphaArg1 = D3DTA_DIFFUSE;
    r.alphaArg2 = D3DTA_DIFFUSE;
    r.colorOp = D3DTOP_SELECTARG1;
    r.colorArg1 = D3DTA_DIFFUSE;
    r.colorArg2 = D3DTA_DIFFUSE;
    // Without a texture the fade toward white fits in one stage, because the diffuse alpha can
    // steer the blend directly.
    if (e.stageGroup == 1) {
      r.colorOp = D3DTOP_BLENDDIFFUSEALPHA;
      r.colorArg1 = D3DTA_DIFFUSE;
      r.colorArg2 = D3DTA_TFACTOR;
      textureFactor = 0xFFFFFFFF;
    } else if (e.stageGroup == 2) {
      r.colorArg1 = D3DTA_DIFFUSE | D3DTA_COMPLEMENT;
    } else if (e.stageGroup == 3) {
      r.colorOp = D3DTOP_MODULATE4X;
      r.colorArg1 = D3DTA_DIFFUSE;
      r.colorArg2 = D3DTA_TEXTURE;
      // The factor of four needs a second operand, and a white texture is neutral: diffuse x 1 x
      // 4.
      r.texture = reinterpret_cast<intptr_t>(WhiteTexture());
    }
  }
  // 5. The application's alpha test.
  if (c.alphaTestMode != -1) {
    alphaTest = 1;
    alphaFunc = c.alphaTestMode;
    alphaRef = c.alphaTestParam;
  }
  // 6.
  if (alphaFunc >= 0) SetRS(D3DRS_ALPHAFUNC, (DWORD)alphaFunc);
  if (alphaRef >= 0) SetRS(D3DRS_ALPHAREF, (DWORD)alphaRef);
  SetRS(D3DRS_ALPHATESTENABLE, alphaTest ? TRUE : FALSE);
  SetRS(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
  if (textureFactor >= 0) SendTextureFactor((DWORD)textureFactor);
  SendBlendFactors(source, destination, operation);
  // 7. and 8.
  ApplyStageProgram(program, 0);
  return 0;
}

// Sends a caller's program, with negative fields leaving the device state as it is. With handles
// set, the texture fields are graph numbers looked up here, and a failed lookup binds no texture.
// Otherwise they are texture pointers.
int ApplyStageDescriptor(const StageDescriptor* descriptor, int texturesOnly, int handles) {
  if (!Device() || !descriptor) return -1;
  FlushVertexBatch();
  const StageDescriptor& s = *descriptor;
  if (s.alphaFunc >= 0) SetRS(D3DRS_ALPHAFUNC, (DWORD)s.alphaFunc);
  if (s.alphaRef >= 0) SetRS(D3DRS_ALPHAREF, (DWORD)s.alphaRef);
  if (s.alphaTestEnable >= 0) SetRS(D3DRS_ALPHATESTENABLE, (DWORD)s.alphaTestEnable);
  if (s.alphaBlendEnable >= 0) SetRS(D3DRS_ALPHABLENDENABLE, (DWORD)s.alphaBlendEnable);
  if (s.textureFactor != -1) SendTextureFactor((DWORD)s.textureFactor);
  SendBlendFactors(s.sourceBlend, s.destinationBlend, s.blendOp);
  StageProgram p{};
  p.count = s.stageCount < 0 ? 0 : s.stageCount > 7 ? 7 : s.stageCount;
  for (int i = 0; i < p.count; ++i) {
    p.stages[i] = s.stages[i];
    if (handles) {
      GraphTargetInfo info{};
      const auto describe = GraphicsClientsTable().describeGraph;
      p.stages[i].texture = describe && describe((int)s.stages[i].texture, 0, &info) == 0
                                ? reinterpret_cast<intptr_t>(info.texture)
                                : 0;
    }
  }
  ApplyStageProgram(p, texturesOnly);
  // The built-in program is no longer what the device holds, so the next blend step must build it
  // again.
  g_cache.blendDirty = 1;
  return 0;
}

int SetStageDescriptorOverride(const StageDescriptor* descriptor, int texturesOnly) {
  // A null descriptor ends the override, and the dirty mark brings the built-in program back at
  // the next preparation.
  if (!descriptor) {
    g_cache.overrideOn = false;
    g_cache.blendDirty = 1;
    return 0;
  }
  // Only the descriptor's own layout is copied, and at most seven stage records are used.
  std::memcpy(&g_cache.overrideDescriptor, descriptor, sizeof(StageDescriptor));
  if (g_cache.overrideDescriptor.stageCount > 7) g_cache.overrideDescriptor.stageCount = 7;
  if (g_cache.overrideDescriptor.stageCount < 0) g_cache.overrideDescriptor.stageCount = 0;
  // The descriptor is copied, so the caller's structure may go away, but texture pointers inside
  // it are used at later draws and must stay valid until the override ends.
  g_cache.overrideOn = true;
  g_cache.overrideTexturesOnly = texturesOnly;
  g_cache.blendDirty = 1;
  return 0;
}

namespace {

// The blend image's texture, looked up from its graph at each draw: after a device restore
// the graph has a new texture, and a deleted graph has none, so a texture remembered from
// ChangeBlendImage could be one that no longer exists. Without a texture no blend image is
// drawn.
void RefreshBlendTexture() {
  DrawSettings& s = g_settings;
  // A negative graph number means that no blend image is chosen, so there is nothing to look up.
  if (s.blendGraph < 0) return;
  GraphTargetInfo info{};
  const auto describe = GraphicsClientsTable().describeGraph;
  IDirect3DBaseTexture9* texture = describe && describe(s.blendGraph, 0, &info) == 0 ? info.texture : nullptr;
  if (texture == s.blendTexture) return;
  s.blendTexture = texture;
  g_cache.blendDirty = 1;
}

}  // namespace

// Brings the device to the state one draw needs, from the settings, the image's properties and the
// flags. It returns -1 without a device or outside hardware mode. Depth must come before blending,
// which reads the mirrored depth test, and the filter comes after, once the stage count is
// settled.
int PrepareDrawState(const DrawImageInfo* image, IDirect3DBaseTexture9* texture, int flags) {
  Cache& c = g_cache;
  DrawSettings& s = g_settings;
  if (!Device() || !HardwareMode()) return -1;
  RefreshBlendTexture();
  // Read after RefreshBlendTexture, so a replaced blend texture has already marked the blend state
  // dirty. The value -1 stands for a missing image and differs from the flags 0 and 1.
  const Cache::Key key{flags, texture, image ? image->hasAlpha : -1, image ? image->colorKeyed : -1, s.blendMode,
                       s.blendParam, s.alphaTestMode, s.alphaTestParam, s.brightR, s.brightG, s.brightB, s.filterMode,
                       s.anisotropy, s.fogOn, s.blendGraph, s.cullMode3D, s.fillMode, s.depthTest2D, s.depthWrite2D,
                       s.depthTest3D, s.depthWrite3D, s.depthFunc3D, s.depthBias3D};
  // A draw like the last one in this scene, with nothing changed since, finds every state in
  // place (the usual case of many small 2D draws).
  if (c.lastValid && key == c.lastKey && !c.blendDirty && !c.textureChanged && !c.force && !c.textureTransformPending &&
      !((flags & DRAW_LIGHTING) && (LightSetChanged() || s.materialChanged)) &&
      (flags & DRAW_KEEP_SHADERS || (!c.vertexShader && !c.pixelShader)))
    return 0;
  // Tells the setters that these changes belong to the preparation, so they neither invalidate it
  // nor mark the blend state dirty for its own texture binds.
  struct Preparing {
    Preparing() { g_cache.preparing = true; }
    ~Preparing() { g_cache.preparing = false; }
  } preparing;
  // 1.
  if (!(flags & DRAW_KEEP_SHADERS)) {
    if (c.vertexShader || !c.shadersKnown) {
      SetVertexShaderCached(nullptr);
      // Dropping the vertex format from the mirror makes the next declaration or nonzero FVF go to
      // the device again.
      c.declaration = nullptr;
      c.fvf = 0;
    }
    if (c.pixelShader || !c.shadersKnown) SetPixelShaderCached(nullptr);
  }
  // 2.
  if ((flags & DRAW_LIGHTING) && !LightingSwitchedOff()) {
    if (LightSetChanged()) ApplyLights();
    else if (!LightingMirror()) SetLightingCached(1);
    // The material is sent once per change, and only by a lit draw. Until then the mark stays set.
    if (s.materialChanged) {
      SetDeviceMaterial(s.material);
      s.materialChanged = 0;
    }
    SetDiffuseSourceCached(s.useVertexDiffuse);
    SetSpecularSourceCached(s.useVertexSpecular);
  } else if (LightingMirror()) {
    SetLightingCached(0);
  }
  // 3.
  SetSpecularCached((flags & DRAW_SPECULAR) && !s.specularDisabled);
  // 4.
  const bool depth3D = (flags & DRAW_DEPTH_3D) != 0;
  const int test = depth3D ? s.depthTest3D : s.depthTest2D;
  // With the depth test off, Direct3D writes no depth either, so the write flag, comparison and
  // bias can stay as they are.
  if (!test) {
    SetZEnableCached(0);
  } else {
    SetZEnableCached(1);
    SetZWriteCached(depth3D ? s.depthWrite3D : s.depthWrite2D);
    SetZFuncCached(depth3D ? s.depthFunc3D : s.depthFunc2D);
    // A 2D draw uses a bias of 0, so an offset left by an earlier 3D draw does not carry over.
    SetDepthBiasCached(depth3D ? s.depthBias3D : 0);
  }
  // 5.
  SetFillModeCached(s.fillMode);
  SetFogEnableCached((flags & DRAW_FOG) ? s.fogOn : 0);
  // 6.
  if (!(flags & DRAW_KEEP_BLEND)) {
    // At most one way of handling transparency usually results. A colour-keyed image without alpha
    // in mode 0 with point filtering stays tested = 1, blended = 0. With linear filtering, unless
    // the key test is kept, it becomes tested = 0, blended = 1, since filtering creates in-between
    // alpha at the edges.
    int blended = 0, tested = 0;
    if (texture && image && (flags & DRAW_TRANSPARENT)) {
      tested = image->colorKeyed;
      if (!(tested == 0 && !image->hasAlpha)) {
        if ((s.blendMode != 0 && s.blendMode != 8) || (!(flags & DRAW_KEEP_COLOR_KEY_TEST) && s.filterMode == 1)) {
          tested = 0;
          blended = 1;
        } else {
          blended = image->hasAlpha;
        }
      }
    }
    // At full brightness a multiplication by the diffuse colour would change nothing, so it is
    // left out. The alpha counterpart is needed for nonzero modes, because DrawColour puts the
    // blend parameter in the alpha byte.
    const int colorModulate = (flags & DRAW_MODULATE_COLOR) || s.brightR != 255 || s.brightG != 255 || s.brightB != 255;
    const int alphaModulate = (flags & DRAW_MODULATE_ALPHA) || s.blendMode != 0;
    if (c.drawTexture != texture) {
      // The same texture program with another texture only rebinds it.
      const bool sameKind = (c.drawTexture != nullptr) == (texture != nullptr);
      c.drawTexture = texture;
      if (sameKind) c.textureChanged = 1;
      else c.blendDirty = 1;
    }
    if (c.blendMode != s.blendMode || c.blendedAlpha != blended || c.testedAlpha != tested) {
      c.blendMode = s.blendMode;
      c.blendedAlpha = blended;
      c.testedAlpha = tested;
      c.blendDirty = 1;
    }
    if (c.alphaTestMode != s.alphaTestMode || c.alphaTestParam != s.alphaTestParam) {
      c.alphaTestMode = s.alphaTestMode;
      c.alphaTestParam = s.alphaTestParam;
      c.blendDirty = 1;
    }
    if (c.colorModulate != colorModulate || c.alphaModulate != alphaModulate) {
      c.colorModulate = colorModulate;
      c.alphaModulate = alphaModulate;
      c.blendDirty = 1;
    }
    if (c.blendDirty || c.textureChanged) ApplyBlendState();
  }
  // 7.
  SetShadeModeCached((flags & DRAW_GOURAUD) ? 1 : 0);
  // If the program above changed the stage count, the new stages received the mirrored mode. A
  // mode that differs from it is sent here to all stages in use.
  SetFilterModeCached(s.filterMode);
  SetAnisotropyCached(s.anisotropy);
  // 8.
  SetCullModeCached((flags & DRAW_CULL_3D) ? s.cullMode3D : 0);
  // 9.
  if (c.textureTransformPending) {
    // Runs once after SetTextureTransformPending, so that a transform left on the first four
    // stages does not bend the coordinates of this draw.
    for (int i = 0; i < 4; ++i) SetTextureStageStateCached(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    c.textureTransformPending = 0;
  }
  // 10.
  if (flags & DRAW_ADDRESS_3D) {
    for (int i = 0; i < 8; ++i) SetSamplerAddressCached(i, s.addressU3D[i], s.addressV3D[i], s.addressW3D[i]);
  } else {
    // 2D draws clamp at the edges so that filtering does not pull in the opposite side of a
    // texture. The check saves the three setter calls when U and V are already known to clamp.
    for (int i = 0; i < 4; ++i) {
      const bool clamped = c.samplerKnown[i][D3DSAMP_ADDRESSU] && c.samplerKnown[i][D3DSAMP_ADDRESSV] &&
                           c.sampler[i][D3DSAMP_ADDRESSU] == D3DTADDRESS_CLAMP && c.sampler[i][D3DSAMP_ADDRESSV] == D3DTADDRESS_CLAMP;
      if (!clamped) SetSamplerAddressCached(i, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    }
  }
  // 11.
  c.lastFlags = flags;
  // Recorded last, after the states have gone out, so that the shortcut above compares against a
  // finished preparation.
  c.lastKey = key;
  c.lastValid = true;
  return 0;
}

// Sends the mirrored state again under the force flag, for a device that may no longer hold it.
// The flag is 0 on return, whatever it was before.
int ResendDeviceStates() {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  Cache& c = g_cache;
  DrawSettings& s = g_settings;
  c.force = 1;
  if (ViewportMirror().Width && ViewportMirror().Height) ApplyViewport(ViewportMirror());
  for (int i = 0; i < 8; ++i) SetSamplerAddressCached(i, s.addressU3D[i], s.addressV3D[i], s.addressW3D[i]);
  // Matches the longest blend image program: stage 0 reads the image with set 0, stages 1 and 2
  // the graph with set 1, and stage 3 goes back to set 0.
  static const DWORD kCoord[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    SetTextureStageStateCached(i, D3DTSS_TEXCOORDINDEX, kCoord[i]);
    if (GetDeviceCaps().tempRegister) SetTextureStageStateCached(i, D3DTSS_RESULTARG, D3DTA_CURRENT);
  }
  SetRS(D3DRS_DITHERENABLE, FALSE);
  SetLibraryVertexFloat(0, 0.0f, 1.0f, 0.0f, 0.0f);
  SetLibraryPixelFloat(0, 0.0f, 0.5f, 1.0f, 2.0f);
  SetVertexShaderCached(nullptr);
  SetPixelShaderCached(nullptr);
  // Just after InitDeviceStates the mirrored mode is 3, which is no real mode, so the setting is
  // used instead.
  SetFilterModeCached(c.filterMode >= 0 && c.filterMode <= 2 ? c.filterMode : s.filterMode);
  c.blendDirty = 1;
  ApplyBlendState();
  c.force = 1;
  for (D3DRENDERSTATETYPE state : {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_DEPTHBIAS, D3DRS_FILLMODE,
                                   D3DRS_CULLMODE, D3DRS_SHADEMODE, D3DRS_LIGHTING, D3DRS_SPECULARENABLE,
                                   D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_FOGENABLE,
                                   D3DRS_FOGVERTEXMODE, D3DRS_FOGCOLOR, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
                                   D3DRS_AMBIENT}) {
    // An unknown entry may hold a value the device was never given, so it is passed over.
    if (c.renderKnown[state]) SetRS(state, c.renderState[state]);
  }
  SetDeviceMaterial(c.material);
  c.force = 0;
  return 0;
}

// Brings a new device and the mirror to a common start. The order matters: old knowledge is
// dropped first, first states are sent, the mirror is filled in, and then the resend and an empty
// preparation put the settings in force.
int InitDeviceStates() {
  IDirect3DDevice9* d = Device();
  if (!d) return -1;
  Cache& c = g_cache;
  DrawSettings& s = g_settings;
  // 1.
  PresetBatchBuffers();
  for (int i = 0; i < 8; ++i) {
    // 0 is not a Direct3D address mode, so an unset entry becomes 3, which is D3DTADDRESS_CLAMP.
    if (s.addressU3D[i] == 0) s.addressU3D[i] = 3;
    if (s.addressV3D[i] == 0) s.addressV3D[i] = 3;
    if (s.addressW3D[i] == 0) s.addressW3D[i] = 3;
  }
  // 2.-3. The device's first states, sent directly and mirrored.
  ForgetCachedDeviceObjects();
  c.force = 1;
  for (int i = 0; i < 8; ++i) {
    SetSamplerAddressCached(i, s.addressU3D[i], s.addressV3D[i], s.addressW3D[i]);
    const int f = s.filterMode;
    SetSS(i, D3DSAMP_MAGFILTER, f == 0 ? D3DTEXF_POINT : f == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC);
    SetSS(i, D3DSAMP_MINFILTER, f == 0 ? D3DTEXF_POINT : f == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC);
    SetSS(i, D3DSAMP_MIPFILTER, f == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR);
  }
  SetRS(D3DRS_CULLMODE, D3DCULL_NONE);
  SetRS(D3DRS_LIGHTING, TRUE);
  SetRS(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  SetRS(D3DRS_DITHERENABLE, FALSE);
  SetRS(D3DRS_SPECULARENABLE, TRUE);
  SetRS(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  SetRS(D3DRS_NORMALIZENORMALS, TRUE);
  SetRS(D3DRS_FOGENABLE, FALSE);
  SetRS(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  SetRS(D3DRS_FOGCOLOR, 0);
  SetRS(D3DRS_FOGSTART, AsDword(0.0f));
  SetRS(D3DRS_FOGEND, AsDword(1.0f));
  c.force = 0;
  // Reads the device's own material into the mirror, so the resend below passes on a valid one.
  d->GetMaterial(&c.material);
  // 4. Mirrors without sending.
  for (int i = 0; i < 8; ++i) {
    // Recorded as known, so unbinding a stage that has no texture is skipped. The stage values
    // below get no known flag and are therefore still sent on first use.
    c.texture[i] = nullptr;
    c.textureKnown[i] = true;
    c.stage[i][D3DTSS_RESULTARG] = D3DTA_CURRENT;
    c.stage[i][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    c.stage[i][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
    c.stage[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    c.stage[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    c.stage[i][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
    c.stage[i][D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  }
  // With no stages in use, the first program changes the count and so sends its sampler filters.
  c.stagesInUse = 0;
  c.alphaTestMode = -1;
  c.alphaTestParam = 0;
  c.renderState[D3DRS_ZENABLE] = TRUE;
  c.renderKnown[D3DRS_ZENABLE] = true;
  // These four values are stored without a known flag. The resend passes over them, and the first
  // setter call for each goes to the device.
  c.renderState[D3DRS_ZWRITEENABLE] = FALSE;
  c.renderState[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  c.renderState[D3DRS_DEPTHBIAS] = 0;
  c.renderState[D3DRS_FILLMODE] = D3DFILL_SOLID;
  c.blendMode = 0;
  c.blendedAlpha = c.testedAlpha = c.colorModulate = c.alphaModulate = 0;
  c.blendDirty = 1;
  // An impossible mode, so the first real mode counts as a change and is sent.
  c.filterMode = 3;
  c.anisotropy = 1;
  c.drawTexture = nullptr;
  c.overrideOn = false;
  c.vertexKind = 1;
  ResetBatch(kBatch2D, 1);
  // 5.
  {
    const D3DVIEWPORT9 whole{0, 0, (DWORD)GraphicsScreenWidth(), (DWORD)GraphicsScreenHeight(), 0.0f, 1.0f};
    ApplyViewport(whole);
  }
  ResendDeviceStates();
  BeginDeviceScene();
  // Prepares a plain untextured 2D draw, which settles depth, blending, culling and addressing
  // from the settings.
  PrepareDrawState(nullptr, nullptr, 0);
  if (c.blendDirty) ApplyBlendState();
  FlushVertexBatch();
  return 0;
}

// ---- public setters ----------------------------------------------------------------------------

int ChangeBlendMode(int mode, int param) {
  DrawSettings& s = g_settings;
  // The table has 16 entries: any other mode is refused.
  if (mode < 0 || mode >= BLEND_MODE_COUNT) return -1;
  // Clamping before the comparison makes repeated out-of-range calls count as unchanged: 300 is
  // stored as 255 and matches the next time.
  param = Clamp255(param);
  if (s.blendMode == mode && s.blendParam == param) return 0;
  WaitWhileInactive();
  s.blendMode = mode;
  s.blendParam = param;
  return 0;
}

// The mode is a Direct3D comparison value, or -1 for no test. With D3DCMP_GREATER and a parameter
// of 100, pixels with alpha above 100 are kept. It takes effect at the next preparation.
int ChangeAlphaTest(int mode, int param) {
  DrawSettings& s = g_settings;
  param = Clamp255(param);
  if (s.alphaTestMode == mode && s.alphaTestParam == param) return 0;
  WaitWhileInactive();
  s.alphaTestMode = mode;
  s.alphaTestParam = param;
  return 0;
}

// Sends nothing to the device. The values reach a draw through DrawColour, and a value below 255
// makes the preparation pick a program that multiplies by the diffuse colour.
int ChangeBrightness(int red, int green, int blue) {
  DrawSettings& s = g_settings;
  s.brightR = Clamp255(red);
  s.brightG = Clamp255(green);
  s.brightB = Clamp255(blue);
  return 0;
}

// Stored even outside hardware mode, so the choice is there for a later preparation, which sends
// it if it still differs.
int ChangeFilterMode(int mode) {
  if (mode < 0 || mode > 2) return -1;
  g_settings.filterMode = mode;
  if (HardwareMode()) SetFilterModeCached(mode);
  return 0;
}

int ChangeAnisotropy(int value) {
  g_settings.anisotropy = value < 1 ? 1 : value;
  return 0;
}

int ChangeBlendImage(int graph, int borderParam, int borderRange) {
  DrawSettings& s = g_settings;
  borderParam = Clamp255(borderParam);
  borderRange = Clamp255(borderRange);
  // Removing the image marks the blend state dirty, so the next preparation returns to a program
  // without the mask stage.
  if (graph == -1) {
    s.blendGraph = -1;
    s.blendTexture = nullptr;
    g_cache.blendDirty = 1;
    return 0;
  }
  GraphTargetInfo info{};
  const auto describe = GraphicsClientsTable().describeGraph;
  // A graph that cannot be described leaves the earlier blend image and its border values in
  // force.
  if (!describe || describe(graph, 0, &info) != 0) return -1;
  s.blendGraph = graph;
  s.blendBorderParam = borderParam;
  s.blendBorderRange = borderRange;
  s.blendTexture = info.texture;
  // The texture's own size (a graph's texture is rounded up to a power of two): the blend
  // image's texture coordinates are measured in it.
  int width = info.width, height = info.height;
  // The type is checked before the cast because a base texture may also be a cube or volume
  // texture. Without a plain 2D texture the graph's own size stays in use.
  if (info.texture && info.texture->GetType() == D3DRTYPE_TEXTURE) {
    D3DSURFACE_DESC desc{};
    if (static_cast<IDirect3DTexture9*>(info.texture)->GetLevelDesc(0, &desc) == D3D_OK && desc.Width && desc.Height) {
      width = (int)desc.Width;
      height = (int)desc.Height;
    }
  }
  s.blendGraphWidth = (float)width;
  s.blendGraphHeight = (float)height;
  // Holds the step of one pixel in texture coordinates: a texture 1024 wide gives 1/1024, so pixel
  // 512 maps to 0.5. A size of 0 gives 0 instead of a division by zero.
  s.blendGraphInvWidth = width ? 1.0f / width : 0.0f;
  s.blendGraphInvHeight = height ? 1.0f / height : 0.0f;
  // The border values are not part of the preparation key, so without this mark a repeated draw
  // would keep the old threshold.
  g_cache.blendDirty = 1;
  return 0;
}

// The number is passed on as a D3DFOGMODE value: 0 none, 1 exponential, 2 squared exponential, 3
// linear.
int ChangeFogKind(int kind) {
  if (kind < 0 || kind > 3) return -1;
  g_settings.fogKind = kind;
  if (HardwareMode()) SetFogModeCached(kind);
  return 0;
}

int ChangeFogColour(int red, int green, int blue) {
  // Clamped components cannot carry into the next byte, so adding works like combining bits: 255,
  // 128, 0 gives 0xFFFF8000.
  g_settings.fogColor = 0xFF000000u + ((uint32_t)Clamp255(red) << 16) + ((uint32_t)Clamp255(green) << 8) + (uint32_t)Clamp255(blue);
  if (HardwareMode()) SetFogColorCached(g_settings.fogColor);
  return 0;
}

int ChangeFogRange(float start, float end) {
  // Both ends are stored before either is sent, because each setter computes the shader constants
  // from the stored pair.
  g_settings.fogStart = start;
  g_settings.fogEnd = end;
  if (HardwareMode()) {
    SetFogStartCached(start);
    SetFogEndCached(end);
  }
  return 0;
}

// Stores the switch without setting the fog render state. PrepareDrawState does that per draw, and
// just for draws with DRAW_FOG. Turning fog on sends the stored kind, colour and range, which may
// have been set while no hardware mode was active.
int ChangeFogEnable(int on) {
  g_settings.fogOn = on ? 1 : 0;
  if (on && HardwareMode()) {
    SetFogModeCached(g_settings.fogKind);
    SetFogColorCached(g_settings.fogColor);
    SetFogStartCached(g_settings.fogStart);
    SetFogEndCached(g_settings.fogEnd);
  }
  return 0;
}
