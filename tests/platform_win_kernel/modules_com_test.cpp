// The module table (names, reference counts, missing modules and entries, registration) and
// COM (per-thread start-up, the class registry, unregistered classes, GUID text).
#include <atomic>
#include <cstring>

#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

// Checks the module table and COM through the calls a program would make: load, look up an entry,
// free; start COM, create an object, release it, shut down. The base fixture resets the kernel
// before and after each test, so a module marked missing or a forced start-up result does not
// reach the next one. The COM fixture adds one registered class whose objects count themselves,
// which lets the tests see whether a refused creation left an object behind. Loads and COM
// start-ups are counted, so the tests balance them, and the order of the calls matters.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformTestResetKernel(); }
  void TearDown() override { PlatformTestResetKernel(); }
};

TEST_F(ModulesTest, NamesAreFoundInAnyForm) {
  struct Case {
    const char* name;
    const char* sameAs;  // null: must fail
  } cases[] = {
      {"winmm.dll", "winmm.dll"},
      {"WINMM", "winmm.dll"},
      {"WinMM.DLL", "winmm.dll"},
      {"C:\\Windows\\System32\\winmm.dll", "winmm.dll"},
      {"ole32.dll", "ole32"},
      {"Kernel32.dll", "kernel32"},
      {"comctl32.dll", "COMCTL32"},
      {"dwmapi.dll", "DwmApi"},
      {"ws2_32.dll", "WS2_32"},
      {"User32.dll", "user32"},  // loaded under both names by the library: one module
      {"winmm.", nullptr},  // a final dot: the name without extension, which no module has
      {"nosuch.dll", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Clears the thread's error first, so that the nonzero check below proves that this load set
    // it, not an earlier failing case.
    SetLastError(0);
    HMODULE module = LoadLibraryA(c.name);
    if (!c.sameAs) {
      EXPECT_EQ(module, nullptr) << c.name;
      EXPECT_NE(GetLastError(), 0u) << c.name;
      continue;
    }
    ASSERT_NE(module, nullptr) << c.name;
    // The second spelling adds a reference to the same module, so a successful case needs two
    // frees to put the count back.
    HMODULE other = LoadLibraryA(c.sameAs);
    EXPECT_EQ(module, other) << c.name;
    EXPECT_TRUE(FreeLibrary(other));
    EXPECT_TRUE(FreeLibrary(module));
  }
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModulesTest, EntriesAreTheRealFunctions) {
  HMODULE winmm = LoadLibraryA("winmm.dll");
  ASSERT_NE(winmm, nullptr);
  // The signature given here must match the real function, because the call below goes through the
  // cast pointer.
  auto getTime = PlatformProcAs<DWORD (*)()>(GetProcAddress(winmm, "timeGetTime"));
  ASSERT_NE(getTime, nullptr);
  DWORD t = getTime();
  // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFFF to 4 is
  // 5.
  EXPECT_LE(timeGetTime() - t, 1000u);
  for (const char* entry : {"timeSetEvent", "timeKillEvent", "timeBeginPeriod", "timeEndPeriod", "timeGetDevCaps"})
    EXPECT_NE(GetProcAddress(winmm, entry), nullptr) << entry;
  EXPECT_EQ(GetProcAddress(winmm, "TIMEGETTIME"), nullptr);  // entry names keep their case
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Windows lets a small integer in the name argument stand for an ordinal. The 5 is no address,
  // so it must be refused without being read as text.
  EXPECT_EQ(GetProcAddress(winmm, reinterpret_cast<LPCSTR>(5)), nullptr);  // no ordinals
  FreeLibrary(winmm);

  HMODULE kernel = LoadLibraryA("Kernel32.dll");
  auto memoryStatusEx = PlatformProcAs<BOOL (*)(LPMEMORYSTATUSEX)>(GetProcAddress(kernel, "GlobalMemoryStatusEx"));
  ASSERT_NE(memoryStatusEx, nullptr);
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  EXPECT_TRUE(memoryStatusEx(&status));
  FreeLibrary(kernel);

  HMODULE ole = LoadLibraryA("ole32.dll");
  for (const char* entry : {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree", "CoInitializeEx",
                            "CoFreeUnusedLibraries", "CoUninitialize"})
    EXPECT_NE(GetProcAddress(ole, entry), nullptr) << entry;
  FreeLibrary(ole);
  HMODULE user = LoadLibraryA("user32");
  EXPECT_NE(GetProcAddress(user, "WINNLSEnableIME"), nullptr);
  FreeLibrary(user);
  HMODULE comctl = LoadLibraryA("comctl32.dll");
  EXPECT_NE(GetProcAddress(comctl, "InitCommonControls"), nullptr);
  FreeLibrary(comctl);
  HMODULE dwm = LoadLibraryA("dwmapi.dll");
  auto enable = PlatformProcAs<HRESULT (*)(UINT)>(GetProcAddress(dwm, "DwmEnableComposition"));
  ASSERT_NE(enable, nullptr);
  EXPECT_EQ(enable(DWM_EC_DISABLECOMPOSITION), S_OK);
  BOOL on = TRUE;
  // Read by a direct call, not through the table, to show that the entry found by name changes the
  // same state. The variable starts as TRUE, so FALSE can only come from the call.
  EXPECT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  EXPECT_EQ(enable(DWM_EC_ENABLECOMPOSITION), S_OK);
  // 5 is neither the enable nor the disable request, and must not pass as "on".
  EXPECT_EQ(enable(5), E_INVALIDARG);
  FreeLibrary(dwm);
}

TEST_F(ModulesTest, ReferenceCountsDecideWhetherAModuleIsLoaded) {
  HMODULE first = LoadLibraryA("winmm.dll");
  HMODULE second = LoadLibraryA("winmm.dll");
  ASSERT_EQ(first, second);
  // Finding a loaded module adds no reference. The count is still 2 here, and the two frees below
  // are enough to unload it.
  EXPECT_EQ(GetModuleHandleA("WINMM"), first);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(second, "timeGetTime"), nullptr);  // one reference left
  EXPECT_TRUE(FreeLibrary(second));
  // Both variables hold the same handle value. Once the count is zero the value alone no longer
  // gives access to the entries.
  EXPECT_EQ(GetProcAddress(first, "timeGetTime"), nullptr);   // no longer loaded
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("winmm.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(first));
  // The address of a local variable is not null but was never handed out as a module, so it must
  // be recognised as unknown.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&first)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Loaded again after a shut-down, as the library does at its next start-up.
  HMODULE again = LoadLibraryA("winmm.dll");
  EXPECT_EQ(again, first);
  FreeLibrary(again);
}

TEST_F(ModulesTest, MissingModulesAndEntriesSwitches) {
  // The switch takes names as loosely as loading does: set as "WINMM.DLL", seen by "winmm", and
  // cleared as "winmm".
  PlatformTestSetModuleMissing("WINMM.DLL", true);
  EXPECT_EQ(LoadLibraryA("winmm"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_NE(LoadLibraryA("ole32.dll"), nullptr);
  // The handle lookup takes no reference, so this free undoes the load in the line above.
  FreeLibrary(GetModuleHandleA("ole32.dll"));
  PlatformTestSetModuleMissing("winmm", false);
  HMODULE winmm = LoadLibraryA("winmm.dll");
  ASSERT_NE(winmm, nullptr);

  // Set while the module is already loaded: the switch acts at lookup time, so a handle obtained
  // earlier is affected too.
  PlatformTestSetModuleEntryMissing("winmm.dll", "timeSetEvent", true);
  EXPECT_EQ(GetProcAddress(winmm, "timeSetEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(winmm, "timeKillEvent"), nullptr);
  // The reset clears the missing entry but does not unload the module, so the old handle still
  // works and still has to be freed.
  PlatformTestResetKernel();
  EXPECT_NE(GetProcAddress(winmm, "timeSetEvent"), nullptr);
  FreeLibrary(winmm);
}

// Each of the three returns its own number, so a result tells which function an entry name is
// bound to.
INT_PTR FirstEntry() { return 1; }
INT_PTR SecondEntry() { return 2; }
INT_PTR Replacement() { return 3; }

TEST_F(ModulesTest, PiecesRegisterAndExtendModules) {
  const PlatformModuleEntry first[] = {KY_MODULE_ENTRY(FirstEntry)};
  PlatformRegisterModule("KyTestModule.dll", first, 1);
  // Without an explicit name the function's own name becomes the entry name. This second piece
  // joins the first because case and extension do not count in module names, and a later entry
  // replaces an earlier one of the same name: FirstEntry now yields 3, not 1.
  const PlatformModuleEntry second[] = {KY_MODULE_ENTRY(SecondEntry), KY_MODULE_ENTRY_AS("FirstEntry", Replacement)};
  PlatformRegisterModule("kytestmodule", second, 2);
  HMODULE module = LoadLibraryA("KYTESTMODULE.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "FirstEntry")(), 3);
  EXPECT_EQ(GetProcAddress(module, "SecondEntry")(), 2);
  FreeLibrary(module);
}

TEST_F(ModulesTest, ProgramModuleAndFileName) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetProcAddress(program, "anything"), nullptr);
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  ASSERT_GT(n, 0u);
  // On success the returned length leaves out the terminator.
  EXPECT_EQ(n, std::strlen(path));
  EXPECT_TRUE(kytest::HostExists(path));
  char cut[5];
  // When the path is cut the result is the buffer size, 5, although the text holds only 4
  // characters. A caller recognises a cut path by a result equal to the size it passed.
  EXPECT_EQ(GetModuleFileNameA(program, cut, sizeof(cut)), 5u);  // cut and terminated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(cut), 4u);
}

// ---- COM --------------------------------------------------------------------------------
DEFINE_GUID(CLSID_KyTestThing, 0x12345678, 0x9ABC, 0xDEF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88);
DEFINE_GUID(IID_IKyTestThing, 0x87654321, 0x9ABC, 0xDEF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x99);
// No test registers this id, so creating it must report an unregistered class.
DEFINE_GUID(CLSID_KyNowhere, 0x0BADF00D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

// Raised by the constructor and lowered by the destructor of Thing, so zero after a creation
// attempt means that nothing leaked. Its address also serves below as an outer object that is not
// null.
std::atomic<int> g_liveThings{0};

struct IKyTestThing : IUnknown {
  virtual int Answer() = 0;
};

class Thing : public IKyTestThing {
 public:
  Thing() { g_liveThings++; }
  ~Thing() override { g_liveThings--; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IKyTestThing) {
      *object = static_cast<IKyTestThing*>(this);
      // A successful query hands the caller a reference of its own, to be given back with Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The new count is kept in a local because the object may be gone by the return. Taking it
    // from the atomic decrement itself lets exactly one caller see zero and delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  int Answer() override { return 42; }

 private:
  // Starts at 1, the creator's own reference.
  std::atomic<ULONG> references_{1};
};

// The creator's reference is dropped after the query in either case. A supported interface takes
// the count 1, 2, 1 and leaves the caller as the only owner; an unsupported one takes it 1, 0,
// which deletes the object.
HRESULT MakeThing(REFIID iid, void** object) {
  Thing* thing = new Thing;
  HRESULT result = thing->QueryInterface(iid, object);
  thing->Release();
  return result;
}

class ComTest : public ModulesTest {
 protected:
  void SetUp() override {
    ModulesTest::SetUp();
    // Done after the base set-up, so the class is registered on a kernel that is already reset.
    PlatformRegisterComClass(CLSID_KyTestThing, MakeThing);
  }
};

TEST_F(ComTest, InitialisationIsCountedPerThread) {
  // A junk value that is not null, so the null check below proves that a failed creation clears
  // the output.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IKyTestThing, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  // The second start in the same mode counts as well, giving 2. The two failing calls after it add
  // nothing, so two shut-downs are enough: creation still works after the first and fails after
  // the second.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<LPVOID>(1), 0), E_INVALIDARG);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_ALL, IID_IKyTestThing, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_ALL, IID_IKyTestThing, &object), CO_E_NOTINITIALIZED);
  CoUninitialize();  // one too many: harmless
  // S_OK, not S_FALSE, shows that the surplus shut-down did not upset the count, and that the
  // earlier threading mode is forgotten.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST_F(ComTest, CreatesRegisteredClassesOnly) {
  ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IKyTestThing, &object), S_OK);
  auto* thing = static_cast<IKyTestThing*>(object);
  EXPECT_EQ(thing->Answer(), 42);
  // The factory left one reference, so this release reports 0 and destroys the object.
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(g_liveThings.load(), 0);

  struct Case {
    const GUID* clsid;
    // The value used in the aggregation case is not a real object, so the refusal has to come
    // before any call through it.
    LPUNKNOWN outer;
    const GUID* iid;
    HRESULT result;
  } cases[] = {
      {&CLSID_KyNowhere, nullptr, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {&CLSID_KyTestThing, reinterpret_cast<LPUNKNOWN>(&g_liveThings), &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {&CLSID_KyTestThing, nullptr, &IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, CLSCTX_INPROC_SERVER, *c.iid, &object), c.result);
    EXPECT_EQ(object, nullptr);
  }
  // Also covers the unsupported interface, where an object may be built before the query fails.
  EXPECT_EQ(g_liveThings.load(), 0);
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  // The switch leaves a registered class out, as on a machine without it.
  PlatformTestSetComClassUnregistered(CLSID_KyTestThing, true);
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // Lifting the switch brings the class back without registering it again.
  PlatformTestSetComClassUnregistered(CLSID_KyTestThing, false);
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  CoUninitialize();
}

TEST_F(ComTest, InitialisationFailureSwitch) {
  PlatformTestSetCoInitializeResult(E_OUTOFMEMORY);
  // A failed start does not count, so creation stays refused and no shut-down is owed for it.
  EXPECT_EQ(CoInitializeEx(nullptr, 0), E_OUTOFMEMORY);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KyTestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  PlatformTestResetKernel();
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  CoUninitialize();
}

TEST_F(ComTest, GuidTextAndTaskMemory) {
  // 38 characters and the terminator: two braces, four hyphens and 32 hex digits. A size of 38 is
  // therefore refused below.
  char text[39];
  ASSERT_TRUE(GuidToString(CLSID_KyTestThing, text, sizeof(text)));
  EXPECT_STREQ(text, "{12345678-9ABC-DEF0-1122-334455667788}");
  GUID parsed;
  ASSERT_TRUE(GuidFromString("{12345678-9abc-def0-1122-334455667788}", &parsed));
  EXPECT_TRUE(IsEqualGUID(parsed, CLSID_KyTestThing));
  // In order: no braces, one digit short, one digit too many, a letter that is not hex, a wrong
  // separator, empty text.
  const char* bad[] = {"12345678-9ABC-DEF0-1122-334455667788", "{12345678-9ABC-DEF0-1122-33445566778}",
                       "{12345678-9ABC-DEF0-1122-3344556677889}", "{1234567G-9ABC-DEF0-1122-334455667788}",
                       "{12345678+9ABC-DEF0-1122-334455667788}", ""};
  for (const char* s : bad) EXPECT_FALSE(GuidFromString(s, &parsed)) << s;
  EXPECT_FALSE(GuidToString(CLSID_KyTestThing, text, 38));
  char16_t wide[39];
  EXPECT_EQ(StringFromGUID2(CLSID_KyTestThing, wide, 39), 39);
  // The text from the call before is parsed next, so this refused call must leave the buffer as it
  // was.
  EXPECT_EQ(StringFromGUID2(CLSID_KyTestThing, wide, 38), 0);
  CLSID back;
  EXPECT_EQ(CLSIDFromString(wide, &back), S_OK);
  EXPECT_EQ(back, CLSID_KyTestThing);
  EXPECT_EQ(CLSIDFromString(u"{nope}", &back), CO_E_CLASSSTRING);

  void* memory = CoTaskMemAlloc(64);
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 0xAB, 64);
  memory = CoTaskMemRealloc(memory, 128);
  ASSERT_NE(memory, nullptr);
  // The last byte of the old 64 shows that growing carried the contents over. The bytes after it
  // have no defined value.
  EXPECT_EQ(static_cast<unsigned char*>(memory)[63], 0xAB);
  CoTaskMemFree(memory);
  CoTaskMemFree(nullptr);
}

}  // namespace
