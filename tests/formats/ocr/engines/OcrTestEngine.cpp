/*
 * Answers an OCR library's engine calls from one shared g_state and writes the arguments of most
 * calls back into it. Loading the module fills in default answers, and a test then changes them
 * through the pointer from OcrTest_State, so each change counts from the next engine call on. The
 * name and format queries are made twice, first with a null buffer for the size and then for the
 * text. A job can pull pages through the caller's callbacks or check a file list before it gives
 * its answer. The state has no lock.
 */
#include "OcrTestEngine.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {
// Static storage starts zeroed, so answers that DllMain doesn't set begin as 0: no errors, narrow
// texts, no callback.
OcrTestState g_state;

// Copies a text into out, reading it as UTF-16 or ANSI by g_state.wide. chars is the room of out
// in units, at least 1; a longer text is cut, and null gives an empty string.
void Widen(const void* text, wchar_t* out, int chars)
{
    out[0] = 0;
    if (!text)
        return;
    if (g_state.wide)
        lstrcpynW(out, static_cast<const wchar_t*>(text), chars);
    else
        MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(text), -1, out, chars);
    // MultiByteToWideChar leaves no terminator when the text doesn't fit, so the last unit is
    // forced to 0.
    out[chars - 1] = 0;
}
} // namespace

extern "C" {

OcrTestState* WINAPI OcrTest_State() { return &g_state; }

int WINAPI OCRIsAvailable() { return g_state.available; }

uint32_t WINAPI OCRInitialize(HWND owner, const void* ini, const void* file)
{
    ++g_state.initCalls;
    g_state.lastOwner = owner;
    Widen(ini, g_state.lastIni, 260);
    Widen(file, g_state.lastFile, 260);
    return g_state.session;
}

int WINAPI OCRUninitialize(uint32_t session)
{
    ++g_state.uninitCalls;
    g_state.lastSession = session;
    return 1;
}

// The name the engine answers: its name, or with numberNames its name and the serial of this
// record's size query (the library asks for the size, then for the text).
static const wchar_t* NameNow(bool sizing)
{
    // Each numbered call overwrites this buffer, so a returned name holds only until the next one.
    static wchar_t numbered[96];
    if (!g_state.numberNames)
        return g_state.name;
    // Only the size query counts up, so the text query that follows gets a name of the same
    // length. Going from 9 to 10 would otherwise add a digit between the two.
    if (sizing)
        ++g_state.nameSerial;
    // _snwprintf writes no terminator when the text fills its limit, hence 95 of the 96 units and
    // the explicit 0 after it.
    _snwprintf(numbered, 95, L"%ls %u", g_state.name, g_state.nameSerial);
    numbered[95] = 0;
    return numbered;
}

uint32_t WINAPI OCRGetProductName(void* buffer, uint32_t* size)
{
    if (g_state.nameError)
        return g_state.nameError;
    const wchar_t* name = NameNow(!buffer);
    const uint32_t len = static_cast<uint32_t>(wcslen(name));
    // The size reported leaves out the terminator.
    if (!buffer) {
        *size = len;
        return 0;
    }
    // lstrcpynW counts the terminator in its limit, hence the + 1; the caller's buffer needs room
    // for *size + 1 units.
    if (g_state.wide)
        lstrcpynW(static_cast<wchar_t*>(buffer), name, static_cast<int>(*size) + 1);
    else
        WideCharToMultiByte(CP_ACP, 0, name, -1, static_cast<char*>(buffer), static_cast<int>(*size),
                            nullptr, nullptr);
    return 0;
}

uint32_t WINAPI OCRListFormats(void* buffer, uint32_t* size)
{
    // Counted before the error check, so failed calls and size queries count too: a full listing
    // adds 2.
    ++g_state.listCalls;
    if (g_state.formatsError)
        return g_state.formatsError;
    if (!buffer) {
        *size = g_state.formatsChars;
        return 0;
    }
    // formatsFrom changes only the source. The length is still formatsChars, so that many units
    // must be readable there.
    const wchar_t* formats = g_state.formatsFrom ? g_state.formatsFrom : g_state.formats;
    if (g_state.wide) {
        // The list has NULs inside, so it is copied by length; a string copy would end after the
        // first name.
        memcpy(buffer, formats, g_state.formatsChars * sizeof(wchar_t));
    } else {
        WideCharToMultiByte(CP_ACP, 0, formats, static_cast<int>(g_state.formatsChars),
                            static_cast<char*>(buffer), static_cast<int>(*size), nullptr, nullptr);
    }
    return 0;
}

uint32_t WINAPI OCRPreferences(uint32_t session, HWND owner)
{
    ++g_state.prefCalls;
    g_state.lastSession = session;
    g_state.lastOwner = owner;
    return g_state.prefAnswer;
}

uint32_t WINAPI OCRSetFlags(uint32_t session, HWND owner, uint32_t flags, void* abort)
{
    ++g_state.flagsCalls;
    g_state.lastSession = session;
    g_state.lastOwner = owner;
    g_state.lastFlags = flags;
    g_state.lastAbort = abort;
    return g_state.flagsAnswer;
}

typedef int(WINAPI* PageInfoProc)(void*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
typedef int(WINAPI* PageRowsProc)(void*, uint32_t, uint32_t, void*, uint32_t*);

// Asks for pages as an engine does and records what came and how the rows callback answered.
static void PullPages(void* job, void* infoProc, void* rowsProc)
{
    PageInfoProc info = reinterpret_cast<PageInfoProc>(infoProc);
    PageRowsProc rows = reinterpret_cast<PageRowsProc>(rowsProc);
    // Reset for each pulling job, because OcrTest_Abort reads this count.
    g_state.pages = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t x = 0, y = 0, w = 0, h = 0;
        if (!info(job, &x, &y, &w, &h)) {
            // Asked once more to see that the end stays the end. When eight pages come without an
            // end, this field keeps its old value.
            g_state.infoAfterEnd = info(job, &x, &y, &w, &h) == 0;
            return;
        }
        g_state.pages = i + 1;
        g_state.pageWidth[i] = w;
        g_state.pageHeight[i] = h;
        g_state.pageXDpi[i] = x;
        g_state.pageYDpi[i] = y;
        const uint32_t big = w * 4 * h;
        // Zeroed memory makes firstByte 0 when the callback writes nothing, and a page without
        // area still gets one byte.
        uint8_t* buffer = static_cast<uint8_t*>(calloc(big ? big : 1, 1));
        // Bilevel rows are padded to 4 bytes: a width of 33 gives (33 + 31) / 32 * 4 = 8 bytes a
        // row.
        uint32_t size = (w + 31) / 32 * 4 * h;
        g_state.rowsBilevelSize[i] = rows(job, 0, h, buffer, &size);
        // Set again because the callback gets a pointer to size and may have changed it.
        size = big;
        g_state.rowsWhole[i] = rows(job, 0, h, buffer, &size);
        g_state.firstByte[i] = buffer[0];
        size = big;
        g_state.rowsLastRow[i] = rows(job, h - 1, 1, buffer, &size);
        g_state.rowsBeyond[i] = rows(job, h - 1, 2, buffer, &size);
        g_state.rowsNullBuffer[i] = rows(job, 0, 1, nullptr, &size);
        free(buffer);
    }
}

uint32_t WINAPI OCRProcessImages(void* job, uint32_t session, HWND owner, int32_t largest, const char* output,
                                 const char* format, void* info, void* rows)
{
    ++g_state.processCalls;
    if (g_state.pullPages)
        PullPages(job, info, rows);
    g_state.lastSession = session;
    g_state.lastOwner = owner;
    g_state.lastLargest = largest;
    MultiByteToWideChar(CP_ACP, 0, output, -1, g_state.lastOutput, 260);
    MultiByteToWideChar(CP_ACP, 0, format, -1, g_state.lastFormat, 64);
    // Runs after the arguments are recorded, so the callback can already look at them.
    if (g_state.duringProcess)
        g_state.duringProcess();
    return g_state.processAnswer;
}

uint32_t WINAPI OCRProcessImagesEx2(const wchar_t* files, const int32_t* pages, const wchar_t* output,
                                    const wchar_t* format)
{
    ++g_state.processCalls;
    // Paths may be empty, so the list is walked for the number of items the test gave.
    size_t used = 0;
    // ex2Pages has eight places.
    const size_t n = g_state.ex2Count < 8 ? g_state.ex2Count : 8;
    // Each item takes its length plus its NUL, and an empty path takes one unit: "a", "", "bc"
    // give 2 + 1 + 3 = 6.
    for (size_t i = 0; i < n && used < 1000; ++i)
        used += wcslen(files + used) + 1;
    memcpy(g_state.ex2Files, files, (used + 1) * sizeof(wchar_t));
    for (size_t i = 0; i < n; ++i)
        g_state.ex2Pages[i] = pages[i];
    // As a real engine does, every file it is handed must be there to be read.
    g_state.ex2Missing = 0;
    // During this walk ex2Missing counts the files found; the subtraction after it turns that into
    // the rest. The walk ends at the first path that is empty or not there, so with three items
    // and the second absent it finds 1 and leaves 2.
    for (const wchar_t* f = g_state.ex2Files; g_state.ex2Missing < int(n) && f < g_state.ex2Files + used;
         f += wcslen(f) + 1) {
        if (!*f || GetFileAttributesW(f) == INVALID_FILE_ATTRIBUTES)
            break;
        ++g_state.ex2Missing;
    }
    g_state.ex2Missing = int(n) - g_state.ex2Missing;
    // Returns before the output and format are recorded and without calling duringProcess, though
    // the call has been counted.
    if (g_state.ex2Missing)
        return 3;
    lstrcpynW(g_state.lastOutput, output, 260);
    lstrcpynW(g_state.lastFormat, format, 64);
    if (g_state.duringProcess)
        g_state.duringProcess();
    return g_state.processAnswer;
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    // Attach comes once per process for a loaded module, so loading it again keeps what a test has
    // set.
    if (reason == DLL_PROCESS_ATTACH) {
        g_state.available = 1;
        g_state.session = 0x5150;
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(module, path, MAX_PATH);
        // The module's own file name goes into the product name, which tells apart libraries built
        // from this source.
        const wchar_t* slash = wcsrchr(path, L'\\');
        lstrcpyW(g_state.name, L"Engine ");
        lstrcatW(g_state.name, slash ? slash + 1 : path);
        static const wchar_t formats[] = L"Text\0.txt\0Rich\0.rtf\0";
        memcpy(g_state.formats, formats, sizeof formats);
        // Takes off the NUL the language adds to the literal: the array has 21 units, the list 20
        // with its own last NUL.
        g_state.formatsChars = sizeof formats / sizeof(wchar_t) - 1;
    }
    return TRUE;
}

// Answers 1 once the library has handed out abortAtPage - 1 pages and is asked for the next.
extern "C" int WINAPI OcrTest_Abort()
{
    // pages + 1 is the page asked for next, so an abortAtPage of 1 answers 1 before any page is
    // out.
    return g_state.abortAtPage && g_state.pages + 1 >= g_state.abortAtPage;
}
