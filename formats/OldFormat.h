// Import of documents of the previous native format through the converter program QIVCVT2.EXE in
// the host program's folder. The library writes a control file of three lines (destination as
// given, destination's short path, source's short path; system code page), runs the converter
// on it and judges the outcome by its exit code.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

constexpr wchar_t kOldFormatConverter[] = L"QIVCVT2.EXE";
// Exit code of a converted document.
constexpr DWORD kConverterDone = 17;
// The converter's code when it cannot be read is preset to this.
constexpr DWORD kConverterUnknownExit = 27;

} // namespace qiv

extern "C" {
// 1 when the converter turned `source` into `destination`, else 0 (no message). The three words
// are not read. A destination that existed before is never deleted; one the call made is removed
// again on failure. Paths holding a quotation mark or a control character are refused.
int WINAPI QIVLINK_IMPORTFILEFROMV2TOV3EX(const wchar_t* source, const wchar_t* destination, DWORD unused1,
                                          DWORD unused2, DWORD unused3);
// QIVLINK_IMPORTFILEFROMV2TOV3EX with three zeros.
int WINAPI QIVLINK_IMPORTFILEFROMV2TOV3(const wchar_t* source, const wchar_t* destination);
}
