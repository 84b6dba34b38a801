// The table of built-in modules behind LoadLibraryA and GetProcAddress.
#include "platform/win/modules.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/kernel32_internal.h"
#include "platform/win/testing_kernel.h"

namespace {

// Keeps a process-wide table of modules whose functions are registered in advance, and serves
// library loading and symbol lookup from it without opening any library file. Registration files a
// module under its canonical name; LoadLibraryA then adds a reference and returns the module's
// address as the handle. Modules are not erased from the table, so a handle stays a valid address
// even at zero references, though lookups through it then fail. One mutex guards the table, and
// the test switches hide modules or entries without removing them.
struct Module {
  std::string name;  // as first registered
  std::map<std::string, FARPROC> entries;
  int references = 0;
};

struct ModuleTable {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<Module>> modules;  // by canonical name
  std::set<std::string> missingModules;
  std::map<std::string, std::set<std::string>> missingEntries;
};

// Allocated once and not deleted, so the table remains usable while static destructors run at
// exit.
ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

// Only the address matters: it is non-null and distinct from every Module's address.
int g_programToken;  // the program's own module handle points here

HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(&g_programToken); }

// "C:\Windows\System32\WinMM.dll", "WINMM" and "winmm.dll" -> "winmm.dll".
std::string Canonical(const char* name) {
  std::string s = name;
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) s.erase(0, slash + 1);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // "FOO." becomes "foo" while "FOO" becomes "foo.dll", so the two are different keys. Another
  // extension, as in "foo.drv", is kept.
  if (!s.empty() && s.back() == '.') s.pop_back();  // "name." means no extension
  else if (s.find('.') == std::string::npos) s += ".dll";
  return s;
}

// Call this before taking the table lock: PlatformRegisterModule locks the same non-recursive
// mutex, so registering from inside the callback would deadlock.
void EnsureBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] { PlatformRegisterBuiltinModules(); });
}

// The module behind a handle, or null. Lock held.
Module* Find(ModuleTable& table, HMODULE handle) {
  // Compares addresses without dereferencing the handle, so an arbitrary value just finds nothing.
  for (auto& item : table.modules)
    if (reinterpret_cast<HMODULE>(item.second.get()) == handle) return item.second.get();
  return nullptr;
}

// Win32 passes an ordinal as a small number in place of the name pointer, so this must be checked
// before the name is read as a string. Null counts as an ordinal too.
bool IsOrdinal(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

}  // namespace

namespace kernel {
// Clears only the hiding switches; registered modules and their reference counts stay.
void ResetModuleTestSwitches() {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.missingModules.clear();
  table.missingEntries.clear();
}
}  // namespace kernel

void PlatformRegisterModule(const char* name, const PlatformModuleEntry* entries, size_t count) {
  if (!name) return;
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // operator[] creates an empty slot for a new name. Registering a known name again adds to that
  // module, replacing entries of the same name and keeping the first module name.
  std::unique_ptr<Module>& module = table.modules[Canonical(name)];
  if (!module) {
    module = std::make_unique<Module>();
    module->name = name;
  }
  for (size_t i = 0; i < count; ++i)
    if (entries[i].name && entries[i].function) module->entries[entries[i].name] = entries[i].function;
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureBuiltins();
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::string key = Canonical(name);
  auto it = table.modules.find(key);
  // A module hidden by the test switch fails like an unknown one, but handles obtained earlier
  // keep working.
  if (it == table.modules.end() || table.missingModules.count(key)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  it->second->references++;
  return reinterpret_cast<HMODULE>(it->second.get());
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD) { return LoadLibraryA(name); }

BOOL FreeLibrary(HMODULE handle) {
  if (handle == ProgramModule()) return TRUE;
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Module* module = Find(table, handle);
  if (!module || module->references == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // At zero the module stays in the table, so a later LoadLibraryA returns the same handle.
  module->references--;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  if (!handle || handle == ProgramModule()) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // the program exports nothing
    return nullptr;
  }
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Module* module = Find(table, handle);
  if (!module || module->references == 0) {
    // A registered module with no references left reports ERROR_MOD_NOT_FOUND; a value that
    // matches no module reports ERROR_INVALID_HANDLE.
    SetLastError(module ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!name || IsOrdinal(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto entry = module->entries.find(name);
  // The stored name has its original spelling, so it is made canonical again to match the switch's
  // key. Entry names are compared exactly, case included.
  auto missing = table.missingEntries.find(Canonical(module->name.c_str()));
  if (entry == module->entries.end() || (missing != table.missingEntries.end() && missing->second.count(name))) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return entry->second;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return ProgramModule();
  EnsureBuiltins();
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.modules.find(Canonical(name));
  // Finds only modules that are currently loaded, and adds no reference, so the result needs no
  // FreeLibrary.
  if (it == table.modules.end() || it->second->references == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(it->second.get());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  // Built-in modules are part of the program, so every module names the program's file.
  if (module && module != ProgramModule()) {
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!Find(table, module)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  std::vector<char> path(4096);
  // readlink does not terminate its result, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length < 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  std::string name = kernel::Utf8ToCp932(std::string(path.data(), static_cast<size_t>(length)));
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Sizes are bytes after the conversion to code page 932, terminator included. With size 10, a
  // 9-byte name fits and returns 9; a 20-byte name is cut to 9 bytes and returns 10.
  if (name.size() + 1 > size) {
    // Cut and terminated, with the size as the result, as Windows does.
    std::memcpy(buffer, name.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

// The module need not be registered yet, since the switch is stored by name and checked at load
// time.
void PlatformTestSetModuleMissing(const char* module, bool missing) {
  if (!module) return;
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (missing) table.missingModules.insert(Canonical(module));
  else table.missingModules.erase(Canonical(module));
}

void PlatformTestSetModuleEntryMissing(const char* module, const char* entry, bool missing) {
  if (!module || !entry) return;
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::string key = Canonical(module);
  // Clearing a switch looks for the key first, because operator[] would otherwise add an empty set
  // for a module that has none.
  if (missing) table.missingEntries[key].insert(entry);
  else if (table.missingEntries.count(key)) table.missingEntries[key].erase(entry);
}
