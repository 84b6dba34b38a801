// ole32: per-thread COM initialisation, the class registry behind CoCreateInstance, task
// memory and GUID text.
#include "platform/win/ole32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/win/kernel32_internal.h"
#include "platform/win/modules.h"
#include "platform/win/testing_kernel.h"

namespace {

// Keeps a process-wide table from class id to factory, and a count of COM initialisations for each
// thread. CoCreateInstance needs both: it checks the thread's count, has the built-in classes
// registered once, finds the factory under the registry lock and calls it after letting the lock
// go. The test switches alter the same registry under the same lock, hiding a class or forcing
// CoInitializeEx to fail. The GUID and task memory functions use none of this state.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// lock guards the other three members. A class in unregistered stays in classes too, so clearing
// the switch brings its factory back.
struct Registry {
  std::mutex lock;
  std::map<GUID, PlatformComFactory, GuidLess> classes;
  std::set<GUID, GuidLess> unregistered;
  HRESULT initializeResult = S_OK;
};

Registry& Classes() {
  static Registry* registry = new Registry;
  return *registry;
}

// Call this without holding the registry lock: the registration it runs goes through
// PlatformRegisterComClass, which takes that non-recursive lock.
void EnsureBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] { PlatformRegisterBuiltinComClasses(); });
}

struct ThreadCom {
  unsigned count = 0;
  DWORD apartment = 0;
};
thread_local ThreadCom t_com;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace kernel {
void ResetComTestSwitches() {
  Registry& registry = Classes();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.unregistered.clear();
  registry.initializeResult = S_OK;
}
}  // namespace kernel

bool GuidToString(REFGUID guid, char* text, size_t size) {
  if (!text || size < 39) return false;
  std::snprintf(text, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return true;
}

bool GuidFromString(const char* text, GUID* guid) {
  if (!text || !guid || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  static const int kDashes[] = {9, 14, 19, 24};
  for (int dash : kDashes)
    if (text[dash] != '-') return false;
  uint8_t bytes[16];
  int n = 0;
  // Each round takes the digits at i and i + 1, and the extra ++i steps over the second. The
  // groups have even lengths (8, 4, 4, 4, 12), so in valid text no pair straddles a dash; a stray
  // dash leads to a bad digit or to n below 16.
  for (int i = 1; i < 37 && n < 16; ++i) {
    if (text[i] == '-') continue;
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  if (n != 16) return false;
  GUID g;
  // Digits are written most significant first, so bytes 00 00 00 01 give Data1 = 1 whatever the
  // byte order of the machine. Data4 is a byte array and keeps the text order.
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  *guid = g;
  return true;
}

int StringFromGUID2(REFGUID guid, LPWSTR text, int size) {
  char narrow[39];
  if (!text || size < 39 || !GuidToString(guid, narrow, sizeof(narrow))) return 0;
  for (int i = 0; i < 39; ++i) text[i] = static_cast<char16_t>(narrow[i]);
  return 39;
}

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  char narrow[40];
  int i = 0;
  for (; i < 39 && text[i]; ++i) {
    // Rejecting these before the cast matters: U+0130 would otherwise shrink to 0x30 and pass as
    // the digit '0'.
    if (text[i] > 0x7F) return CO_E_CLASSSTRING;
    narrow[i] = static_cast<char>(text[i]);
  }
  narrow[i] = '\0';
  if (text[i] != 0 || !GuidFromString(narrow, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
  if (reserved) return E_INVALIDARG;
  {
    Registry& registry = Classes();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (FAILED(registry.initializeResult)) return registry.initializeResult;
  }
  // Only the apartment bit is compared, so 0x2 and 0x6 (with COINIT_DISABLE_OLE1DDE) count as the
  // same mode.
  DWORD apartment = flags & COINIT_APARTMENTTHREADED;
  if (t_com.count > 0) {
    if (t_com.apartment != apartment) return RPC_E_CHANGED_MODE;
    t_com.count++;
    return S_FALSE;
  }
  t_com.count = 1;
  t_com.apartment = apartment;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Stopping at 0 keeps a surplus call from wrapping the unsigned count, which would make the thread
// look initialised.
void CoUninitialize() {
  if (t_com.count > 0) t_com.count--;
}

void CoFreeUnusedLibraries() {}  // built-in classes live in the program: nothing to unload

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(context & CLSCTX_ALL)) return E_INVALIDARG;
  EnsureBuiltins();
  PlatformComFactory factory = nullptr;
  {
    Registry& registry = Classes();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.classes.find(clsid);
    if (it == registry.classes.end() || registry.unregistered.count(clsid)) return REGDB_E_CLASSNOTREG;
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;  // every class is in-process
    factory = it->second;
  }
  // The lock is free again here, so a factory may itself create or register classes without
  // deadlock.
  HRESULT result = factory(iid, object);
  if (FAILED(result)) *object = nullptr;
  return result;
}

// Asking for 1 byte instead of 0 leaves null to mean out of memory, since malloc(0) may return
// null.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) { return std::realloc(memory, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

void PlatformRegisterComClass(REFCLSID clsid, PlatformComFactory factory) {
  Registry& registry = Classes();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (factory) registry.classes[clsid] = factory;
  else registry.classes.erase(clsid);
}

void PlatformTestSetComClassUnregistered(REFCLSID clsid, bool unregistered) {
  Registry& registry = Classes();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (unregistered) registry.unregistered.insert(clsid);
  else registry.unregistered.erase(clsid);
}

void PlatformTestSetCoInitializeResult(HRESULT result) {
  Registry& registry = Classes();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Every success code is stored as S_OK, so passing S_FALSE also restores normal behaviour.
  registry.initializeResult = SUCCEEDED(result) ? S_OK : result;
}

void PlatformRegisterOle32Module() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(CoCreateInstance), KY_MODULE_ENTRY(CoTaskMemAlloc),        KY_MODULE_ENTRY(CoTaskMemFree),
      KY_MODULE_ENTRY(CoInitializeEx),   KY_MODULE_ENTRY(CoFreeUnusedLibraries), KY_MODULE_ENTRY(CoUninitialize),
      KY_MODULE_ENTRY(CoInitialize),     KY_MODULE_ENTRY(CoTaskMemRealloc),      KY_MODULE_ENTRY(StringFromGUID2),
      KY_MODULE_ENTRY(CLSIDFromString),
  };
  PlatformRegisterModule("ole32.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
