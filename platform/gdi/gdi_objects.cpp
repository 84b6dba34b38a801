// The GDI object table, memory device contexts and selection.
#include "platform/gdi/gdi_objects.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/gdi/dib.h"
#include "platform/gdi/font.h"

namespace {

// Keeps track of live GDI objects and device contexts, whose handles are simply their addresses. A
// handle counts as valid only while its address is in the table, so a stale one is turned away
// without being dereferenced. SelectObject and DeleteDC keep the selection counts; DeleteObject
// frees an object at once when its count is 0 and otherwise marks it, leaving the last deselection
// to free it. The table, the counts and the marks are changed under the one lock, which is not
// recursive.
struct ObjectTable {
  std::mutex lock;
  std::unordered_set<GdiObject*> objects;
  std::unordered_set<GdiDeviceContext*> contexts;
};

ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable();  // outlives every static destructor
  return *table;
}

// Frees an object that is no longer selected anywhere; the table lock is held.
void DestroyLocked(GdiObject* object) {
  Table().objects.erase(object);
  delete object;
}

// Drops one selection of an object; the table lock is held.
void UnselectLocked(GdiObject* object) {
  if (!object) return;
  if (object->selections > 0) --object->selections;
  // An object deleted while selected into two contexts goes from 2 to 1 here and stays; the second
  // deselection brings it to 0 and frees it.
  if (object->selections == 0 && object->deletePending) DestroyLocked(object);
}

}  // namespace

HGDIOBJ GdiRegisterObject(GdiObject* object) {
  if (!object) return nullptr;
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().objects.insert(object);
  return static_cast<HGDIOBJ>(object);
}

GdiObject* GdiObjectFromHandle(HGDIOBJ handle) {
  GdiObject* object = static_cast<GdiObject*>(handle);
  if (!object) return nullptr;
  std::lock_guard<std::mutex> guard(Table().lock);
  auto it = Table().objects.find(object);
  // The table is searched before deletePending is read, because the address may no longer hold an
  // object. One waiting to be freed already counts as gone, so it cannot be selected again.
  if (it == Table().objects.end() || object->deletePending) return nullptr;
  return object;
}

int GdiLiveObjectCount() {
  std::lock_guard<std::mutex> guard(Table().lock);
  int count = 0;
  for (GdiObject* o : Table().objects)
    if (!o->stock) ++count;
  return count;
}

GdiDeviceContext* GdiContextFromHandle(HDC dc) {
  GdiDeviceContext* context = reinterpret_cast<GdiDeviceContext*>(dc);
  if (!context) return nullptr;
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().contexts.count(context) ? context : nullptr;
}

HDC CreateCompatibleDC(HDC) {
  if (GdiTestFailNextContext()) return nullptr;
  GdiDeviceContext* context = new (std::nothrow) GdiDeviceContext();
  if (!context) return nullptr;
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().contexts.insert(context);
  return reinterpret_cast<HDC>(context);
}

BOOL DeleteDC(HDC dc) {
  GdiDeviceContext* context = reinterpret_cast<GdiDeviceContext*>(dc);
  std::lock_guard<std::mutex> guard(Table().lock);
  // Erasing doubles as the validity test: a second DeleteDC with the same handle finds nothing and
  // returns FALSE.
  if (!context || !Table().contexts.erase(context)) return FALSE;
  UnselectLocked(context->font);
  UnselectLocked(context->bitmap);
  delete context;
  return TRUE;
}

HGDIOBJ GetStockObject(int which) {
  if (which == SYSTEM_FONT || which == DEFAULT_GUI_FONT) return static_cast<HGDIOBJ>(GdiStockSystemFont());
  return nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  GdiDeviceContext* context = GdiContextFromHandle(dc);
  GdiObject* object = GdiObjectFromHandle(handle);
  if (!context || !object) return nullptr;
  if (GdiFont* font = dynamic_cast<GdiFont*>(object)) {
    // Fetched before the lock is taken, since the stock font is made on first use and registering
    // an object takes the same lock.
    GdiObject* stock = context->font ? nullptr : GdiStockSystemFont();
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* previous = context->font ? static_cast<GdiObject*>(context->font) : stock;
    // Counted up before the old font is let go. Selecting the font already in place moves its
    // count 1, 2, 1 and never through 0, where a pending deletion would free it.
    ++font->selections;
    UnselectLocked(context->font);
    context->font = font;
    return static_cast<HGDIOBJ>(previous);
  }
  if (DibSection* bitmap = dynamic_cast<DibSection*>(object)) {
    std::lock_guard<std::mutex> guard(Table().lock);
    GdiObject* previous = context->bitmap;
    ++bitmap->selections;
    UnselectLocked(context->bitmap);
    context->bitmap = bitmap;
    return static_cast<HGDIOBJ>(previous);
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  GdiDeviceContext* context = GdiContextFromHandle(dc);
  if (!context) return nullptr;
  if (type == OBJ_FONT) return context->font ? static_cast<HGDIOBJ>(static_cast<GdiObject*>(context->font))
                                              : static_cast<HGDIOBJ>(GdiStockSystemFont());
  if (type == OBJ_BITMAP) return static_cast<HGDIOBJ>(static_cast<GdiObject*>(context->bitmap));
  return nullptr;
}

DWORD GetObjectType(HGDIOBJ handle) {
  // Contexts are not in the object set, so they are looked up separately, and first.
  if (GdiDeviceContext* context = GdiContextFromHandle(reinterpret_cast<HDC>(handle)))
    return context->window ? OBJ_DC : OBJ_MEMDC;
  GdiObject* object = GdiObjectFromHandle(handle);
  return object ? object->ObjectType() : 0;
}

BOOL DeleteObject(HGDIOBJ handle) {
  GdiObject* object = static_cast<GdiObject*>(handle);
  std::lock_guard<std::mutex> guard(Table().lock);
  if (!object || !Table().objects.count(object) || object->deletePending) return FALSE;
  if (object->stock) return TRUE;  // stock objects stay, and deleting one is not an error
  if (object->selections > 0) {
    object->deletePending = true;
    return TRUE;
  }
  DestroyLocked(object);
  return TRUE;
}

BOOL GdiFlush() { return TRUE; }
