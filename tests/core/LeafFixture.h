// Shared pieces of the leaf-service tests: a scratch place for the product's folders and the
// host's INI file, a host callback table whose entries record what the library asks of the host,
// and small file and registry helpers.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "HostKit.h"
#include "core/QivLinkTypes.h"

namespace leaftest {

// What the recording host callbacks saw.
struct HostRecord {
    std::wstring statusText;
    int statusCalls = 0;
    int signals = 0;
    int variant = 0;                 // what GetVariant answers
    int extensionCalls = 0;
    uint32_t extension[5] = {};      // the record's four words and the extra word
    uint32_t yieldAnswer = 1;        // what Yield answers
    int yields = 0;
};
HostRecord& Host();

// Fills a 168-byte HostCallbackTable: every entry a typed default stub, the ones above recording.
void FillRecordingCallbacks(qiv::HostCallbackTable* t);

// Points the user's application-data folder (and so the product's temporary folder) at a fresh
// folder, and the host's INI file (answered by the utility library stand-in) at a file in it.
// Call while a ScratchRegistry lives. Answers the folder.
struct Scratch {
    std::wstring root;               // the fresh folder
    std::wstring iniFile;            // root\TESSARIN.INI (not made)
    std::wstring tempFolder;         // where the temporary files go (long form, made on demand)
};
Scratch MakeScratchFolders();

bool FileExists(const std::wstring& path);
std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern = L"*");
std::wstring LongPath(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const void* data, size_t size);
std::wstring ReadFileWide(const std::wstring& path);

// The kit's registry helpers below the (redirected) roots.
using qivtest::GetValue;
using qivtest::KeyExists;
using qivtest::SetString;
using qivtest::SetValue;

// The text of a message of the resource library used by the tests.
std::wstring MessageText(UINT id);

} // namespace leaftest
