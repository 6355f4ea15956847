// The item text list (the searchable texts of an item: its document's summary and the texts of
// the notes on its pages, as "key=value" strings) and the export check that tells a link how an
// item goes to a foreign format.
#pragma once
#include "BuildSwitch.h"
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

enum ItemTextMessage : uint32_t {
    MSG_UnknownExportFormat = 4020,
};

// Flags of GetItemTextList; other bits are ignored.
enum ItemTextFlags : uint32_t {
    ITF_Summary = 0x08,         // the document summary entries
    ITF_Notes = 0x10,           // the note texts of the page, or of every page of a document
    ITF_NoUserCreator = 0x20,   // no configured user name as "Creator=" when no author is stored
};

// Where the configured user name is read from (machine value below the maker's root) and the
// room it has, terminator included.
extern const wchar_t kUserNameKey[];
extern const wchar_t kUserNameValue[];
constexpr uint32_t kUserNameChars = 100;
// The room of the host's default document title, terminator included (100 in the compatibility
// build).
constexpr uint32_t kHostTitleChars = kCompatBuild ? 100 : 200;

// What the export check decides once the format is known: the way written into the mode word's
// bits 0-1 (0: the format's class refuses way 2).
uint32_t ExportWay(uint32_t mode, uint32_t flags, uint32_t formatClass);

extern "C" {
wchar_t** __cdecl GetItemTextList(uint32_t kind, void* image, void* document, uint32_t flags);   // 20
wchar_t** __cdecl FreeItemTextList(wchar_t** list);                                                // 21
uint32_t __cdecl CheckExportFormat(uint32_t kind, void* image, void* document, const wchar_t* name,
                                   uint32_t flags, uint32_t* mode);                                // 29
}

} // namespace qiv
