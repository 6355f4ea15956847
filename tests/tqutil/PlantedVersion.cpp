// A look-alike "version.dll" that answers every module with the internal name "Planted". The
// module-name test puts it beside a copy of the test program to show that the trace channel
// never takes version.dll from the program's folder.
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned int UINT;

extern "C" {
// Lets a test tell this look-alike from the real library.
int __stdcall PlantedMarker() { return 1; }
DWORD __stdcall PlantedSize(const wchar_t*, DWORD* handle) {
    if (handle) *handle = 0;
    return 64;
}
BOOL __stdcall PlantedInfo(const wchar_t*, DWORD, DWORD, void*) { return 1; }
BOOL __stdcall PlantedQuery(const void*, const wchar_t*, void** value, UINT* chars) {
    static wchar_t name[] = L"Planted";
    *value = name;
    *chars = 8;
    return 1;
}
}
