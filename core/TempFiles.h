// Temporary files "~qiv%04d%s" in the product's temporary folder, and the kept ones of a link
// item, which go away with the item.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"

namespace qiv {

// One kept temporary file of a link item: the next node, then the file's path.
struct TempFileNode {
    TempFileNode* next;
    wchar_t path[1];                 // UTF-16 path with its terminator (the node is sized to fit)
};

// Longest temporary-file path, terminator included.
constexpr size_t kTempNameChars = 261;
// The counter gives at most this many different names.
constexpr uint32_t kTempNameNumbers = 9999;

extern "C" {
// Link service 52: a new empty file in the temporary folder. `extension` NULL means ".TMP"; it
// must otherwise be empty or start with "." and name no folder. Without `keep` the file is
// deleted again and the name answered in a shared buffer (valid until the next call); with
// `keep` the path is kept by the current link item (deleted with it) and answered from there.
// NULL on failure.
const wchar_t* __cdecl CreateTempFile(const wchar_t* extension, uint32_t keep);
// Link service 30: CreateTempFile(NULL, 1).
const wchar_t* __cdecl CreateKeptTempFile();
// Link service 31: deletes the kept files of the current link item.
void __cdecl DeleteItemTempFiles();
}

// A unique name (made and removed again) in a buffer of its own, valid until the next call; no
// link item is needed. NULL on failure (reported).
const wchar_t* MakeTempFileName(const wchar_t* extension);
// Appends "\" unless the path already ends with one (an empty path gets one); the buffer holds
// `chars` characters. False when it does not fit.
bool AppendBackslash(wchar_t* path, size_t chars);
// Deletes every kept file of the item and frees the nodes (failed deletions are ignored).
void DeleteTempFileList(LinkItem* item);

} // namespace qiv
