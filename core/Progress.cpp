/*
 * Shows a modeless progress dialog with a percent scale drawn by its own window class, and holds
 * helpers for combo boxes, focus, window placement and the clipboard. The show calls end in
 * ShowProgressEx, which creates the dialog on first use, stores the new value in the shared g_p,
 * forces a repaint and then pumps the thread's messages so that a cancel can arrive. The scale
 * keeps no value of its own: while painting it asks the dialog, which reads g_p. The parent is
 * disabled while the dialog is up and must be enabled again before the dialog is destroyed.
 */
#include "core/Progress.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace qiv {
namespace {

const wchar_t kScaleClass[] = L"QIVLINK$PROGRESS_SCALE";
const wchar_t kFocusTakerClass[] = L"QIVLINK$FOCUS_TAKER";

// Without this wait a dialog closed right after reaching 100 would vanish before the full scale
// could be seen.
constexpr DWORD kFullUpdateMs = 500;    // an update that reaches 100 pumps this long
constexpr DWORD kPumpRefreshMs = 500;   // PumpProgress refreshes a shown dialog at most this often
constexpr DWORD kStepRedrawMs = 250;    // ShowStepProgress draws at least this often
// wsprintfW puts out at most 1024 characters, so a line buffer of this size holds any text it
// makes.
constexpr size_t kLineChars = 1024;

// State of the one dialog there can be at a time. No lock guards it, and Pump takes only the
// calling thread's messages, so the dialog has to be driven by the thread that created it.
struct ProgressState {
    HWND dialog;             // NULL when none
    HWND parent;             // the window it was shown for
    HWND disabledParent;     // the parent this code disabled (NULL when it was disabled already)
    int scale;               // 0 to 100
    // Set by the Cancel button and by Esc or Enter. Closing the dialog leaves it set; it is
    // cleared when a new dialog is made or by PT_ClearCancel.
    bool cancel;
    DWORD lastStepDraw;      // ShowStepProgress: time of the last drawing
    int lastStepQuotient;    // ShowStepProgress: the last percent / count
    DWORD lastPump;          // PumpProgress: time of the last refresh
};
ProgressState g_p;

// May hold the handle of a window that is already gone, since Windows destroys an owned window
// along with its owner; test it with IsWindow before use.
HWND g_focusTaker;
HWND g_copyDataTarget;

// The address the scale asks with while it asks; the dialog writes the value only there.
int* g_scaleQuery;

bool g_scaleClassRegistered;
bool g_focusTakerClassRegistered;

// Falls back to the module that contains g_p, which is this library even when the host is another
// program. The lookup leaves the module's reference count alone, so nothing has to be released.
HINSTANCE OwnInstance()
{
    if (Core().instance)
        return Core().instance;
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&g_p), &m);
    return m;
}

HINSTANCE ResourceModule()
{
    return Core().resourceModule ? Core().resourceModule : GetModuleHandleW(nullptr);
}

// A class that already exists counts as registered. After any other failure `done` stays false, so
// the next call tries again.
bool RegisterOnce(bool& done, const WNDCLASSW& wc)
{
    if (done)
        return true;
    if (RegisterClassW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        done = true;
    return done;
}

bool IsTextOrNull(const wchar_t* text) { return !text || IsReadableString(text); }

// Enables only a parent that this code disabled itself. Clearing the handle makes further calls
// harmless, which the closing path relies on because it calls this twice.
void ReEnableParent()
{
    if (g_p.disabledParent) {
        if (IsWindow(g_p.disabledParent))
            EnableWindow(g_p.disabledParent, TRUE);
        g_p.disabledParent = nullptr;
    }
}

// Takes every waiting message of the thread. Esc and Enter aimed at the dialog set the cancel
// flag and go no further; a WM_QUIT is posted again and ends the pumping at once. A full update
// keeps pumping until kFullUpdateMs have passed since `start`.
void Pump(DWORD start, bool full)
{
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                return;
            }
            // Read anew for each message, because a message dispatched before may have closed the
            // dialog.
            HWND dialog = g_p.dialog;
            // VK_ESCAPE and VK_RETURN have the same values as the characters Esc and Enter (27 and
            // 13), so one comparison serves both WM_KEYDOWN and WM_CHAR.
            if ((m.message == WM_KEYDOWN || m.message == WM_CHAR) && (m.wParam == VK_ESCAPE || m.wParam == VK_RETURN) &&
                dialog && m.hwnd && (m.hwnd == dialog || IsChild(dialog, m.hwnd))) {
                g_p.cancel = true;
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        DWORD passed = GetTickCount() - start;
        if (!full || passed >= kFullUpdateMs)
            return;
        // Sleeps until new input or the end of the period instead of spinning: with 120 ms passed
        // it waits at most 380 ms, then drains the queue again. The unsigned difference stays
        // right when the tick count wraps to 0.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kFullUpdateMs - passed, QS_ALLINPUT);
    }
}

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            g_p.cancel = true;
            return TRUE;
        }
        return FALSE;
    case kProgressGetValue: {
        // Only the scale's own question, sent on this thread, is answered: an address from
        // anywhere else is never written to.
        int* at = reinterpret_cast<int*>(lParam);
        if (!at || at != g_scaleQuery || InSendMessageEx(nullptr) != ISMEX_NOSEND)
            return FALSE;
        *at = g_p.scale;
        // A dialog procedure's return value only says whether the message was handled; the answer
        // the sender sees is taken from DWLP_MSGRESULT, which has to be set just before returning
        // TRUE.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    case kProgressGetText:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

// Fills one part of the scale and draws the text clipped to it. The text is centred in `inner`,
// not in `part`, so the calls for both parts put it in the same place and a character lying across
// the border changes colour there.
void PaintPart(HDC dc, const RECT& part, const RECT& inner, COLORREF back, COLORREF fore, const wchar_t* text)
{
    if (part.right <= part.left)
        return;
    int saved = SaveDC(dc);
    IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
    HBRUSH brush = CreateSolidBrush(back);
    if (brush) {
        FillRect(dc, &part, brush);
        DeleteObject(brush);
    }
    SetTextColor(dc, fore);
    SetBkMode(dc, TRANSPARENT);
    RECT r = inner;
    DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RestoreDC(dc, saved);
}

LRESULT CALLBACK ProgressScaleProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    // Reports the background as erased, because WM_PAINT covers the whole client area itself;
    // erasing first would make the scale flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        HWND parent = GetParent(w);
        int id = GetDlgCtrlID(w);
        int value = 0;
        // The address is published only for the length of the question, which is what lets the
        // dialog tell this request from a foreign one. If the dialog does not answer, `value`
        // stays 0.
        g_scaleQuery = &value;
        SendMessageW(parent, kProgressGetValue, id, reinterpret_cast<LPARAM>(&value));
        g_scaleQuery = nullptr;
        if (value < 0)
            value = 0;
        if (value > 100)
            value = 100;
        wchar_t text[64] = {};
        if (value == 100)
            SendMessageW(parent, kProgressGetText, id, 0);   // the dialog gives no text
        wsprintfW(text, L"%d %%", value);

        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT client;
        GetClientRect(w, &client);
        FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT inner = client;
        InflateRect(&inner, -1, -1);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0));
        HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
        RECT left = inner, right = inner;
        // Splits the inner area at the value: with a width of 200 and a value of 37 the filled
        // part is 74 wide and the rest 126. At 0 or 100 one part is empty and PaintPart skips it.
        left.right = inner.left + (inner.right - inner.left) * value / 100;
        right.left = left.right;
        PaintPart(dc, left, inner, RGB(0, 0, 255), RGB(255, 255, 255), text);
        PaintPart(dc, right, inner, RGB(255, 255, 255), RGB(0, 0, 255), text);
        if (oldFont)
            SelectObject(dc, oldFont);
        EndPaint(w, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(w, msg, wParam, lParam);
    }
}

LRESULT CALLBACK FocusTakerProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // BeginPaint and EndPaint mark the window as painted; without them WM_PAINT would keep coming
    // back.
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProcW(w, msg, wParam, lParam);
}

// Puts a scale window exactly where the dialog template has its placeholder, which is hidden and
// disabled. If the placeholder is absent or the class can't be registered, the dialog simply has
// no scale, and ShowProgressEx allows for that.
void MakeProgressScale(HWND dialog, int placeholderId, int scaleId)
{
    if (HWND old = GetDlgItem(dialog, scaleId))
        DestroyWindow(old);
    HWND placeholder = GetDlgItem(dialog, placeholderId);
    if (!placeholder)
        return;
    RECT r;
    GetWindowRect(placeholder, &r);
    // GetWindowRect answers screen coordinates, while a child window is placed in its parent's
    // client coordinates; both corners are converted in one call.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    EnableWindow(placeholder, FALSE);
    ShowWindow(placeholder, SW_HIDE);

    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProgressScaleProc;
    wc.hInstance = OwnInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kScaleClass;
    if (!RegisterOnce(g_scaleClassRegistered, wc))
        return;
    CreateWindowExW(0, kScaleClass, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, r.left, r.top, r.right - r.left,
                    r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(scaleId)), OwnInstance(),
                    nullptr);
}

// A progress format of a link is handed to wsprintfW with two integers (the step and the count)
// only when it asks for at most two of them: %d, %i, %u, %x or %X with the flags "-", "#" and
// "0", a width of up to three digits and an "l" or "h" prefix, and "%%".
bool IsSafeProgressFormat(const wchar_t* format)
{
    int conversions = 0;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%')
            continue;
        ++p;
        if (*p == L'%')
            continue;
        while (*p == L'-' || *p == L'#' || *p == L'0')
            ++p;
        for (int digits = 0; *p >= L'0' && *p <= L'9'; ++p)
            if (++digits > 3)
                return false;
        if (*p == L'l' || *p == L'h')
            ++p;
        // Refuses %s and the like, which would treat an integer as an address. A format ending in
        // a lone "%" also fails here, on the terminator, so the loop never steps past the end of
        // the text.
        if (!(*p == L'd' || *p == L'i' || *p == L'u' || *p == L'x' || *p == L'X'))
            return false;
        if (++conversions > 2)
            return false;
    }
    return true;
}

} // namespace

// ---- Combo boxes -----------------------------------------------------------------------------

extern "C" uint32_t __cdecl FillComboBox(HWND dialog, int id, const wchar_t* const* list, const wchar_t* selection)
{
    HWND combo = dialog && IsWindow(dialog) ? GetDlgItem(dialog, id) : nullptr;
    bool ok = combo && list && IsTextOrNull(selection);
    // Checks the whole NULL-terminated list before the combo box is touched, so a bad argument
    // leaves its old content in place. Each slot is checked before it is read, as the length of
    // the list is not known beforehand.
    for (const wchar_t* const* at = list; ok; ++at) {
        if (!IsReadableRecord(at, sizeof *at)) {
            ok = false;
            break;
        }
        if (!*at)
            break;
        ok = IsReadableString(*at);
    }
    if (!ok) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LockWindowUpdate(combo);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    const wchar_t* firstNative = nullptr;
    // The compatibility build also adds empty texts.
    constexpr bool kComboSkipsEmptyTexts = !kCompatBuild;
    for (const wchar_t* const* at = list; *at; ++at) {
        if (kComboSkipsEmptyTexts && !**at)
            continue;
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(*at));
        if (!firstNative && IsNativeFormatName(*at))
            firstNative = *at;
    }
    LRESULT index = CB_ERR;
    // The entry is searched for by text rather than by its place in the list, since skipped empty
    // texts, or sorting by the combo box, can shift positions. The order of choice is the wanted
    // selection, the first native format, then entry 0.
    if (selection && *selection)
        index = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(selection));
    if (index == CB_ERR && firstNative)
        index = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(firstNative));
    if (index == CB_ERR)
        index = 0;
    SendMessageW(combo, CB_SETCURSEL, index, 0);
    LockWindowUpdate(nullptr);
    UpdateWindow(combo);
    return 1;
}

extern "C" uint32_t __cdecl GetComboSelection(HWND dialog, int id, wchar_t* buffer, uint32_t size)
{
    HWND combo = dialog && IsWindow(dialog) ? GetDlgItem(dialog, id) : nullptr;
    if (!combo) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return 0;
    LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    // `size` counts characters and must leave room for the terminator: a text of 5 needs a size of
    // at least 6. Too small a size, like a combo box without a selection, answers 0 without
    // reporting an error.
    if (len < 0 || static_cast<uint64_t>(len) >= size)
        return 0;
    // The upper limit is tested before the multiplication, so the byte count can't overflow a
    // 32-bit size_t.
    if (!buffer || size > 0x10000000u || !IsWritableBuffer(buffer, static_cast<size_t>(size) * sizeof(wchar_t))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LRESULT got = SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
    return got == len ? 1 : 0;
}

// ---- Progress dialog -------------------------------------------------------------------------

uint32_t IsProgressShown() { return g_p.dialog ? 1 : 0; }
HWND ProgressWindow() { return g_p.dialog; }
int ProgressScaleValue() { return g_p.scale; }

// Creates, updates or closes the dialog. A NULL text or negative percent leaves that part as it
// is, and `parent` matters only when the dialog is created. For PT_Show the answer 0 means either
// that the user cancelled or that the call failed.
extern "C" uint32_t __cdecl ShowProgressEx(uint32_t type, const wchar_t* title, const wchar_t* line1,
                                           const wchar_t* line2, int percent, HWND parent, uint32_t)
{
    if (percent > 100)
        percent = 100;
    if (type == PT_ClearCancel) {
        g_p.cancel = false;
        return 1;
    }
    if (type != PT_Close && type != PT_Show) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    CoreState& c = Core();

    if (type == PT_Show) {
        if (!IsTextOrNull(title) || !IsTextOrNull(line1) || !IsTextOrNull(line2)) {
            ReportLinkError(MSG_BadArgument);
            return 0;
        }
        bool made = false;
        if (!g_p.dialog) {
            HWND p = parent ? parent : c.owner;
            if (!p || !IsWindow(p)) {
                ReportLinkError(MSG_BadArgument);
                return 0;
            }
            g_p.cancel = false;
            g_p.scale = 0;
            // EnableWindow answers whether the window was disabled before. Such a parent is not
            // remembered, so closing leaves it disabled, as its own code had it.
            bool wasDisabled = EnableWindow(p, FALSE) != FALSE;
            g_p.disabledParent = wasDisabled ? nullptr : p;
            g_p.parent = p;
            HWND dialog = VEZODOD_CreateDialog(ResourceModule(), PR_Dialog, p, ProgressDlgProc);
            if (!dialog) {
                ReEnableParent();
                g_p.parent = nullptr;
                ReportLinkError(MSG_ProgressDialogFailed);
                return 0;
            }
            g_p.dialog = dialog;
            made = true;
        }
        HWND dialog = g_p.dialog;
        if (title)
            SetWindowTextW(dialog, title);
        if (line1)
            SetDlgItemTextW(dialog, PR_FirstLine, line1);
        if (line2)
            SetDlgItemTextW(dialog, PR_SecondLine, line2);
        if (made) {
            MakeProgressScale(dialog, PR_Placeholder, PR_Scale);
            CenterWindowOn(g_p.parent, dialog);
            ShowWindow(dialog, SW_SHOW);
            BringWindowToTop(dialog);
            SetFocus(GetDlgItem(dialog, IDCANCEL));
        }
        UpdateWindow(GetDlgItem(dialog, PR_FirstLine));
        UpdateWindow(GetDlgItem(dialog, PR_SecondLine));
        bool full = false;
        HWND scale = GetDlgItem(dialog, PR_Scale);
        // Only a change of value repaints the scale, and only the step to 100 asks for the long
        // pumping; a second call with 100 doesn't wait again. The value must be stored before
        // UpdateWindow, because painting reads it back from g_p.
        if (percent >= 0 && percent != g_p.scale) {
            if (scale)
                InvalidateRect(scale, nullptr, FALSE);
            g_p.scale = percent;
            full = percent == 100;
        }
        if (scale)
            UpdateWindow(scale);
        UpdateWindow(dialog);
        // Runs other windows' message handlers, which may call back into this code and even close
        // the dialog. Nothing after it may rely on `dialog` or `scale`.
        Pump(GetTickCount(), full);
        return g_p.cancel ? 0 : 1;
    }

    // Close.
    if (g_p.dialog) {
        if (percent >= 0)
            g_p.scale = percent;
        HWND dialog = g_p.dialog;
        HWND p = g_p.parent;
        HWND focus = GetFocus();
        bool focusInParent = p && focus && (focus == p || IsChild(p, focus));
        // Cleared before the window is destroyed, so that code reached by messages during the
        // closing already finds no dialog.
        g_p.dialog = nullptr;
        if (focusInParent && p == c.owner) {
            ReEnableParent();
            CreateFocusTaker();
            // The owner may still be disabled here if it was so before the dialog came up. A
            // disabled window can't take the keyboard, so it is enabled for the change of focus
            // and disabled again afterwards.
            bool ownerDisabled = !IsWindowEnabled(c.owner);
            if (ownerDisabled)
                EnableWindow(c.owner, TRUE);
            ForceForeground(c.owner);
            SetActiveWindow(c.owner);
            SetFocus(c.owner);
            DestroyWindow(dialog);
            if (ownerDisabled)
                EnableWindow(c.owner, FALSE);
        } else {
            // The parent must be enabled before the dialog goes; otherwise Windows can't activate
            // it and may bring another program's window to the front.
            ReEnableParent();
            DestroyWindow(dialog);
        }
    }
    ReEnableParent();
    g_p.parent = nullptr;
    return 1;
}

extern "C" uint32_t __cdecl ShowProgress(uint32_t type, const wchar_t* title, const wchar_t* line1,
                                         const wchar_t* line2, int percent)
{
    return ShowProgressEx(type, title, line1, line2, percent, nullptr, 0);
}

// Turns the percent of one step into the percent of the whole job and limits how often that is
// drawn. Step 2 of 4 at 50 percent gives ((2 - 1) * 100 + 50) / 4 = 37. A negative percent passes
// through and leaves the scale alone.
extern "C" uint32_t __cdecl ShowStepProgress(uint32_t type, uint32_t, int step, int count, int percent,
                                             const wchar_t* format1, const wchar_t* format2, HWND parent, uint32_t)
{
    const wchar_t* formats[2] = {format1, format2};
    for (const wchar_t* f : formats)
        if (f && (!IsReadableString(f) || !IsSafeProgressFormat(f))) {
            ReportLinkError(MSG_BadArgument);
            return 0;
        }
    bool stepsValid = count >= 1 && step >= 1 && step <= count;
    if (type == PT_Show && !stepsValid) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (type != PT_Show) {
        // Closing and clearing need no steps; without valid ones the scale keeps its value.
        return ShowProgressEx(type, nullptr, nullptr, nullptr, stepsValid && percent >= 0 ?
                              ((step - 1) * 100 + (percent > 100 ? 100 : percent)) / count : -1, parent, 0);
    }

    DWORD now = GetTickCount();
    // One point of the whole scale takes `count` points of a step, hence the quotient: with 4
    // steps, going from 50 to 51 gives 12 both times and draws nothing by itself, while 52 gives
    // 13 and draws.
    bool draw = !g_p.dialog || format1 || format2 || now - g_p.lastStepDraw >= kStepRedrawMs ||
                (percent >= 0 && percent / count != g_p.lastStepQuotient) || percent == 100;
    // A skipped update pumps no messages either, so it answers with the cancel state known so far.
    if (!draw)
        return g_p.cancel ? 0 : 1;

    g_p.lastStepQuotient = percent / count;
    int overall = percent;
    if (percent >= 0)
        overall = ((step - 1) * 100 + (percent > 100 ? 100 : percent)) / count;

    wchar_t title[256];
    const wchar_t* useTitle = nullptr;
    // The default title is set only when this call is about to create the dialog; later calls pass
    // NULL and keep the title it has.
    if (!g_p.dialog) {
        LoadLibString(PR_DefaultTitle, title, sizeof title);
        useTitle = title;
    }
    wchar_t line1[kLineChars], line2[kLineChars];
    if (format1)
        wsprintfW(line1, format1, step, count);
    if (format2)
        wsprintfW(line2, format2, step, count);
    uint32_t answer = ShowProgressEx(type, useTitle, format1 ? line1 : nullptr, format2 ? line2 : nullptr, overall,
                                     parent, 0);
    // Taken after the call, because the pumping inside may itself have lasted up to kFullUpdateMs
    // or more.
    g_p.lastStepDraw = GetTickCount();
    return answer;
}

// Lets the host yield first, then refreshes a shown dialog when the last refresh is long enough
// ago. A 0 from the host skips the refresh and is passed on; otherwise the refresh's answer
// counts, which is 0 after a cancel.
uint32_t PumpProgress(uint32_t value)
{
    typedef uint32_t(WINAPI * YieldProc)(uint32_t);
    uint32_t answer = 1;
    HostCallbackTable* t = Core().hostCallbacks;
    if (t && t->Yield)
        answer = reinterpret_cast<YieldProc>(t->Yield)(value);
    DWORD now = GetTickCount();
    // The dialog is tested after the host's callback, which may have closed it; PT_Show without a
    // dialog would try to create one.
    if (answer != 0 && g_p.dialog && now - g_p.lastPump >= kPumpRefreshMs) {
        answer = ShowProgress(PT_Show, nullptr, nullptr, nullptr, -1);
        g_p.lastPump = GetTickCount();
    }
    return answer;
}

uint32_t PumpProgressDefault() { return PumpProgress(10000); }

// Posts the same notice as NotifyLowMemory, but records no message for the link.
void PostLowMemoryStatus() { RUXSTS_Message(XQIV_STATUS_LOW_MEMORY, XQIV_LOW_MEMORY_TEXT, 1, 0, 0, 0); }

// ---- Window helpers --------------------------------------------------------------------------

void ForceForeground(HWND window)
{
    static int win98OrMe = -1;
    if (win98OrMe < 0) {
        OSVERSIONINFOW v = {};
        v.dwOSVersionInfoSize = sizeof v;
        // Windows 95 has minor version 0, 98 has 10 and Me has 90, so "above 9" picks the latter
        // two. The answer is kept, as it can't change while the process runs.
        win98OrMe = GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion > 9;
    }
    if (win98OrMe) {
        DWORD old = 0;
        SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &old, 0);
        // These systems refuse a change of foreground window while the lock timeout runs, so it is
        // set to 0 for the one call and the old value is put back.
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
        SetForegroundWindow(window);
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<UINT_PTR>(old)), 0);
    } else {
        SetForegroundWindow(window);
    }
}

// Centres on the reference only if that is visible, not minimized and wholly inside the primary
// screen's area, else on that area. For a reference from 100 to 900 and a window 300 wide, x is
// 100 + (800 - 300) / 2 = 350.
void CenterWindowOn(HWND reference, HWND window)
{
    int fullW = GetSystemMetrics(SM_CXFULLSCREEN), fullH = GetSystemMetrics(SM_CYFULLSCREEN);
    RECT area = {0, 0, fullW, fullH};
    RECT r;
    if (reference && IsWindow(reference) && IsWindowVisible(reference) && !IsIconic(reference) &&
        GetWindowRect(reference, &r) && r.left >= 0 && r.top >= 0 && r.right <= fullW && r.bottom <= fullH)
        area = r;
    RECT w;
    if (!GetWindowRect(window, &w))
        return;
    int x = area.left + ((area.right - area.left) - (w.right - w.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (w.bottom - w.top)) / 2;
    // A window larger than the area would get a negative position; clamping to 0 keeps its title
    // bar and left edge within reach.
    SetWindowPos(window, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Focus taker -----------------------------------------------------------------------------

void CreateFocusTaker()
{
    if (g_focusTaker && IsWindow(g_focusTaker))
        return;
    g_focusTaker = nullptr;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FocusTakerProc;
    wc.hInstance = OwnInstance();
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kFocusTakerClass;
    if (!RegisterOnce(g_focusTakerClassRegistered, wc))
        return;
    HWND owner = Core().owner;
    if (owner && !IsWindow(owner))
        owner = nullptr;
    // Starts hidden only when there is an owner and that owner is hidden. The window lies left of
    // and above the primary screen's origin, so even a visible one stays out of that screen.
    bool visible = !(owner && !IsWindowVisible(owner));
    // The title names the host program's file; the compatibility build's is "FocusTaker" alone.
    wchar_t title[1024] = L"FocusTaker";
    if (!kCompatBuild) {
        wchar_t path[1012] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, 1012);
        if (n >= 1012)
            path[1011] = 0;
        wcscat(title, L" - ");
        wcscat(title, path);
    }
    g_focusTaker = CreateWindowExW(0, kFocusTakerClass, title, WS_POPUP | (visible ? WS_VISIBLE : 0), -100, -100, 10,
                                   10, owner, nullptr, OwnInstance(), nullptr);
}

void DestroyFocusTaker()
{
    if (g_focusTaker && IsWindow(g_focusTaker))
        DestroyWindow(g_focusTaker);
    g_focusTaker = nullptr;
}

void ShutdownProgressWindows()
{
    // Windows go before classes, because UnregisterClassW fails while a window of the class
    // exists. A flag is cleared only on success, so it keeps matching what is registered.
    if (g_p.dialog)
        ShowProgressEx(PT_Close, nullptr, nullptr, nullptr, -1, nullptr, 0);
    DestroyFocusTaker();
    // Their procedures live in this module: no class of ours may outlive it.
    if (g_scaleClassRegistered && UnregisterClassW(kScaleClass, OwnInstance()))
        g_scaleClassRegistered = false;
    if (g_focusTakerClassRegistered && UnregisterClassW(kFocusTakerClass, OwnInstance()))
        g_focusTakerClassRegistered = false;
}

HWND FocusTakerWindow() { return g_focusTaker && IsWindow(g_focusTaker) ? g_focusTaker : nullptr; }

extern "C" void __cdecl ShowFocusTaker(int command)
{
    // The compatibility build only shows or hides a focus taker that already exists.
    constexpr bool kHostEntryOwnsFocusTaker = !kCompatBuild;
    if (kHostEntryOwnsFocusTaker)
        CreateFocusTaker();
    if (g_focusTaker)
        ShowWindow(g_focusTaker, command);
    // Hiding also destroys the window in the current build, so the next show command creates a new
    // one with the owner of that time.
    if (kHostEntryOwnsFocusTaker && command == SW_HIDE)
        DestroyFocusTaker();
}

void SetItemNameCopyDataTarget(HWND target) { g_copyDataTarget = target; }

void SendItemNameCopyData(const wchar_t* text)
{
    if (kCompatBuild)
        return;   // the compatibility build sends no item-name notice
    if (!g_copyDataTarget || !IsWindow(g_copyDataTarget) || !text || !IsReadableString(text))
        return;
    size_t len = wcsnlen(text, kMaxCheckedStringChars);
    if (len >= kMaxCheckedStringChars)
        return;
    // The size is in bytes and includes the terminator: "abc" gives 3 * 2 + 2 = 8. WM_COPYDATA is
    // sent, not posted, so the text has to stay valid only until SendMessageW returns.
    COPYDATASTRUCT cds = {1, static_cast<DWORD>(len * 2 + 2), const_cast<wchar_t*>(text)};
    SendMessageW(g_copyDataTarget, WM_COPYDATA, reinterpret_cast<WPARAM>(FocusTakerWindow()),
                 reinterpret_cast<LPARAM>(&cds));
}

void CopyDIBToClipboard(HGLOBAL dib, const wchar_t* text)
{
    SIZE_T size = dib ? GlobalSize(dib) : 0;
    const void* from = size ? GlobalLock(dib) : nullptr;
    if (!from)
        return;
    // The clipboard takes over the block it is given, so it gets a copy and the caller keeps
    // `dib`. AllocGlobalZeroed reports a lack of memory itself.
    void* copy = AllocGlobalZeroed(static_cast<uint32_t>(size));
    if (copy)
        memcpy(copy, from, size);
    GlobalUnlock(dib);
    if (!copy)
        return;
    HGLOBAL handle = GlobalHandle(copy);
    // The block comes back locked once from AllocGlobalZeroed; the clipboard needs it unlocked.
    GlobalUnlock(handle);
    if (OpenClipboard(Core().owner)) {
        EmptyClipboard();
        // On success the system owns the block and it must not be freed here; on failure it is
        // still ours and would leak.
        if (!SetClipboardData(CF_DIB, handle))
            GlobalFree(handle);
        CloseClipboard();
    } else {
        GlobalFree(handle);
    }
    MessageBoxW(nullptr, text && IsReadableString(text) ? text : L"", L"***", MB_TASKMODAL | MB_ICONINFORMATION);
}

} // namespace qiv
