// Old-format import through the converter program (see OldFormat.h).
#include "formats/OldFormat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <string>

#include "core/Bind.h"
#include "core/Checks.h"
#include "core/TempFiles.h"
#include "items/KernelApi.h"

static_assert(sizeof(STARTUPINFOW) == 68, "start-up record of 68 bytes");

namespace qiv {
namespace {

// Longest path the import handles, terminator included.
constexpr DWORD kPathChars = 32768;

// A path the control file and the command line can carry as one piece: not empty, no
// quotation mark (it would end the quoted argument) and no control character (a line break
// would add a line to the control file).
bool IsPlainPath(const wchar_t* path) {
    if (!path || !IsReadableString(path) || !*path) return false;
    size_t n = 0;
    for (const wchar_t* p = path; *p; ++p, ++n) {
        if (*p < 32 || *p == L'"' || n >= kPathChars - 1) return false;
    }
    return true;
}

// The short (8.3) form of an existing path; empty when there is none.
std::wstring ShortPath(const wchar_t* path) {
    std::wstring out(kPathChars, L'\0');
    const DWORD n = GetShortPathNameW(path, &out[0], kPathChars);
    if (n == 0 || n >= kPathChars) return std::wstring();
    out.resize(n);
    return out;
}

// System code page text of a path; false when a character has no form there (the converter
// would then be handed another name than the one meant).
bool ToAnsi(const std::wstring& text, std::string& out) {
    if (text.empty()) return false;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &out[0], n, nullptr, &lossy) != n ||
        lossy)
        return false;
    out.resize(static_cast<size_t>(n - 1));
    return true;
}

// The converter's path: the host program's folder and QIVCVT2.EXE; empty on failure.
std::wstring ConverterPath() {
    std::wstring self(kPathChars, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &self[0], kPathChars);
    if (n == 0 || n >= kPathChars) return std::wstring();
    self.resize(n);
    const size_t slash = self.find_last_of(L"\\/");
    self.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return self + kOldFormatConverter;
}

bool StartsWithSignature(const wchar_t* source) {
    HANDLE h = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char head[3] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(h, head, sizeof head, &got, nullptr);
    CloseHandle(h);
    return read && got == 3 && memcmp(head, "QaR", 3) == 0;
}

// The converter's work is there only when the destination opens as a native document.
bool IsNativeDocument(const wchar_t* path) {
    DocumentObject* doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    if (!doc) return false;
    uint32_t probe = 0;
    const bool native = KernelOk(KernelOpenDocument(doc, path, kOpenProbe, &probe));
    if (native) KernelCloseDocument(doc, 0);
    free(doc);
    return native;
}

struct ImportCall {
    FILE* control = nullptr;
    std::wstring controlPath;
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    bool madeDestination = false;
    const wchar_t* destination = nullptr;
    bool converted = false;

    ~ImportCall() {
        if (control) fclose(control);
        if (process) CloseHandle(process);
        if (thread) CloseHandle(thread);
        if (!converted && madeDestination) DeleteFileW(destination);
        if (!controlPath.empty()) DeleteFileW(controlPath.c_str());
    }
};

int Import(const wchar_t* source, const wchar_t* destination) {
    if (!IsPlainPath(source) || !IsPlainPath(destination)) return 0;
    ImportCall call;
    call.destination = destination;

    const wchar_t* name = MakeTempFileName(nullptr);
    if (!name) return 0;
    call.controlPath = name;
    call.control = _wfopen(call.controlPath.c_str(), L"wt");
    if (!call.control) {
        call.controlPath.clear();      // never opened: the name is nobody's file
        return 0;
    }
    // The file exists now, so its short form can be had; the converter is handed that form.
    std::wstring controlArg = ShortPath(call.controlPath.c_str());
    if (controlArg.empty()) controlArg = call.controlPath;

    const std::wstring converter = ConverterPath();
    if (converter.empty()) return 0;

    const std::wstring sourceShort = ShortPath(source);
    if (sourceShort.empty()) return 0;

    if (GetFileAttributesW(destination) == INVALID_FILE_ATTRIBUTES) {
        HANDLE h = CreateFileW(destination, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 0;
        CloseHandle(h);
        call.madeDestination = true;
    }
    const std::wstring destinationShort = ShortPath(destination);
    if (call.madeDestination) DeleteFileW(destination);
    if (destinationShort.empty()) return 0;

    std::string lines[3];
    if (!ToAnsi(destination, lines[0]) || !ToAnsi(destinationShort, lines[1]) || !ToAnsi(sourceShort, lines[2]))
        return 0;
    const int printed = fprintf(call.control, "%s\n%s\n%s", lines[0].c_str(), lines[1].c_str(), lines[2].c_str());
    const bool streamError = printed < 0 || ferror(call.control) != 0;
    FILE* control = call.control;
    call.control = nullptr;
    if (fclose(control) != 0 || streamError) return 0;

    // Both pieces quoted: blanks in either path stay inside their argument.
    std::wstring commandLine = L"\"" + converter + L"\" \"" + controlArg + L"\"";
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 0;
    call.process = info.hProcess;
    call.thread = info.hThread;

    const DWORD wait = WaitForSingleObject(call.process, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return 0;
    DWORD exitCode = kConverterUnknownExit;
    if (!GetExitCodeProcess(call.process, &exitCode)) return 0;

    if (exitCode == 0 && StartsWithSignature(source)) exitCode = kConverterDone;
    call.converted = exitCode == kConverterDone && IsNativeDocument(destination);
    return call.converted ? 1 : 0;
}

} // namespace
} // namespace qiv

extern "C" int WINAPI QIVLINK_IMPORTFILEFROMV2TOV3EX(const wchar_t* source, const wchar_t* destination, DWORD,
                                                     DWORD, DWORD) {
    qiv::BeginWaitCursor();
    const int result = qiv::Import(source, destination);
    qiv::EndWaitCursor();
    return result;
}

extern "C" int WINAPI QIVLINK_IMPORTFILEFROMV2TOV3(const wchar_t* source, const wchar_t* destination) {
    return QIVLINK_IMPORTFILEFROMV2TOV3EX(source, destination, 0, 0, 0);
}
