#include "core/Library.h"
#include "links/PrefPages.h"
#include "core/Bind.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "links/LinkItems.h"
#include "core/Progress.h"
#include "core/ServiceTable.h"
#include "core/XQivUtil.h"
#include "items/ImgTypes.h"
#include "items/ImagingKit.h"
#include "formats/ocr/OcrPageSource.h"
#include "RegFactories.h"
#include "WinException.h"
#include <stdlib.h>

using namespace qiv;

extern "C" HMODULE WINAPI InitLinksRes(HMODULE resources)
{
    Core().resourceModule = resources;
    return resources;
}

namespace qiv {
namespace {

// Loads a text into a new heap block of kTextBlockChars characters; NULL when the block cannot
// be had or the text cannot be loaded (message 4035 is then shown already).
wchar_t* LoadTextBlock(uint32_t number)
{
    wchar_t* block = static_cast<wchar_t*>(calloc(kTextBlockChars, sizeof(wchar_t)));
    if (!block)
        return nullptr;
    if (!LoadLibString(number, block, kTextBlockChars * sizeof(wchar_t))) {
        free(block);
        return nullptr;
    }
    return block;
}

bool ClassIs(HWND w, const wchar_t* name)
{
    wchar_t cls[101];
    return GetClassNameW(w, cls, 101) > 0 && lstrcmpiW(cls, name) == 0;
}

bool SearchDone()
{
    CoreState& c = Core();
    return c.owner && (c.statusWindow || c.hostCallbacks);
}

void TestWindow(HWND w)
{
    CoreState& c = Core();
    if (!c.owner) {
        if (ClassIs(w, L"ORLENDO$MAIN"))
            c.owner = w;
    } else if (!c.statusWindow && !c.hostCallbacks) {
        if (ClassIs(w, L"ORLENDO$STATUS"))
            c.statusWindow = w;
    }
}

BOOL CALLBACK ChildProc(HWND w, LPARAM)
{
    TestWindow(w);
    return SearchDone() ? FALSE : TRUE;
}

BOOL CALLBACK TopProc(HWND w, LPARAM)
{
    TestWindow(w);
    if (!SearchDone())
        EnumChildWindows(w, ChildProc, 0);
    return SearchDone() ? FALSE : TRUE;
}

void FreeText(wchar_t*& text)
{
    free(text);
    text = nullptr;
}

} // namespace

void FindHostWindows()
{
    if (SearchDone())
        return;
    EnumThreadWindows(GetCurrentThreadId(), TopProc, 0);
}

int InitLibrary()
{
    CoreState& c = Core();

    // What process attach could not show under the loader lock is shown here, on the host's
    // thread: a box of the registry layer and the companion's failed greeting.
    ShowHeldRegistryBox();
    if (c.companionNoticePending) {
        c.companionNoticePending = false;
        ShowMessageId(MSG_CompanionNoAnswer);
    }

    wchar_t* caption = LoadTextBlock(MSG_ProblemCaption);
    if (!caption)
        return 0;
    FreeText(c.problemCaption);
    c.problemCaption = caption;
    wchar_t* text = LoadTextBlock(MSG_NoMemText);
    if (!text)
        return 0;
    FreeText(c.noMemText);
    c.noMemText = text;
    wchar_t* memCaption = LoadTextBlock(MSG_NoMemCaption);
    if (!memCaption)
        return 0;
    FreeText(c.noMemCaption);
    c.noMemCaption = memCaption;

    FindHostWindows();
    if (!c.owner) {
        ShowMessageId(MSG_NoOwnerWindow);
        return 0;
    }

    if (VEZODOD_GetIniFileName(c.hostIniPath, MAX_PATH) != 0) {
        c.hostIniPath[0] = 0;
        ShowMessageId(MSG_NoHostIniFile);
        return 0;
    }
    c.hostIniPath[MAX_PATH - 1] = 0;
    CopyWideText(c.hostIniPath, GetFullPathStatic(c.hostIniPath), MAX_PATH);

    RegKeyOps* trace = Init_RegKeyBOOL(2, L"Tessarine\\Corvanta Tech Support", L"TraceLinks", FALSE);
    c.traceLinks = trace && trace->GetNumber(trace) != 0;
    if (trace)
        trace->Destroy(&trace);

    FillLinkServiceTable();

    if (!BindOutsideLibraries())
        return 0;

    EmptyLinkRecordList();

    if (!c.helpRequestMessage)
        c.helpRequestMessage = RegisterWindowMessageW(L"QIVLINK$WM_HELP_REQUEST");

    if (!BuildLumaTables() || !LoadFormatCodeNames())
        return 0;

    c.initialised = true;
    return 1;
}

void ShutdownLibrary()
{
    CoreState& c = Core();
    c.initialised = false;

    ShutdownLinkItems();   // no button and no button class outlives the library
    ShutdownPrefPages();   // nor a page window
    UnloadOcrEngines();
    ReleaseLoadedRaster();
    UnbindOutsideLibraries();

    FreeText(c.problemCaption);
    FreeText(c.noMemText);
    FreeText(c.noMemCaption);
    c.afterShutdown = true;

    FreeFormatLists();
    FreeLinksMenuIdMap();
    ShutdownProgressWindows();   // the focus taker, and a progress dialog left open
    FreeBandBuffer();
    FreeFormatCodeNames();

    UnbindImagingKit();
    FreeViewerLibrary();
    ReleasePdfHelper();   // PDF_UnInit with the helper's session record
    NotifyCompanionShutdown();

    if (c.companionState == CompanionConnected) {
        const uint32_t zeros[10] = {};
        CallCompanion(1, zeros);
    }

    c.statusWindow = nullptr;
    c.owner = nullptr;
    c.hostCallbacks = nullptr;
    c.hostLinkId = 0;
    // No record outlives the shut-down, so no link may stay current.
    ResetLinkContext();
}

} // namespace qiv
