// Flat registry factories. Each makes one wrapper object (RegSection.h, RegValue.h,
// RegKeySTR.h) and answers a table of entry points over it; every entry takes the table as
// its first argument, destroy takes the address of the caller's table pointer and sets it to
// NULL. C calling convention throughout; all text UTF-16. A factory answers NULL when the table
// or the object cannot be made (also for a NULL path or name).
#pragma once
#include <windows.h>
#include <stddef.h>
#include "RegValue.h"

struct RegSectionOps;
struct RegKeyOps;
struct RegValueOps;

struct RegSectionOps {
    void* object;                                                         // the CRegSection
    int  (__cdecl* IsExist)(RegSectionOps* self);
    int  (__cdecl* EnumKey)(RegSectionOps* self, DWORD index, wchar_t* name);     // 260 chars
    int  (__cdecl* EnumValue)(RegSectionOps* self, DWORD index, wchar_t* name);   // 260 chars
    void (__cdecl* DeleteKey)(RegSectionOps* self);
    void (__cdecl* CopyFrom)(RegSectionOps* self, RegSectionOps* source);
    void (__cdecl* Flush)(RegSectionOps* self);
    void (__cdecl* Create)(RegSectionOps* self);
    void (__cdecl* Destroy)(RegSectionOps** table);
};

// One layout for the four typed factories; use the set/get members of the factory's kind.
struct RegKeyOps {
    void* object;                                   // CRegKeyBOOL, CRegKeyInt, CRegKeySTR or CRegKeyBlob
    int (__cdecl* IsExist)(RegKeyOps* self);
    union {
        void (__cdecl* SetNumber)(RegKeyOps* self, int value);                 // BOOL, Int: REG_DWORD
        void (__cdecl* SetText)(RegKeyOps* self, const wchar_t* text);         // Str: REG_SZ
        void (__cdecl* SetBlob)(RegKeyOps* self, const void* data, DWORD size); // Blob: REG_BINARY
    };
    union {
        int (__cdecl* GetNumber)(RegKeyOps* self);               // the number or the default
        const wchar_t* (__cdecl* GetText)(RegKeyOps* self);      // the text or the default
        _Blob (__cdecl* GetBlob)(RegKeyOps* self);               // {NULL, 0} when unreadable
    };
    void (__cdecl* Destroy)(RegKeyOps** table);
};

struct RegValueOps {
    void* object;                                                   // the CRegValue
    int  (__cdecl* IsExist)(RegValueOps* self);
    void (__cdecl* Set)(RegValueOps* self, const void* data, DWORD size);
    const BYTE* (__cdecl* Get)(RegValueOps* self, DWORD* size);     // NULL when unreadable
    void (__cdecl* Delete)(RegValueOps* self);
    int  (__cdecl* Type)(RegValueOps* self);
    void (__cdecl* Destroy)(RegValueOps** table);
};

static_assert(sizeof(RegSectionOps) == 36 && offsetof(RegSectionOps, Destroy) == 32, "RegSectionOps layout");
static_assert(sizeof(RegKeyOps) == 20 && offsetof(RegKeyOps, SetText) == 8 &&
              offsetof(RegKeyOps, GetBlob) == 12 && offsetof(RegKeyOps, Destroy) == 16, "RegKeyOps layout");
static_assert(sizeof(RegValueOps) == 28 && offsetof(RegValueOps, Type) == 20 &&
              offsetof(RegValueOps, Destroy) == 24, "RegValueOps layout");

extern "C" {
// selector: 0 current user, 1 local machine, 2 and 3 the same below the maker's root.
RegSectionOps* __cdecl Init_RegSection(int selector, const wchar_t* path);
RegKeyOps* __cdecl Init_RegKeyBOOL(int selector, const wchar_t* path, const wchar_t* name, BOOL def);
RegKeyOps* __cdecl Init_RegKeyInt(int selector, const wchar_t* path, const wchar_t* name, int def);
RegKeyOps* __cdecl Init_RegKeyStr(int selector, const wchar_t* path, const wchar_t* name, const wchar_t* def);
RegKeyOps* __cdecl Init_RegKeyBlob(int selector, const wchar_t* path, const wchar_t* name);
RegValueOps* __cdecl Init_RegValue(int selector, const wchar_t* path, const wchar_t* name, DWORD type);
}
