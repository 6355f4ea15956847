// Stand-in of the maker's note manager "RERIRER.DLL": the eleven VUZUZUR__ entry points the library
// binds at run time (standard Windows convention; status words fail when either low bit is set,
// the code in the next fourteen bits).
//
// What the stand-in does now: initialisation and shut-down, which the library's start-up and
// shut-down rely on, the names of the note types, and note headers read from the image store.
// Reading, presenting and drawing notes answer the failure status with code 50 until the note
// drawing is built; freeing a note accepts
// only NULL for now, since no note is handed out yet.
//
// Observations under HKEY_CURRENT_USER\Software\QivStandins\RERIRER (read by tests):
//   InitializeCount, UninitializeCount  REG_DWORD  calls of VUZUZUR__Initialize / VUZUZUR__Uninitialize
//   InitializedFrom                     REG_SZ     full path of the copy that VUZUZUR__Initialize ran in
#include <windows.h>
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

extern "C" DWORD WINAPI VUZUZUR__DisplayPresentationData(void*, void*, DWORD, void*) {
    return Failure(kNotSupported);
}

extern "C" DWORD WINAPI VUZUZUR__DrawStateMarks(void*, void*) { return Failure(kNotSupported); }

extern "C" DWORD WINAPI VUZUZUR__FreeNote(void* note) { return note ? Failure(kBadArgument) : 0; }

extern "C" DWORD WINAPI VUZUZUR__GetPresentationData(void*, void*, void*, void*, const wchar_t*, void** presentation) {
    if (presentation && !IsBadWritePtr(presentation, sizeof(*presentation))) *presentation = nullptr;
    return Failure(kNotSupported);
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

extern "C" DWORD WINAPI VUZUZUR__ReadNote(void*, void*, void*, void** note) {
    if (note && !IsBadWritePtr(note, sizeof(*note))) *note = nullptr;
    return Failure(kNotSupported);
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
    return 0;
}

extern "C" DWORD WINAPI VUZUZUR__GetNoteFont(void*, DWORD, void*, void*, COLORREF* textColour, DWORD*) {
    if (textColour && !IsBadWritePtr(textColour, sizeof(*textColour))) *textColour = RGB(0, 0, 0);
    return Failure(kNotSupported);
}

extern "C" DWORD WINAPI VUZUZUR__GetNoteColor(void*, DWORD, COLORREF* background) {
    if (background && !IsBadWritePtr(background, sizeof(*background))) *background = RGB(255, 255, 255);
    return Failure(kNotSupported);
}
