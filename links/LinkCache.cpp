/*
 * Keeps a registry copy of what each link item shows (titles, capability bits, bitmaps, icons), so
 * that items can appear before their modules are loaded. WriteLinkCache asks the live items and
 * stores one numbered subkey per item. FakeCreateAllLinks reads the subkeys back and builds fake
 * records whose entry points answer from a CachedLinkItemDesc. A request the description cannot
 * answer loads the real link and is passed on to it. TrueLoadNextLink replaces fakes step by step
 * at idle time, sharing the loader state's pending list and flags with the rest of the loader.
 */
#include "links/LinkCache.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkItems.h"
#include "items/PackedDib.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Guard.h"
#include "core/LinkContext.h"
#include "core/LinkLoaderState.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include "core/ServiceTable.h"
#include <string>
#include "TQDebug.h"
#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <wchar.h>

namespace qiv {

const wchar_t kLinkCacheKey[] = L"Tessarine\\LinkCache";
// Only the existence of this key counts, it holds no values. It is created after the last entry
// has been written, so a write that was cut short leaves a cache that FakeCreateAllLinks refuses.
const wchar_t kLinkCacheValidKey[] = L"Tessarine\\LinkCacheValid";

namespace {

constexpr uint32_t kTitleChars = 64;      // cached titles: 63 characters and the terminator
// Bounds the loop in FakeCreateAllLinks, which tries each number from 1 up to the highest one
// found, so a stray key with a huge number cannot make it run for ages.
constexpr uint32_t kHighestCacheNumber = 9999;

// ---- Registry helpers --------------------------------------------------------------------------
// The cache lies in the current user's tree below the maker's root; its keys and values are
// reached directly, so that a cache that cannot be used simply is not there.

constexpr wchar_t kMakerRoot[] = L"Software\\Corvanta\\";

std::wstring FullPath(const wchar_t* path) { return std::wstring(kMakerRoot) + path; }

bool KeyExists(const wchar_t* path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FullPath(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// RegDeleteKeyW refuses a key that still has subkeys, so the children go first. The names are
// collected before any deletion, because deleting while enumerating would shift the indexes and
// skip keys. The depth limit ends the recursion: at depth 8 the key is no longer opened and only a
// plain delete is tried.
void DeleteTree(const std::wstring& path, int depth)
{
    HKEY key;
    if (depth < 8 && RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::vector<std::wstring> children;
        wchar_t name[261];
        for (DWORD i = 0;; ++i) {
            DWORD chars = 261;
            if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            children.push_back(name);
        }
        RegCloseKey(key);
        for (const std::wstring& child : children)
            DeleteTree(path + L"\\" + child, depth + 1);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

void DeleteKey(const wchar_t* path) { DeleteTree(FullPath(path), 0); }

bool CreateKey(const wchar_t* path)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FullPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Creates the key when it is missing, so the first value written for a cache entry also makes its
// subkey and WriteLinkCache needs no CreateKey for it.
bool WriteValue(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FullPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// The bytes of a value of the given type; false when it is missing or of another type.
bool ReadValue(const wchar_t* path, const wchar_t* name, DWORD type, std::vector<uint8_t>* data)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FullPath(path).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD got = 0, size = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &got, nullptr, &size);
    if (rc == ERROR_SUCCESS && got == type) {
        // The two extra zero bytes stay in the result, so callers must subtract them: a DWORD
        // comes back as 6 bytes, and a blob's true size is size() - 2.
        data->assign(size_t(size) + 2, 0);   // room for a terminator the data may lack
        rc = RegQueryValueExW(key, name, nullptr, &got, data->data(), &size);
        data->resize(size_t(size) + 2);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && got == type;
}

bool WriteText(const wchar_t* path, const wchar_t* name, const wchar_t* text)
{
    // The size is in bytes and includes the terminator: a text of 2 characters is stored as 6
    // bytes.
    return WriteValue(path, name, REG_SZ, text, DWORD((wcslen(text) + 1) * sizeof(wchar_t)));
}

bool WriteNumber(const wchar_t* path, const wchar_t* name, uint32_t value)
{
    return WriteValue(path, name, REG_DWORD, &value, sizeof value);
}

// WriteBytesBlob: a REG_BINARY value.
bool WriteBytesBlob(const wchar_t* path, const wchar_t* name, const void* data, uint32_t size)
{
    return WriteValue(path, name, REG_BINARY, data, size);
}

// WriteBitmapBlob: the packed DIB of a bitmap, or the one-byte 0 without one.
bool WriteBitmapBlob(const wchar_t* path, const wchar_t* name, HBITMAP bitmap)
{
    if (!bitmap) {
        // The one-byte value keeps "no bitmap" apart from "value missing". A monochrome icon has
        // no colour bitmap, for example, and its entry must still read back as complete.
        const uint8_t zero = 0;
        return WriteBytesBlob(path, name, &zero, 1);
    }
    BITMAPINFOHEADER* dib = BitmapToDIB(bitmap, 0, nullptr);
    if (!dib)
        return false;
    // BitmapToDIB hands back a locked pointer, so the handle has to be recovered from it before
    // the block's size can be asked.
    const SIZE_T size = GlobalSize(GlobalHandle(dib));
    const bool ok = size && WriteBytesBlob(path, name, dib, uint32_t(size));
    FreeGlobal(dib);
    return ok;
}

// WriteIconBlobs: the colour and the mask bitmap of an icon.
bool WriteIconBlobs(const wchar_t* path, const wchar_t* colourName, const wchar_t* maskName, HICON icon)
{
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return false;
    const bool ok = WriteBitmapBlob(path, colourName, info.hbmColor) && WriteBitmapBlob(path, maskName, info.hbmMask);
    // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted whether or not
    // the writing worked.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return ok;
}

// ReadCacheBlob: the bytes of a REG_BINARY value into a new global block; false when the value is
// missing. A value that is no usable packed DIB is present but gives no block (the fall-back
// image is used then).
bool ReadCacheBlob(const wchar_t* path, const wchar_t* name, HGLOBAL* out)
{
    *out = nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadValue(path, name, REG_BINARY, &bytes))
        return false;
    const size_t size = bytes.size() - 2;
    if (IsUsablePackedDib(bytes.data(), size)) {
        if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size)) {
            if (void* p = GlobalLock(h)) {
                memcpy(p, bytes.data(), size);
                GlobalUnlock(h);
                *out = h;
            } else {
                GlobalFree(h);
            }
        }
    }
    return true;
}

// ReadBitmapBlob: a device-dependent bitmap of a cached packed DIB (NULL for the one-byte 0 or a
// DIB that cannot be used); false when the value is missing.
bool ReadBitmapBlob(const wchar_t* path, const wchar_t* name, HBITMAP* out)
{
    *out = nullptr;
    HGLOBAL dib = nullptr;
    if (!ReadCacheBlob(path, name, &dib))
        return false;
    // Treat the block as given up once DIBToDDB has it: it is not touched again here, and
    // LinkEntryFake_Query passes a copy so that the description keeps its own block.
    if (dib)
        *out = DIBToDDB(dib);
    return true;
}

HGLOBAL CopyGlobal(HGLOBAL source)
{
    if (!source)
        return nullptr;
    const SIZE_T size = GlobalSize(source);
    const void* from = size ? GlobalLock(source) : nullptr;
    if (!from)
        return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (to) {
        memcpy(to, from, size);
        GlobalUnlock(copy);
    } else if (copy) {
        GlobalFree(copy);
        copy = nullptr;
    }
    GlobalUnlock(source);
    return copy;
}

wchar_t* DupText(const wchar_t* text) { return _wcsdup(text ? text : L""); }

// Falls back to the colon for drive-relative paths: "C:a.x" gives "a.x". A path with neither
// separator is returned whole.
const wchar_t* FilePart(const wchar_t* path)
{
    const wchar_t* slash = wcsrchr(path, L'\\');
    if (slash)
        return slash + 1;
    const wchar_t* colon = wcsrchr(path, L':');
    return colon ? colon + 1 : path;
}

// Compares only the file part of path, ignoring case, so fileName must be a bare name: one that
// contains a backslash never matches. A null, unreadable or empty fileName matches nothing.
bool SameFile(const wchar_t* path, const wchar_t* fileName)
{
    return fileName && IsReadableString(fileName, MAX_PATH) && fileName[0] && _wcsicmp(FilePart(path), fileName) == 0;
}

LinkItem* FirstLiveFakeItem(LinkRecord* rec)
{
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
        if (IsLiveLinkItem(item) && IsFakeItem(item))
            return item;
    return nullptr;
}

// Loads the link of a live fake item inside the item's keep-owner guard. A load that leaves the
// item fake and live (the link never took it over) deletes the fake items of its link, so the idle
// entry cannot ask for the same load forever.
void LoadFakeItem(LinkItem* item)
{
    // Both ids are taken before the load, because the load may replace the item; afterwards it is
    // looked up again by id instead of trusting the old pointer.
    const uint32_t id = item->id;
    const uint32_t linkId = item->owner ? item->owner->id : 0;
    LinkItemCallSave save;
    EnterItemCallKeepOwner(&save, item);
    ServiceLoadLink(id);
    LeaveItemCall(item, &save);
    LinkItem* after = FindLinkItem(id);
    if (IsLiveLinkItem(after) && IsFakeItem(after)) {
        DeleteFakeItems(linkId);
        MessageBeep(0);
    }
}

// The real item that a fake entry's call now goes to, after loading the fake item's link.
LinkItem* LoadReal(uint32_t itemId) { return ServiceLoadLink(itemId); }

} // namespace

// Also takes a half-filled description: FakeCreateLink allocates it zeroed, so members not read
// yet are null and are passed over.
void FreeCachedLinkItemDesc(CachedLinkItemDesc* desc)
{
    if (!desc)
        return;
    if (desc->normal) GlobalFree(desc->normal);
    if (desc->highlighted) GlobalFree(desc->highlighted);
    for (HBITMAP b : {desc->icon32Colour, desc->icon32Mask, desc->icon16Colour, desc->icon16Mask})
        if (b)
            DeleteObject(b);
    free(desc->verb);
    free(desc->noun);
    free(desc);
}

// ---- Writing -----------------------------------------------------------------------------------

uint32_t WriteLinkCache()
{
    struct Entry {
        uint32_t linkId, itemId;
    };
    // The ids are collected first and looked up again later, because the queries below run link
    // code that may change the lists. An item that has gone by then is skipped without using up a
    // number.
    std::vector<Entry> entries;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec)) {
        if (IsHostLinkRecord(rec))
            continue;
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (rec->name && rec->name[0])
                entries.push_back({rec->id, item->id});
    }
    // Numbers count down, so the first record's items get the highest ones. Reading goes upwards
    // and puts each new record at the front of the list, which restores the record order: three
    // records with one item each are written as 03, 02, 01 and end up in the same order again. The
    // count covers at least all collected entries, so no entry is numbered 0.
    uint32_t number = 0;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (!IsHostLinkRecord(rec))
            for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
                ++number;

    // The old cache goes completely before the new one is written, since leftover entries with
    // higher numbers would otherwise be read as part of the new set.
    DeleteKey(kLinkCacheKey);
    DeleteKey(kLinkCacheValidKey);
    bool ok = CreateKey(kLinkCacheKey);

    for (size_t i = 0; ok && i < entries.size(); ++i) {
        LinkRecord* rec = FindLinkRecord(entries[i].linkId);
        LinkItem* item = rec ? FindLinkItem(rec, entries[i].itemId) : nullptr;
        if (!item)
            continue;
        // The file name is copied before the item is called, so the text written below does not
        // depend on the record staying unchanged during the queries.
        wchar_t path[MAX_PATH];
        wcsncpy(path, rec->name, MAX_PATH - 1);
        path[MAX_PATH - 1] = 0;

        wchar_t verb[kTitleChars], noun[kTitleChars];
        HBITMAP normal = nullptr, highlighted = nullptr;
        HICON icon32 = nullptr, icon16 = nullptr;
        LinkItemCallSave save;
        EnterItemCallKeepOwner(&save, item);
        const uint32_t caps = CallItemQuery(item, LQ_Caps, nullptr);
        GetItemTitle(item, LQ_VerbTitle, verb, kTitleChars);
        GetItemTitle(item, LQ_NounTitle, noun, kTitleChars);
        if (caps & LC_HasBitmap)
            normal = GetItemNormalBitmap(item);
        if (caps & LC_HasBitmapHighlight)
            highlighted = GetItemHighlightBitmap(item);
        if (caps & LC_HasIcon32)
            icon32 = GetItemIcon(item, LQ_Icon32);
        if (caps & LC_HasIcon16)
            icon16 = GetItemIcon(item, LQ_Icon16);
        // An item that claims a 16-pixel icon but delivers none gets a scaled copy of its 32-pixel
        // one, so that the entry has the icon values its capability bits promise to the reader.
        if (!icon16 && icon32 && (caps & LC_HasIcon16))
            icon16 = static_cast<HICON>(CopyImage(icon32, IMAGE_ICON, 16, 16, 0));
        LeaveItemCall(item, &save);

        // An item without a noun title fails the whole write, not just its own entry: the loop
        // ends and both keys are deleted below.
        if (!noun[0]) {
            ok = false;
        } else {
            wchar_t subkey[64];
            swprintf(subkey, 64, L"%ls\\Link%02u", kLinkCacheKey, number);
            --number;
            ok = WriteText(subkey, L"LinkFile", path) && WriteNumber(subkey, L"Caps", caps) &&
                 (!verb[0] || WriteText(subkey, L"TitleVerb", verb)) && WriteText(subkey, L"TitleNoun", noun) &&
                 (!normal || WriteBitmapBlob(subkey, L"Icon_N48", normal)) &&
                 (!highlighted || WriteBitmapBlob(subkey, L"Icon_H48", highlighted)) &&
                 (!icon32 || WriteIconBlobs(subkey, L"Icon_ICO32", L"Icon_MSK32", icon32)) &&
                 (!icon16 || WriteIconBlobs(subkey, L"Icon_ICO16", L"Icon_MSK16", icon16));
        }
        // The handles obtained from the item are released here on success and failure alike; the
        // registry holds only their bytes.
        if (normal) DeleteObject(normal);
        if (highlighted) DeleteObject(highlighted);
        if (icon32) DestroyIcon(icon32);
        if (icon16) DestroyIcon(icon16);
    }
    if (ok && CreateKey(kLinkCacheValidKey)) {
        LoaderState().cacheDirty = 0;
        return 1;
    }
    // A partial cache is removed rather than kept. The dirty flag is left as it was, since only a
    // complete write clears it.
    DeleteKey(kLinkCacheKey);
    DeleteKey(kLinkCacheValidKey);
    return 0;
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

// The description's address becomes the item's data value and comes back as itemData in
// LinkEntryFake_Query. This relies on pointers of 32 bits.
uint32_t FakeCreateService(CachedLinkItemDesc* desc)
{
    if (desc->noun && desc->noun[0])
        TracePrintf(L"FakeCreateService(\"%ls\")\n", desc->noun);
    return CreateService(reinterpret_cast<uint32_t>(desc)) != 0 ? 1 : 0;
}

// A missing value gives an empty string and still counts as read; false means only that memory ran
// out. The caller frees the result with free().
bool ReadText(const wchar_t* path, const wchar_t* name, wchar_t** out)
{
    std::vector<uint8_t> bytes;
    const wchar_t* text = L"";
    if (ReadValue(path, name, REG_SZ, &bytes))
        text = reinterpret_cast<const wchar_t*>(bytes.data());
    *out = DupText(text);
    return *out != nullptr;
}

} // namespace

// Returns 1 when reading may go on, which includes entries that are passed over (no file name,
// file gone, duplicate), and 0 for a failure that makes FakeCreateAllLinks stop. The description
// belongs to this function until the item is created; after that the item uses it and it must not
// be freed here.
uint32_t FakeCreateLink(const wchar_t* subkey, const wchar_t* printerFile, const wchar_t* mailFile)
{
    auto* desc = static_cast<CachedLinkItemDesc*>(calloc(1, sizeof(CachedLinkItemDesc)));
    if (!desc)
        return 0;
    wchar_t* path = nullptr;
    if (!ReadText(subkey, L"LinkFile", &path)) {
        FreeCachedLinkItemDesc(desc);
        return 0;
    }
    // A number without a subkey also ends here, because its file name reads as empty. Gaps in the
    // numbering are therefore harmless.
    if (!path[0] || !FileExists(path)) {
        TracePrintf(L"LINKMGR-FakeCreateLink: File no longer exist: %ls\n", path);
        free(path);
        FreeCachedLinkItemDesc(desc);
        return 1;
    }
    std::vector<uint8_t> capsBytes;
    // 4 bytes of value plus the 2 that ReadValue appends.
    bool ok = ReadValue(subkey, L"Caps", REG_DWORD, &capsBytes) && capsBytes.size() >= 6;
    if (ok)
        memcpy(&desc->caps, capsBytes.data(), 4);
    ok = ok && ReadText(subkey, L"TitleNoun", &desc->noun) && ReadText(subkey, L"TitleVerb", &desc->verb);
    // From here the capability bits decide which values must exist: a bit whose value is missing
    // fails the entry. A value that is present but unusable passes and leaves the handle null.
    if (ok && (desc->caps & LC_HasBitmap))
        ok = ReadCacheBlob(subkey, L"Icon_N48", &desc->normal);
    if (ok && (desc->caps & LC_HasBitmapHighlight))
        ok = ReadCacheBlob(subkey, L"Icon_H48", &desc->highlighted);
    if (ok && (desc->caps & LC_HasIcon16)) {
        // Both halves are read before the test, since a short-circuit would leave the mask out
        // whenever the colour was found. One present value is enough.
        const bool colour = ReadBitmapBlob(subkey, L"Icon_ICO16", &desc->icon16Colour);
        const bool mask = ReadBitmapBlob(subkey, L"Icon_MSK16", &desc->icon16Mask);
        ok = colour || mask;
    }
    if (ok && (desc->caps & LC_HasIcon32)) {
        const bool colour = ReadBitmapBlob(subkey, L"Icon_ICO32", &desc->icon32Colour);
        const bool mask = ReadBitmapBlob(subkey, L"Icon_MSK32", &desc->icon32Mask);
        ok = colour || mask;
    }
    if (!ok) {
        free(path);
        FreeCachedLinkItemDesc(desc);
        return 0;
    }

    LinkRecord* rec = nullptr;
    // Entries of the same file share one record. If a file has items A and B, the first entry
    // makes the record and the second, having another noun, adds its item to it.
    for (LinkRecord* r = FirstLinkRecord(); r; r = NextLinkRecord(r))
        if (r->name && _wcsicmp(r->name, path) == 0) {
            rec = r;
            break;
        }
    if (rec && (!(rec->state & LRS_Fake) || FindLiveFakeItemByNoun(rec, desc->noun))) {
        // A duplicate entry, or a link that is loaded already and has its own items.
        free(path);
        FreeCachedLinkItemDesc(desc);
        return 1;
    }
    bool made = false;
    if (!rec) {
        rec = AllocLinkRecord(path);
        if (!rec) {
            free(path);
            FreeCachedLinkItemDesc(desc);
            return 0;
        }
        rec->id = NextLinkId();
        rec->module = nullptr;
        rec->level = GetLibraryInterfaceLevel();
        rec->state = LRS_Fake;
        rec->nesting = 0;
        // The fake entry points take the places of a module's own, so the rest of the program
        // calls a fake item like a real one. No module is behind the record, hence the null
        // handle.
        rec->info.LE_Initialize = LinkEntryFake_Initialize;
        rec->info.LE_InitializeEx = LinkEntryFake_InitializeEx;
        rec->info.LE_Uninitialize = LinkEntryFake_Uninitialize;
        rec->info.LE_Query = LinkEntryFake_Query;
        rec->info.LE_Drop = LinkEntryFake_Drop;
        rec->info.LE_Command = LinkEntryFake_Command;
        rec->info.LE_DialogMessage = LinkEntryFake_DialogMessage;
        CopyPrefPageCallbacks(&rec->pages);
        InsertLinkRecordFirst(rec);
        made = true;
    }

    // The inline call guard: owner window disabled unless a link is loaded by the idle entry.
    LinkContext& c = Context();
    const uint32_t savedFlag = c.callInProgress;
    const uint32_t savedItem = c.currentItemId;
    HWND owner = Core().owner;
    const bool wasEnabled = owner && IsWindowEnabled(owner);
    if (owner && !c.loading)
        EnableWindow(owner, FALSE);
    c.callInProgress = 1;
    const uint32_t linkId = rec->id;
    const uint32_t previous = EnterContextOf(linkId);
    c.currentItemId = 0;
    LinkLoadFlags* flags = GetLinkLoadFlags();
    flags->IsPrinterLink = SameFile(path, printerFile) ? 1 : 0;
    flags->IsMailLink = SameFile(path, mailFile) ? 1 : 0;
    bool created = false;
    // Creates the item only if the context switch really made this record the current one;
    // otherwise the entry counts as failed.
    if (c.currentRecord == rec) {
        created = FakeCreateService(desc) != 0;
        if (created)
            rec->state |= LRS_Initialised;
    }
    // The printer and mail marks hold only while this item is created, so they are cleared before
    // the context is left and cannot reach the next link.
    flags->IsPrinterLink = 0;
    flags->IsMailLink = 0;
    LeaveContextOf(linkId, previous);
    // Enables the owner only if it was enabled on entry, so nested calls do not wake a window that
    // an outer call has disabled.
    if (owner && wasEnabled && !IsWindowEnabled(owner))
        EnableWindow(owner, TRUE);
    c.callInProgress = savedFlag;
    // The saved item may have gone during the call; its id is restored only if the current record
    // still has it, else no item is current.
    c.currentItemId = (savedItem && c.currentRecord && FindLinkItem(c.currentRecord, savedItem)) ? savedItem : 0;

    free(path);
    if (!created) {
        FreeCachedLinkItemDesc(desc);
        // Removes the record only if this call made it, it is still in the list and it stayed
        // empty. A record shared with earlier entries must survive for their items.
        if (made && FindLinkRecord(linkId) == rec && !FirstLinkItem(rec)) {
            UnlinkLinkRecord(rec);
            FreeLinkRecordBlock(rec);
        }
        return 0;
    }
    return 1;
}

// Returns 0 when there is no complete cache or when an entry fails; items made before the failing
// entry are not taken back here.
uint32_t FakeCreateAllLinks(uint32_t, const wchar_t* printerFile, const wchar_t* mailFile)
{
    TracePrintf(L"FakeCreateAllLinks()\n");
    if (!KeyExists(kLinkCacheKey) || !KeyExists(kLinkCacheValidKey))
        return 0;
    uint32_t highest = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FullPath(kLinkCacheKey).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t name[261];
        for (DWORD i = 0;; ++i) {
            DWORD chars = 261;
            if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (_wcsnicmp(name, L"Link", 4) != 0 || !name[4])
                continue;
            // A name without digits gives 0 and does not raise the highest number. With Link02 and
            // Link05 the loop below tries 1 to 5, and the three gaps count as passed over.
            const unsigned long n = wcstoul(name + 4, nullptr, 10);
            if (n > kHighestCacheNumber) {
                TracePrintf(L"FakeCreateAllLinks(): skipping \"%ls\"\n", name);
                continue;
            }
            if (n > highest)
                highest = uint32_t(n);
        }
        RegCloseKey(key);
    }
    for (uint32_t i = 1; i <= highest; ++i) {
        wchar_t subkey[64];
        swprintf(subkey, 64, L"%ls\\Link%02u", kLinkCacheKey, i);
        if (!FakeCreateLink(subkey, printerFile, mailFile))
            return 0;
    }
    LoaderState().linksCreated = 1;
    return 1;
}

// ---- Fake entries ------------------------------------------------------------------------------

extern "C" int __cdecl LinkEntryFake_Initialize(HINSTANCE)
{
    // FakeCreateLink marks a fake record as initialised itself, so a call that arrives here means
    // the loader's state is broken.
    FatalBugcheck(L"LinkEntryFake_Initialize");
}

extern "C" int __cdecl LinkEntryFake_InitializeEx(HINSTANCE, HMODULE*)
{
    FatalBugcheck(L"LinkEntryFake_InitializeEx");
}

extern "C" int __cdecl LinkEntryFake_Uninitialize()
{
    DestroyService(0xFFFFFFFFu);
    return 0;
}

extern "C" uint32_t __cdecl LinkEntryFake_Query(uint32_t itemId, uint32_t itemData, uint32_t code, void* out)
{
    const auto* desc = reinterpret_cast<const CachedLinkItemDesc*>(itemData);
    if (!desc)
        return 0;
    // Taken before the switch because loading the real link may free the description. It is also
    // the answer to every code that is not forwarded, including LQ_Caps, which has no case of its
    // own.
    const uint32_t caps = desc->caps;
    const bool canStore = out && IsWritableBuffer(out, sizeof(void*));
    switch (code) {
    case LQ_VerbTitle:
    case LQ_NounTitle:
        // Hands out the description's own string, not a copy, so the pointer lasts only as long as
        // the description.
        if (canStore)
            *static_cast<const wchar_t**>(out) = code == LQ_VerbTitle ? desc->verb : desc->noun;
        break;
    case LQ_Bitmap:
    case LQ_BitmapHighlight: {
        HGLOBAL dib = code == LQ_Bitmap ? desc->normal : desc->highlighted;
        // Each query makes a new bitmap from a copy of the cached block, so the caller can delete
        // its bitmap and the next query still works.
        if (canStore && dib)
            *static_cast<HBITMAP*>(out) = DIBToDDB(CopyGlobal(dib));
        break;
    }
    case LQ_Icon16:
    case LQ_Icon32: {
        HBITMAP colour = code == LQ_Icon16 ? desc->icon16Colour : desc->icon32Colour;
        HBITMAP mask = code == LQ_Icon16 ? desc->icon16Mask : desc->icon32Mask;
        // The mask is required but the colour is not, as a monochrome icon keeps both images in
        // its mask. CreateIconIndirect copies the bitmaps, so the description keeps its own.
        if (canStore && mask) {
            ICONINFO info = {TRUE, 0, 0, mask, colour};
            *static_cast<HICON*>(out) = CreateIconIndirect(&info);
        }
        break;
    }
    case LQ_PrefTemplateModule:
    case LQ_PrefTemplate:
        if (LinkItem* real = LoadReal(itemId))   // the description may be gone from here on
            return CallItemQuery(real, code, out);
        break;
    default:
        break;
    }
    return caps;
}

extern "C" int __cdecl LinkEntryFake_Drop(uint32_t itemId, uint32_t, const void* refs, uint32_t count, uint32_t flags)
{
    LinkItem* real = LoadReal(itemId);
    if (!real)
        return 2;
    return int(CallItemDrop(real, refs, count, flags));
}

extern "C" int __cdecl LinkEntryFake_Command(uint32_t itemId, uint32_t, const LinkCommand* command)
{
    // Only the notice that the menu is about to show is worth loading the link for; any other
    // command gets 0 and leaves the item fake.
    if (!IsReadableRecord(command, sizeof *command) || !(command->flags & 1) || command->id != LCMD_MenuAboutToShow)
        return 0;
    // Copied before the load, so that the forwarded call does not read the caller's record
    // afterwards.
    const uint32_t id = command->id;
    BeginWaitCursor();
    LinkItem* real = LoadReal(itemId);
    EndWaitCursor();
    if (real)
        CallItemCommand(real, id);
    return 0;
}

extern "C" LRESULT __cdecl LinkEntryFake_DialogMessage(uint32_t itemId, uint32_t, HWND window, UINT message,
                                                       WPARAM wParam, LPARAM lParam)
{
    LinkItem* real = LoadReal(itemId);
    if (!real || !real->owner || !real->owner->info.LE_DialogMessage)
        return 0;
    // The message goes to the real link with the real item's id and data, since the fake's data is
    // a description the module knows nothing of. If the guarded call fails, the answer is 0.
    LE_DialogMessageProc proc = real->owner->info.LE_DialogMessage;
    LRESULT answer = 0;
    if (GuardedCall([&] { answer = proc(real->id, real->data, window, message, wParam, lParam); }))
        answer = 0;
    return answer;
}

// ---- Idle loading ------------------------------------------------------------------------------

extern "C" uint32_t __cdecl TrueLoadNextLink()
{
    LinkLoaderState& l = LoaderState();
    l.idleLoading = 1;
    bool done = false;
    for (size_t i = 0; l.pendingLinks && l.pendingLinks[i] && !done; ++i) {
        wchar_t* entry = l.pendingLinks[i];
        if (!entry[0])
            continue;
        // Emptying the string marks an entry as dealt with. Files that are gone or already loaded
        // do not count as a step, so the search goes on to the next entry.
        if (!FileExists(entry) || IsLinkModuleLoaded(entry, nullptr)) {
            entry[0] = 0;
            continue;
        }
        bool fakeMatched = false;
        uint32_t triedItem = 0;
        for (LinkRecord* rec = FirstLinkRecord(); rec && entry[0];) {
            if (!rec->name || _wcsicmp(rec->name, entry) != 0) {
                rec = NextLinkRecord(rec);
                continue;
            }
            if (!(rec->state & LRS_Fake)) {
                entry[0] = 0;   // loaded meanwhile
                break;
            }
            fakeMatched = true;
            LinkItem* fake = FirstLiveFakeItem(rec);
            // Seeing the item just tried again means its load changed nothing, so the entry is
            // given up. Without this check the restarted search would load the same item forever.
            if (!fake || fake->id == triedItem) {
                done = true;
                entry[0] = 0;
                break;
            }
            triedItem = fake->id;
            LoadFakeItem(fake);
            done = true;
            // The load may have changed the record list, so the walk starts over instead of
            // following a pointer that may be stale.
            rec = FirstLinkRecord();   // look again for the same entry
        }
        if (!fakeMatched && !done && entry[0]) {
            CreateLink(entry);
            done = true;
        }
        if (done)
            entry[0] = 0;
    }
    FreePendingLinkList(false);
    if (done) {
        l.idleLoading = 0;
        return 1;
    }
    // The pending list is used up; what remains are fakes whose files were not in it. One is
    // loaded per call, and the function returns at once because the list may have changed under
    // the loop.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (LinkItem* fake = FirstLiveFakeItem(rec)) {
            l.quiet = 1;
            LoadFakeItem(fake);
            l.quiet = 0;
            l.idleLoading = 0;
            return 1;
        }
    l.idleLoading = 0;
    // All links are real now, so the cache can be rewritten from what the modules themselves
    // report.
    l.cacheRewriteAfterTrueLoad = 1;
    return 0;
}

extern "C" uint32_t __cdecl TrueLoadLinkFile(const wchar_t* path)
{
    if (!IsReadableString(path, MAX_PATH) || !path[0])
        return 0;
    // A private copy keeps the name unchanged while pending entries are emptied and modules are
    // loaded.
    wchar_t copy[MAX_PATH];
    wcsncpy(copy, path, MAX_PATH - 1);
    copy[MAX_PATH - 1] = 0;
    EmptyPendingLinks(copy);
    bool known = false;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec)) {
        if (IsHostLinkRecord(rec) || !rec->name || _wcsicmp(rec->name, copy) != 0)
            continue;
        known = true;
        const uint32_t linkId = rec->id;
        if (FirstLiveFakeItem(rec)) {
            // CreateLink reports success as 0, the reverse of the FakeCreate functions. Fakes the
            // real link did not take over are deleted in either case, by the link id saved before
            // the load.
            const uint32_t result = CreateLink(copy);
            DeleteFakeItems(linkId);
            if (result != 0) {
                MessageBeep(0);
                return 0;
            }
        }
        break;
    }
    // A module the cache did not know is loaded like any other, so that it is not lost with its
    // emptied pending entry.
    if (!known && FileExists(copy) && !IsLinkModuleLoaded(copy, nullptr))
        CreateLink(copy);
    // Success is judged by the outcome: 1 only if a record of this file now has at least one item,
    // whichever path led there.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (!IsHostLinkRecord(rec) && rec->name && _wcsicmp(rec->name, copy) == 0 && FirstLinkItem(rec))
            return 1;
    return 0;
}

// The flag stays set until WriteLinkCache has completed a write.
extern "C" void __cdecl SetLinkCacheDirty() { LoaderState().cacheDirty = 1; }

} // namespace qiv
