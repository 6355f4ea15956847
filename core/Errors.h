// Error numbers (MessageId) and their reporting: texts from the resource library, the module
// name prefix, the current link item's last error and the message box.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkRecord.h"
#include "core/MessageNumbering.h"
#include "BuildSwitch.h"

namespace qiv {

enum MessageIdNumber : uint32_t {
    MSG_BadArgument = 4001,
    MSG_NoOwnerWindow = 4002,
    MSG_ContextWithoutCall = 4003,
    MSG_UnknownLinkEntered = 4004,
    MSG_WrongLinkLeft = 4005,
    MSG_UnknownPreviousLink = 4006,
    MSG_NoHostIniFile = 4008,
    MSG_NoMemText = 4009,
    MSG_NoMemCaption = 4010,
    MSG_ReallocLockFailed = 4011,
    MSG_NoTempFileName = 4012,
    MSG_LinkModuleFormat = 4017,
    MSG_ProblemCaption = 4018,
    MSG_PrefHostMissing = 4021,
    MSG_TerminatingLinkHasItems = 4022,
    MSG_NoCurrentLinkItem = 4024,
    MSG_BadItemRef = 4025,
    MSG_NoteManagerMissing = 4029,
    MSG_ProgressDialogFailed = 4031,
    MSG_StringNotLoaded = 4035,
    MSG_OutOfMemory = 4036,
    MSG_LinksLeftAtUnload = 4057,
    MSG_HostFormat = 4059,
    MSG_Link16Refused = 4078,
    MSG_CompanionNoAnswer = 4079,
    MSG_OcrCancelled = 4143,
};

// Built-in texts.
extern const wchar_t kStringNotLoadedText[];      // shown with 4035
extern const wchar_t kStringPlaceholder[];        // stands in for a text that cannot be loaded
extern const wchar_t kNoModuleName[];

// Style of every numbered message box: OK and exclamation, system-modal and forced to the
// foreground; the compatibility build's boxes are task-modal and not forced to the foreground.
constexpr UINT kMessageBoxStyle = kCompatBuild ? 0x2030 : 0x11030;

// True when the number is shown whatever the item's verbose flag says.
bool IsAlwaysShownMessage(uint32_t number);

// Stores the number and text as the current link item's last error; true when the message is to
// be shown (no current item, verbose item, or a number of the fixed set; never 4143).
bool RecordLinkError(uint32_t number, const wchar_t* text);
void ShowMessageIdText(uint32_t number, const wchar_t* text, const wchar_t* caption);
void ShowMessageId(uint32_t number);
void ShowMessageIdArg(uint32_t number, const wchar_t* arg);

void ReportLinkError(uint32_t number);
void ReportErrorForLink(LinkRecord* rec, uint32_t number);
void ReportModuleError(HMODULE module, uint32_t number);
void ReportModuleNameError(const wchar_t* path, uint32_t number);
bool IsHostModule(HMODULE module);

// Loads text `number` of the resource module into buffer (size in bytes / characters). On
// failure message 4035 is shown, the placeholder stands in the buffer and the answer is false.
bool LoadLibString(uint32_t number, wchar_t* buffer, size_t bytes);
bool LoadModuleString(HMODULE module, uint32_t number, wchar_t* buffer, size_t chars);

// Copies at most n - 1 characters, always terminates; nothing for n = 0.
void CopyWideText(wchar_t* dest, const wchar_t* src, size_t n);

// Link services 50 and 51.
extern "C" uint32_t __cdecl SetLinkVerbose(uint32_t itemId, uint32_t value);
extern "C" uint32_t __cdecl GetLastLinkError(uint32_t itemId, wchar_t* buffer, uint32_t size, uint32_t clear);

} // namespace qiv
