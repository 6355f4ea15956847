// The outside document viewer: its engine ("sccvw.dll" in the folder the settings name) and its
// hidden "SCCVIEWER" windows, driven by messages to draw a file's pages on a link's device
// context (link service 126) and to turn any file into a native document (link service 127).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/BuildLimits.h"
#include "core/QivLinkTypes.h"

namespace qiv {

enum ViewerMessage : uint32_t {
    MSG_FileNotConvertible = 4080,   // with the path: cannot be opened, copied, imported or converted
    MSG_FileUnsupported = 4131,      // with the path
};

// The tallest page the any-file conversion renders, in rows (resolution x 11): the tallest page
// item the build makes (16000 rows, 40000 in the compatibility build).
constexpr uint32_t kViewerMaxPageRows = kImageSideLimit;
// Pages the any-file conversion renders at most when the viewer never marks one as the last.
constexpr uint32_t kViewerMaxPages = 10000;
// OpenFileRetrying: attempts and the wait between them.
constexpr int kOpenAttempts = 50;
constexpr DWORD kOpenRetryWaitMs = 100;

bool LoadViewerEngine();
void UnloadViewer();
bool IsViewerEngineLoaded();
uint32_t SetViewerOption(HWND window, uint32_t id, uint32_t value);
uint32_t SetViewerTempFolder(HWND window);
uint32_t SetViewerDisplayOptions(HWND window);
uint32_t IsUtf16TextFile(const wchar_t* path);
HANDLE OpenFileRetrying(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                        DWORD disposition, DWORD flags, HANDLE templateFile, DWORD* lastError);
UINT GetUiCodePage();
// The character-set option for a file: by the ASCII list, the byte-order mark and the code page.
uint32_t ViewerCharacterSet(const wchar_t* path, bool ascii);
// A heap copy of the path in the system code page, or NULL: in a block of `bytes` bytes (NULL when
// the path's form does not fit), or with 0 in one of 2 x length + 2 bytes.
char* ViewerPathText(const wchar_t* path, uint32_t bytes = 0);
// Opens the path in the viewer window (2076); true on success.
bool OpenInViewer(HWND window, const char* path);
// The file kind the viewer reports (2043), or 0 when it does not answer.
uint32_t ViewerFileKind(HWND window);
// FI_GetItemType's question to the viewer: FileTypeViewable, FileTypeUnsupported, or
// FileTypeUnknown when the viewer cannot be asked; ascii picks the character set 4005, else 4006.
int32_t AskViewerForFileType(const wchar_t* path, bool ascii);

// Progress of DrawFileWithViewer: (data, page index, last); 0 stops.
typedef uint32_t(QIV_CDECL* ViewerDrawProgressFn)(uint32_t data, uint32_t page, uint32_t last);
// Progress of ConvertFileToQiv: (data); 0 stops.
typedef uint32_t(QIV_CDECL* ViewerConvertProgressFn)(uint32_t data);

// Link services (C convention).
extern "C" {
uint32_t __cdecl DrawFileWithViewer(uint32_t kind, void* image, const wchar_t* path, int32_t firstVisible,
                                    int32_t pageCount, HDC dc, int32_t top, int32_t left, int32_t right,
                                    int32_t bottom, int32_t resolution, ViewerDrawProgressFn progress,
                                    uint32_t data);                                               // 126
uint32_t __cdecl ConvertFileToQiv(const wchar_t* source, const wchar_t* newFile, int32_t resolution,
                                  uint32_t imgType, ViewerConvertProgressFn progress, uint32_t data);  // 127
}

} // namespace qiv
