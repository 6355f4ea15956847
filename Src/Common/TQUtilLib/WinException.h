// Exceptions of the registry layer. Every registry failure inside the layer is raised as a
// WinException and caught by the public operation the caller invoked, which reports it through
// Message() and answers a neutral result; no exception ever leaves the layer.
#pragma once
#include <windows.h>

// Base exception: a text for the box and the place that raised it (for diagnosis only).
class Exception {
public:
    enum { kTextRoom = 1024 };          // 1023 characters and the terminator

    Exception();
    virtual ~Exception();
    // A box without owner window: the text ("Error" when empty), caption "Error", information icon.
    virtual void Message();

    void SetShow(bool show) { m_show = show ? 1 : 0; }
    bool Show() const { return m_show != 0; }
    const wchar_t* Text() const { return m_text; }
    const wchar_t* File() const { return m_file; }
    int Line() const { return m_line; }

protected:
    void SetText(const wchar_t* text);  // cut to 1023 characters; NULL leaves it empty
    void SetFile(const wchar_t* file);

    wchar_t m_text[kTextRoom];
    wchar_t m_file[kTextRoom];
    int m_line;
    BYTE m_show;                        // 0 silent, 1 show a message box
};

// A Win32 status raised inside the registry layer.
class WinException : public Exception {
public:
    WinException();
    WinException(DWORD code, int line, const wchar_t* file, const wchar_t* text);
    ~WinException() override;

    // Sets the thread's last error to the code; with the show flag set first shows the box
    // "Attention:\n <system text> \n<text>" captioned with string 2017 of "QivRes.dll".
    void Message() override;
    // The access-denied box for a key path (string 1037 of "QivUtil", one "%s").
    void ReportAccessDenied(const wchar_t* keyPath);

    DWORD Code() const { return m_code; }

private:
    DWORD m_code;
};

static_assert(sizeof(void*) == 4, "the registry layer is built for 32-bit Windows");
static_assert(sizeof(Exception) == 4 + 2048 + 2048 + 4 + 4, "Exception layout");
static_assert(sizeof(WinException) == sizeof(Exception) + 4, "WinException layout");

// While held (process attach runs under the loader lock, where no box may come), the first box
// of the registry layer is kept instead of shown; ShowHeldRegistryBox shows the kept box, if
// any, once. Boxes that come while nothing is held are shown at once.
void HoldRegistryBoxes(bool hold);
void ShowHeldRegistryBox();

// Raises a WinException (show flag off) for any code but 0.
void ThrowOnError(DWORD code, int line, const wchar_t* file, const wchar_t* text);
// Raises a WinException with code 8 (not enough memory) for a NULL pointer.
void ThrowOnNull(const void* pointer, int line, const wchar_t* file, const wchar_t* text);

// Source names the layer's raisers give as the exception's file.
#define QIV_REGSECTION_FILE L"Src/Common/TQUtilLib/RegSection"
#define QIV_REGVALUE_FILE   L"Src/Common/TQUtilLib/RegValue"
#define QIV_REGKEYSTR_FILE  L"Src/Common/TQUtilLib/RegKeySTR"
