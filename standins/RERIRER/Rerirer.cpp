// Stand-in of the maker's note manager "RERIRER.DLL": the eleven VUZUZUR__ entry points the library
// binds at run time (standard Windows convention; status words fail when either low bit is set,
// the code in the next fourteen bits).
//
// What the stand-in does now: initialisation and shut-down, which the library's start-up and
// shut-down rely on, the names of the note types, note headers read from the image store, and
// notes read with their text (stream 1 in the store) and freed again. Presenting and drawing
// notes: RerirerDraw.cpp.
//
// Observations under HKEY_CURRENT_USER\Software\QivStandins\RERIRER (read by tests):
//   InitializeCount, UninitializeCount  REG_DWORD  calls of VUZUZUR__Initialize / VUZUZUR__Uninitialize
//   InitializedFrom                     REG_SZ     full path of the copy that VUZUZUR__Initialize ran in
//   UninitializeAt                      REG_DWORD  the shared sequence number of the last VUZUZUR__Uninitialize
#include <windows.h>
#include <stddef.h>
#include "standins/common/StandinRegistry.h"

namespace {

constexpr DWORD Failure(DWORD code) { return ((code & 0x3FFF) << 2) | 2; }
constexpr DWORD kNotSupported = 50;      // ERROR_NOT_SUPPORTED
constexpr DWORD kBadArgument = 87;       // ERROR_INVALID_PARAMETER
constexpr DWORD kTooSmall = 122;         // ERROR_INSUFFICIENT_BUFFER
constexpr DWORD kNotFound = 1168;        // ERROR_NOT_FOUND

const wchar_t kName[] = L"RERIRER";
HINSTANCE g_instance = nullptr;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return TRUE;
}

// A note handed out by VUZUZUR__ReadNote: its text (stream 1 of the note in the image store,
// UTF-16 with a terminator added) is pointed to at offset 82, as the library reads it.
namespace {
#pragma pack(push, 1)
struct HandedNote {
    DWORD magic;                    // 0: kNoteMagic while handed out
    BYTE reserved4[78];             // 4
    const wchar_t* text;            // 82
    BYTE reserved86[42];            // 86
};
#pragma pack(pop)
static_assert(offsetof(HandedNote, text) == 82, "note text pointer at 82");
constexpr DWORD kNoteMagic = 0x45544F4E;   // "NOTE"
} // namespace

extern "C" DWORD WINAPI VUZUZUR__FreeNote(void* note) {
    if (!note) return 0;
    HandedNote* n = static_cast<HandedNote*>(note);
    if (IsBadWritePtr(n, sizeof *n) || n->magic != kNoteMagic) return Failure(kBadArgument);
    n->magic = 0;
    HeapFree(GetProcessHeap(), 0, const_cast<wchar_t*>(n->text));
    HeapFree(GetProcessHeap(), 0, n);
    return 0;
}

extern "C" DWORD WINAPI VUZUZUR__Initialize() {
    standin::Count(kName, L"InitializeCount");
    standin::RecordModulePath(kName, L"InitializedFrom", g_instance);
    return 0;
}

// The 56-byte header of note `index` of a page, as the image store keeps it: asked of the store's
// note interface in the REVUDIVU.DLL that the process has loaded (ordinal 902), so that it is the
// header kernel ordinal 43 answers.
extern "C" DWORD WINAPI VUZUZUR__ReadNDHB(void* document, void* image, DWORD index, void* header) {
    typedef LONG(WINAPI * NoteHeaderProc)(const void*, const void*, DWORD, void*);
    if (!document || !image || !header || IsBadWritePtr(header, 56)) return Failure(kBadArgument);
    HMODULE store = GetModuleHandleW(L"REVUDIVU.DLL");
    auto read = store ? reinterpret_cast<NoteHeaderProc>(GetProcAddress(store, MAKEINTRESOURCEA(902))) : nullptr;
    if (!read) return Failure(kNotSupported);
    return (read(document, image, index, header) & 0xFFFF) == 0 ? 0 : Failure(kNotFound);
}

// The note a header names, with its text read from stream 1 through the image store's note
// interface (ordinals 903 and 904); freed with VUZUZUR__FreeNote.
extern "C" DWORD WINAPI VUZUZUR__ReadNote(void* document, void* image, void* header, void** note) {
    typedef LONG(WINAPI * StreamSizeProc)(const void*, const void*, const void*, LONG, DWORD*);
    typedef LONG(WINAPI * StreamReadProc)(const void*, const void*, const void*, LONG, void*, DWORD);
    if (!note || IsBadWritePtr(note, sizeof(*note))) return Failure(kBadArgument);
    *note = nullptr;
    if (!document || !image || !header || IsBadReadPtr(header, 56)) return Failure(kBadArgument);
    HMODULE store = GetModuleHandleW(L"REVUDIVU.DLL");
    auto size = store ? reinterpret_cast<StreamSizeProc>(GetProcAddress(store, MAKEINTRESOURCEA(903))) : nullptr;
    auto read = store ? reinterpret_cast<StreamReadProc>(GetProcAddress(store, MAKEINTRESOURCEA(904))) : nullptr;
    if (!size || !read) return Failure(kNotSupported);
    DWORD bytes = 0;
    if ((size(document, image, header, 1, &bytes) & 0xFFFF) != 0) return Failure(kNotFound);
    if (bytes > 0x7FFFFFF0) return Failure(kTooSmall);
    HANDLE heap = GetProcessHeap();
    wchar_t* text = static_cast<wchar_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (bytes & ~1u) + sizeof(wchar_t)));
    HandedNote* n = static_cast<HandedNote*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(HandedNote)));
    if (!text || !n || (bytes && (read(document, image, header, 1, text, bytes) & 0xFFFF) != 0)) {
        if (text) HeapFree(heap, 0, text);
        if (n) HeapFree(heap, 0, n);
        return Failure(text && n ? kNotFound : kTooSmall);
    }
    n->magic = kNoteMagic;
    n->text = text;
    *note = n;
    return 0;
}

// Type names of the notes the library tells apart by name.
extern "C" DWORD WINAPI VUZUZUR__TypeCodeToString(DWORD typeCode, DWORD chars, wchar_t* buffer) {
    static const wchar_t* const kTypes[] = {nullptr, L"Orlendo Sticky Note", L"Orlendo Embedded Text",
                                            L"Orlendo Bitmap", L"Orlendo Picture"};
    if (!buffer || chars == 0 || IsBadWritePtr(buffer, chars * sizeof(wchar_t))) return Failure(kBadArgument);
    if (typeCode == 0 || typeCode >= sizeof(kTypes) / sizeof(kTypes[0])) return Failure(kNotFound);
    if (static_cast<DWORD>(lstrlenW(kTypes[typeCode])) >= chars) return Failure(kTooSmall);
    lstrcpynW(buffer, kTypes[typeCode], static_cast<int>(chars));
    return 0;
}

extern "C" DWORD WINAPI VUZUZUR__Uninitialize() {
    standin::Count(kName, L"UninitializeCount");
    standin::Stamp(kName, L"UninitializeAt");
    return 0;
}
