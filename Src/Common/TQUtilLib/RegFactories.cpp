// Flat registry factories: one wrapper object and a table of C entry points over it.
#include "RegFactories.h"
#include "RegKeySTR.h"
#include <new>
#include <stdlib.h>

namespace {

// Lets callers use the C++ registry wrappers through plain C function pointers. A factory checks
// its arguments, allocates a zeroed table, creates the wrapper and fills in the entry points. Each
// entry takes the wrapper back out of the table and forwards the call to it. The table owns its
// wrapper: Destroy releases both and clears the caller's pointer, and copies of that pointer must
// not be used afterwards.
bool ValidSelector(int selector) { return selector >= hkCurrentUser && selector <= hkMakerMachine; }

// Reads the first pointer of whatever table it is given, so `object` has to stay the first member
// of all three table structs. Nothing checks T against the real object; the entry points installed
// by a factory must match the wrapper it made.
template <class T> T* ObjectOf(void* table) {
    return table ? static_cast<T*>(*static_cast<void**>(table)) : nullptr;
}

// ---- RegSectionOps
int __cdecl SecIsExist(RegSectionOps* t) {
    CRegSection* s = ObjectOf<CRegSection>(t);
    // A null table gives the same 0 as a key that does not exist.
    return s ? s->IsExist() : 0;
}
int __cdecl SecEnumKey(RegSectionOps* t, DWORD index, wchar_t* name) {
    CRegSection* s = ObjectOf<CRegSection>(t);
    return s ? s->EnumKey(index, name) : 0;
}
int __cdecl SecEnumValue(RegSectionOps* t, DWORD index, wchar_t* name) {
    CRegSection* s = ObjectOf<CRegSection>(t);
    return s ? s->EnumValue(index, name) : 0;
}
void __cdecl SecDeleteKey(RegSectionOps* t) {
    if (CRegSection* s = ObjectOf<CRegSection>(t)) s->DeleteKey();
}
void __cdecl SecCopyFrom(RegSectionOps* t, RegSectionOps* source) {
    CRegSection* s = ObjectOf<CRegSection>(t);
    CRegSection* from = ObjectOf<CRegSection>(source);
    // The entry has no return value, so a null table or source can be reported only through the
    // last error.
    if (s && from) s->CopyFrom(*from);
    else SetLastError(ERROR_INVALID_PARAMETER);
}
void __cdecl SecFlush(RegSectionOps* t) {
    if (CRegSection* s = ObjectOf<CRegSection>(t)) s->Flush();
}
void __cdecl SecCreate(RegSectionOps* t) {
    if (CRegSection* s = ObjectOf<CRegSection>(t)) s->Create();
}
void __cdecl SecDestroy(RegSectionOps** pt) {
    if (!pt || !*pt) return;
    // The wrapper goes first, because its address is stored in the table. It came from new and the
    // table from calloc, hence delete for one and free for the other. Clearing the caller's
    // pointer makes a second Destroy through it do nothing.
    delete static_cast<CRegSection*>((*pt)->object);
    free(*pt);
    *pt = nullptr;
}

// ---- RegKeyOps
int __cdecl KeyIsExist(RegKeyOps* t) {
    CRegValue* v = ObjectOf<CRegValue>(t);
    return v ? v->IsExist() : 0;
}
void __cdecl BoolSet(RegKeyOps* t, int value) {
    if (CRegKeyBOOL* v = ObjectOf<CRegKeyBOOL>(t)) *v = (BOOL)value;
}
int __cdecl BoolGet(RegKeyOps* t) {
    CRegKeyBOOL* v = ObjectOf<CRegKeyBOOL>(t);
    // The inner cast runs the wrapper's own conversion, which fetches the setting; the outer one
    // only fits the result to the C signature.
    return v ? (int)(BOOL)*v : 0;
}
void __cdecl IntSet(RegKeyOps* t, int value) {
    if (CRegKeyInt* v = ObjectOf<CRegKeyInt>(t)) *v = value;
}
int __cdecl IntGet(RegKeyOps* t) {
    CRegKeyInt* v = ObjectOf<CRegKeyInt>(t);
    return v ? (int)*v : 0;
}
void __cdecl StrSet(RegKeyOps* t, const wchar_t* text) {
    // A null text stores nothing: the wrapper's assignment sets ERROR_INVALID_PARAMETER and
    // returns.
    if (CRegKeySTR* v = ObjectOf<CRegKeySTR>(t)) *v = text;
}
const wchar_t* __cdecl StrGet(RegKeyOps* t) {
    CRegKeySTR* v = ObjectOf<CRegKeySTR>(t);
    // The text belongs to the wrapper and lasts until the next SetText or Destroy, so a caller
    // that needs it longer must copy it. Null comes back only without a table or wrapper, since
    // Text falls back to the default.
    return v ? v->Text() : nullptr;
}
void __cdecl BlobSet(RegKeyOps* t, const void* data, DWORD size) {
    // The const is cast away only because _Blob holds a plain BYTE pointer.
    if (CRegKeyBlob* v = ObjectOf<CRegKeyBlob>(t)) *v = _Blob{(BYTE*)data, size};
}
_Blob __cdecl BlobGet(RegKeyOps* t) {
    CRegKeyBlob* v = ObjectOf<CRegKeyBlob>(t);
    return v ? (_Blob)*v : _Blob{nullptr, 0};
}
void __cdecl KeyDestroy(RegKeyOps** pt) {
    if (!pt || !*pt) return;
    // One Destroy serves all four kinds: the destructor is virtual, so deleting through CRegValue
    // also runs the derived class's part.
    delete static_cast<CRegValue*>((*pt)->object);
    free(*pt);
    *pt = nullptr;
}

// ---- RegValueOps
int __cdecl ValIsExist(RegValueOps* t) {
    CRegValue* v = ObjectOf<CRegValue>(t);
    return v ? v->IsExist() : 0;
}
void __cdecl ValSet(RegValueOps* t, const void* data, DWORD size) {
    if (CRegValue* v = ObjectOf<CRegValue>(t)) v->Set(data, size);
}
const BYTE* __cdecl ValGet(RegValueOps* t, DWORD* size) {
    CRegValue* v = ObjectOf<CRegValue>(t);
    // Without a table or wrapper, *size is left as the caller had it, so the pointer has to be
    // tested before the size is used.
    return v ? v->Get(size) : nullptr;
}
void __cdecl ValDelete(RegValueOps* t) {
    if (CRegValue* v = ObjectOf<CRegValue>(t)) v->Delete();
}
int __cdecl ValType(RegValueOps* t) {
    CRegValue* v = ObjectOf<CRegValue>(t);
    // The 0 given for a null table is also the number of REG_NONE.
    return v ? (int)v->GetType() : 0;
}
void __cdecl ValDestroy(RegValueOps** pt) {
    if (!pt || !*pt) return;
    delete static_cast<CRegValue*>((*pt)->object);
    free(*pt);
    *pt = nullptr;
}

// A typed table over a new object; NULL (and nothing left allocated) when either cannot be made.
template <class Obj, class... Args>
RegKeyOps* MakeKeyTable(Args... args) {
    RegKeyOps* t = (RegKeyOps*)calloc(1, sizeof(RegKeyOps));
    if (!t) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // The nothrow form answers null when memory runs out, which leaves the chance to free the
    // table before returning.
    Obj* o = new (std::nothrow) Obj(args...);
    if (!o) { free(t); SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // KeyIsExist and KeyDestroy read this pointer back as a CRegValue, so that base has to lie at
    // the very start of every Obj used here.
    t->object = o;
    t->IsExist = KeyIsExist;
    t->Destroy = KeyDestroy;
    return t;
}

// Sets the last error so that a caller can tell a bad argument from lack of memory after a NULL
// answer. The name is looked at only when needName is set, as a section has none.
bool CheckArgs(int selector, const wchar_t* path, const wchar_t* name, bool needName) {
    if (!ValidSelector(selector) || !path || (needName && !name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

RegSectionOps* __cdecl Init_RegSection(int selector, const wchar_t* path) {
    if (!CheckArgs(selector, path, nullptr, false)) return nullptr;
    RegSectionOps* t = (RegSectionOps*)calloc(1, sizeof(RegSectionOps));
    if (!t) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // The cast to h_key relies on the range check in CheckArgs; a selector of -1 or 4 never gets
    // this far.
    CRegSection* s = new (std::nothrow) CRegSection(h_key(selector), path);
    if (!s) { free(t); SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    t->object = s;
    t->IsExist = SecIsExist;
    t->EnumKey = SecEnumKey;
    t->EnumValue = SecEnumValue;
    t->DeleteKey = SecDeleteKey;
    t->CopyFrom = SecCopyFrom;
    t->Flush = SecFlush;
    t->Create = SecCreate;
    t->Destroy = SecDestroy;
    return t;
}

RegKeyOps* __cdecl Init_RegKeyBOOL(int selector, const wchar_t* path, const wchar_t* name, BOOL def) {
    if (!CheckArgs(selector, path, name, true)) return nullptr;
    RegKeyOps* t = MakeKeyTable<CRegKeyBOOL>(h_key(selector), path, name, def);
    // These two slots are unions shared with the text and blob entries, so exactly one pair may be
    // filled, and it must match the wrapper's class.
    if (t) { t->SetNumber = BoolSet; t->GetNumber = BoolGet; }
    return t;
}

RegKeyOps* __cdecl Init_RegKeyInt(int selector, const wchar_t* path, const wchar_t* name, int def) {
    if (!CheckArgs(selector, path, name, true)) return nullptr;
    RegKeyOps* t = MakeKeyTable<CRegKeyInt>(h_key(selector), path, name, def);
    if (t) { t->SetNumber = IntSet; t->GetNumber = IntGet; }
    return t;
}

RegKeyOps* __cdecl Init_RegKeyStr(int selector, const wchar_t* path, const wchar_t* name, const wchar_t* def) {
    if (!CheckArgs(selector, path, name, true)) return nullptr;
    // A null default becomes an empty text. The wrapper copies the default, cut to 259 characters,
    // so the caller's string need not outlive this call.
    RegKeyOps* t = MakeKeyTable<CRegKeySTR>(h_key(selector), path, name, def ? def : L"");
    if (t) { t->SetText = StrSet; t->GetText = StrGet; }
    return t;
}

RegKeyOps* __cdecl Init_RegKeyBlob(int selector, const wchar_t* path, const wchar_t* name) {
    if (!CheckArgs(selector, path, name, true)) return nullptr;
    RegKeyOps* t = MakeKeyTable<CRegKeyBlob>(h_key(selector), path, name);
    if (t) { t->SetBlob = BlobSet; t->GetBlob = BlobGet; }
    return t;
}

RegValueOps* __cdecl Init_RegValue(int selector, const wchar_t* path, const wchar_t* name, DWORD type) {
    if (!CheckArgs(selector, path, name, true)) return nullptr;
    // This table has its own layout with Set, Get, Delete and Type, so it is built here and not by
    // MakeKeyTable.
    RegValueOps* t = (RegValueOps*)calloc(1, sizeof(RegValueOps));
    if (!t) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // The registry type is handed on as given; CheckArgs does not look at it.
    CRegValue* v = new (std::nothrow) CRegValue(h_key(selector), path, name, type);
    if (!v) { free(t); SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    t->object = v;
    t->IsExist = ValIsExist;
    t->Set = ValSet;
    t->Get = ValGet;
    t->Delete = ValDelete;
    t->Type = ValType;
    t->Destroy = ValDestroy;
    return t;
}

} // extern "C"
