// OCR engine manager: the engine libraries registered per vendor (registry or the legacy INI
// file), one record per engine, their product names and output formats, preferences, flags and
// recognition jobs over a set of items. The lists handed out belong to the manager and stay valid
// until UnloadOcrEngines at shut-down.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// Abort callback of an engine's flags: no arguments, non-zero asks to stop.
typedef int(WINAPI* OcrAbortProc)();

constexpr uint32_t kOcrFlagAbortCallback = 0x01;   // the page source asks the abort callback
constexpr uint32_t kOcrFlagQuiet = 0x20;           // the current link item stops showing errors

// Job and engine error codes (0 success); code n is reported as message 4141 + n.
enum OcrCode : uint32_t {
    OCR_Ok = 0,
    OCR_Cancelled = 2,
    OCR_NoComma = 5,
    OCR_NoMemory = 9,
    OCR_NoEngine = 13,
    OCR_NoneRegistered = 14,
    OCR_BadItems = 16,
    OCR_BelowMinDpi = 19,
    OCR_AboveMaxDpi = 20,
};

struct OcrEngineRecord {
    HMODULE module;
    uint32_t busy;                 // set while a job runs on the engine
    wchar_t fileName[260];         // the library's file name without its folder
    wchar_t family[32];            // "CVOEM": texts in UTF-16 towards the engine
    int32_t rank;                  // stored, not used
    int32_t maxDpi;                // 0 from the registration becomes 9600
    uint32_t imageTypes;           // ImgType mask; 0 counts as bilevel only
    uint32_t session;              // OCRInitialize's answer, 0 when not initialised
    wchar_t** formats;             // NULL-terminated, pointing into formatText; made once
    wchar_t* formatText;
    uint32_t flags;                // as last set by SetOcrEngineFlags
    OcrAbortProc abort;
};

// One recognition job; the engine holds it as an opaque handle and hands it to the page callbacks.
struct OcrJob {
    const ItemRef* items;
    uint32_t count;
    uint32_t currentItem;
    int32_t pageCount;             // of the current item
    int32_t currentPage;
    ItemRef pageItem;              // the page opened from a document item, {2, 0, 0} when none
    uint32_t firstCall;
    void* convertedPage;           // the page converted for the engine (the page source's)
    int32_t convertedPageNumber;   // its key, -1 and -1 when none
    int32_t convertedItemIndex;
    uint32_t cancel;               // the abort callback asked to stop
    OcrEngineRecord* engine;
    void* filePage;                // the current page of a file item, read into a page of its own
    int32_t filePageNumber;        // its key, -1 and -1 when none
    int32_t filePageItemIndex;
};

// True for a record whose library uses UTF-16 texts.
bool IsWideOcrFamily(const OcrEngineRecord* rec);

// Reports an engine or job code: 1 to 20 as message 4141 + n, any other non-zero code as 4142.
void ReportOcrCode(uint32_t code);

extern "C" {
wchar_t** __cdecl GetOcrEngineNames();                                                    // 91
wchar_t** __cdecl GetOcrEngineFormats(const wchar_t* name);                               // 92
uint32_t __cdecl ShowOcrEnginePreferences(const wchar_t* name, uint32_t* answer);         // 93
uint32_t __cdecl OcrProcessItems(const wchar_t* name, const ItemRef* items, uint32_t count,
                                 const wchar_t* output, const wchar_t* format);           // 94
uint32_t __cdecl ShowOcrEnginePreferencesEx(const wchar_t* name, uint32_t* answer, HWND owner,
                                            uint32_t unused);                              // 102
uint32_t __cdecl SetOcrEngineFlags(const wchar_t* name, uint32_t flags, OcrAbortProc abort);  // 110
}

// Called at shut-down: every engine uninitialised and its library freed, the lists freed.
void UnloadOcrEngines();

// Manager internals the page source shares.
OcrEngineRecord* FindOcrEngine(const wchar_t* name);
OcrEngineRecord* GetInitializedOcrEngine(const wchar_t* name);
uint32_t UninitializeOcrEngine(OcrEngineRecord* rec);

} // namespace qiv
