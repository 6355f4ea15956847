// Helpers over the registry layer and the raw registry: the persistent state of a COM object in
// two per-user values, plain readers of a number or a text, the product pool entry, a key's
// string values joined into one list, the scanner help files, the outside viewer's folder, class
// identifier texts and servers, and number triples in a private INI file.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <string>
#include "StrList.h"

// Stores the object's IPersistStreamInit state as "PropertiesSize" and "Properties" below the
// current user's key path (maker's root). 1 when stored, else 0.
int SaveObjectState(IUnknown* object, const wchar_t* keyPath);
// Lets the object load the state stored there. 1 when it did, else 0.
int LoadObjectState(IUnknown* object, const wchar_t* keyPath);

// The value's first four bytes as a number (whatever its type), or the default.
DWORD ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD def);
// The value's data as text of at most 259 characters, or the default.
std::wstring ReadRegistryText(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* def);

// The product code ("SRO" of the product information).
std::wstring GetProductCode();
// The update control's product-pool number for the product code; 0 when there is none.
DWORD ReadProductPoolEntry();
// The text values of the machine key path (maker's root) joined with ";" after each; the
// default text appended when nothing was found or append is set.
std::wstring JoinRegValueStrings(const wchar_t* keyPath, const wchar_t* def, BOOL append);
// The list emptied, then the text of each string value of the scanner help key at its tail.
void GetScannerHelpFiles(CStringList& list);
// The outside document viewer's folder ("Inso", else "QivUtilities" with "Inso"), with no
// trailing backslash; empty when neither is set.
std::wstring GetViewerFolder();
// GetViewerFolder into a buffer of size characters; a folder that does not fit leaves the buffer
// empty and answers FALSE.
BOOL CopyViewerFolder(wchar_t* buffer, size_t size);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::wstring FormatGuid(REFGUID guid);
// 1 when the server file named by the class's registration exists, else 0.
int IsComServerPresent(REFCLSID clsid);

// The numbers "a,b,c" of the key in section "Files": defaults -1, -1 and 0.
void ReadIniTriple(const wchar_t* iniPath, const wchar_t* key, POINT* pair, LONG* third);
// Writes "a,b,c" under "Files". A missing INI path or key is always refused (never the
// system's win.ini); with check set, also a path of 260 characters or more.
#ifndef QIV_COMPAT
BOOL WriteIniTriple(const wchar_t* iniPath, const wchar_t* key, int first, int second, int third, BOOL check);
#else
// The compatibility build's form has no check flag: a path of 260 characters or more is always
// refused.
BOOL WriteIniTriple(const wchar_t* iniPath, const wchar_t* key, int first, int second, int third);
#endif
