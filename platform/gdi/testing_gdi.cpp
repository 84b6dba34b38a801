// The GDI test switches.
#include "platform/gdi/testing_gdi.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/gdi/font.h"

namespace {

// Holds the switches by which tests make GDI calls fail. The Test functions set them and the
// GdiTest functions are asked by the GDI code. Counters and flags are atomic, while the set of
// failing glyph codes has its own lock.
std::atomic<int> g_failFonts{0};
std::atomic<int> g_failContexts{0};
std::atomic<int> g_fontsAbsent{0};
std::atomic<bool> g_anyGlyphFailure{false};
std::mutex g_glyphLock;
std::set<UINT>& FailingGlyphs() {
  static std::set<UINT> codes;
  return codes;
}

// Consumes one failure of a counter: -1 fails always, a positive count fails that many times.
bool TakeFailure(std::atomic<int>& counter) {
  int value = counter.load();
  while (value != 0) {
    if (value < 0) return true;
    // On failure the exchange reloads value, so the loop decides again on the current count. A
    // count of 2 goes to 1 and then 0, giving exactly two failures even when threads compete.
    if (counter.compare_exchange_weak(value, value - 1)) return true;
  }
  return false;
}

}  // namespace

void TestGdiFailCreateFont(int count) { g_failFonts = count; }
void TestGdiFailCompatibleDC(int count) { g_failContexts = count; }
void TestGdiFailGlyphOutline(UINT code) {
  std::lock_guard<std::mutex> guard(g_glyphLock);
  FailingGlyphs().insert(code);
  g_anyGlyphFailure = true;
}
void TestGdiSetFontsAbsent(int absent) { g_fontsAbsent = absent != 0; }
void TestGdiResetControls() {
  g_failFonts = 0;
  g_failContexts = 0;
  g_fontsAbsent = 0;
  std::lock_guard<std::mutex> guard(g_glyphLock);
  FailingGlyphs().clear();
  g_anyGlyphFailure = false;
}

bool GdiTestFailNextContext() { return TakeFailure(g_failContexts); }
bool GdiTestFailNextFont() { return TakeFailure(g_failFonts); }
bool GdiTestFontsAbsent() { return g_fontsAbsent.load() != 0; }
bool GdiTestFailGlyph(UINT code) {
  // Spares glyph calls the lock as long as no code has been set.
  if (!g_anyGlyphFailure.load()) return false;
  std::lock_guard<std::mutex> guard(g_glyphLock);
  return FailingGlyphs().count(code) != 0;
}
