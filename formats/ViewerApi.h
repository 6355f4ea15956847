// The outside document viewer's window interface: the messages its "SCCVIEWER" windows answer
// (word parameter 0, long parameter a record; 0 is success) and the records they take. Shared by
// the library and the viewer stand-in.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

namespace viewer {

constexpr wchar_t kWindowClass[] = L"SCCVIEWER";
constexpr wchar_t kEngineFile[] = L"sccvw.dll";

enum Message : UINT {
    kSetOption = 2074,      // OptionRecord
    kOpenFile = 2076,       // OpenRecord
    kFileInfo = 2043,       // FileInfoRecord
    kBeginDraw = 2078,      // 0
    kDrawPage = 2077,       // PageRecord; kLastPageDrawn: drawn and the last one
    kEndDraw = 2081,        // 0, after a successful kBeginDraw
    kCloseFile = 2025,      // 0, after a successful kOpenFile
};
constexpr LRESULT kLastPageDrawn = 22;

// Option ids the library sets.
enum Option : uint32_t {
    kOptionCharacterSet = 337785,
    kOptionTempFolder = 338487,
};
// Values of kOptionCharacterSet.
enum CharacterSet : uint32_t {
    kCharsetUtf16 = 4003,
    kCharsetAscii = 4005,
    kCharsetAuto = 4006,
    kCharsetJapanese = 4009,
    kCharsetSimplifiedChinese = 4010,
    kCharsetKorean = 4011,
    kCharsetTraditionalChinese = 4012,
};

#pragma pack(push, 4)
struct OptionRecord {
    uint32_t size;              // 0: 16
    uint32_t id;                // 4
    uint32_t two;               // 8: 2
    const void* value;          // 12: a u32, or a TempFolderValue for kOptionTempFolder
};
struct TempFolderValue {
    uint32_t size;              // 0: 264
    uint32_t two;               // 4: 2
    char folder[256];           // 8: system code page, NUL-terminated
};
struct OpenRecord {
    uint32_t size;              // 0: 296
    uint32_t two;               // 4: 2
    const char* path;           // 8: system code page
    uint8_t reserved[284];
};
struct FileInfoRecord {
    uint32_t size;              // 0: 144
    uint8_t reserved[136];
    uint32_t kind;              // 140: the file kind the viewer found
};
struct PageRecord {
    uint32_t size;              // 0: 72
    uint32_t index;             // 4: page from 0
    uint32_t zero8, zero12;     // 8, 12
    uint32_t unitsPerInch;      // 16: 1440
    uint32_t width;             // 20: page width in those units
    uint32_t height;            // 24
    int32_t top, left, bottom, right;                         // 28-40: drawing area, device pixels
    int32_t drawnTop, drawnLeft, drawnBottom, drawnRight;     // 44-56: answer: the drawn content
    HDC dc;                     // 60
    HDC dc2;                    // 64: the same device context
    HGDIOBJ leftObject;         // 68: a GDI object the viewer may leave for the caller to delete
};
#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OptionRecord) == 16, "option record");
static_assert(sizeof(TempFolderValue) == 264, "temporary-folder value");
static_assert(sizeof(OpenRecord) == 296 && offsetof(OpenRecord, path) == 8, "open record");
static_assert(sizeof(FileInfoRecord) == 144 && offsetof(FileInfoRecord, kind) == 140, "file information record");
static_assert(sizeof(PageRecord) == 72, "page record");
static_assert(offsetof(PageRecord, unitsPerInch) == 16 && offsetof(PageRecord, top) == 28 &&
                  offsetof(PageRecord, right) == 40 && offsetof(PageRecord, drawnTop) == 44 &&
                  offsetof(PageRecord, drawnRight) == 56 && offsetof(PageRecord, dc) == 60 &&
                  offsetof(PageRecord, leftObject) == 68,
              "page record layout");
#endif

// File kinds the viewer can render.
inline bool IsRenderableKind(uint32_t kind) { return kind >= 3 && kind <= 9 && kind != 6; }

} // namespace viewer
