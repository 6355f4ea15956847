// The modules that hold the preference templates of 32-bit links.
#include "links/TemplateModules.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

namespace {

// A failed load leaves `loaded` false as well, so ReleaseTemplateModule has nothing to free.
TemplateModule Loaded(const wchar_t* path)
{
    TemplateModule m;
    m.module = LoadLibraryInOwnFolder(path);
    m.loaded = m.module != nullptr;
    return m;
}

TemplateModule Own(HMODULE module)
{
    TemplateModule m;
    m.module = module;
    return m;
}

// `file` in the folder of this library, by its full path.
bool BesideThisLibrary(const wchar_t* file, wchar_t* out, size_t chars)
{
    const DWORD n = GetModuleFileNameW(Core().instance, out, static_cast<DWORD>(chars));
    // GetModuleFileNameW answers 0 on failure and the buffer size when it had to cut the path;
    // neither leaves a usable folder.
    if (n == 0 || n >= chars)
        return false;
    wchar_t* slash = wcsrchr(out, L'\\');
    if (!slash)
        return false;
    const size_t folder = static_cast<size_t>(slash + 1 - out);
    // `folder` counts the backslash and `>=` keeps room for the terminator: with "C:\A\" (5) and a
    // 15-character file name, `chars` must be at least 21.
    if (folder + wcslen(file) >= chars)
        return false;
    wcscpy(slash + 1, file);
    return true;
}

} // namespace

bool IsPrintLinkPath(const wchar_t* modulePath)
{
    if (!modulePath)
        return false;
    const size_t mark = wcslen(kPrintLinkPathMark);
    // The loop ends once the rest is shorter than the mark, so a short path is never compared.
    for (const wchar_t* p = modulePath; wcslen(p) >= mark; ++p)
        if (_wcsnicmp(p, kPrintLinkPathMark, mark) == 0)
            return true;
    return false;
}

bool PageTemplateLibraryPath(const wchar_t* modulePath, wchar_t* out, size_t chars)
{
    if (!modulePath || !out || !chars)
        return false;
    const wchar_t* slash = wcsrchr(modulePath, L'\\');
    // The search starts at the last backslash, so a dot in a folder name is not taken for the
    // extension: "C:\my.dir\PAGE" keeps its whole length as the stem.
    const wchar_t* dot = wcsrchr(slash ? slash : modulePath, L'.');
    const size_t stem = dot ? static_cast<size_t>(dot - modulePath) : wcslen(modulePath);
    if (stem + wcslen(kPageTemplateLibrarySuffix) >= chars)
        return false;
    wmemcpy(out, modulePath, stem);
    wcscpy(out + stem, kPageTemplateLibrarySuffix);
    return true;
}

TemplateModule DialogTemplateModule(const LinkRecord* rec)
{
    if (!rec)
        return {};
    if (kPrintLinksUseTemplateLibrary && IsPrintLinkPath(rec->name)) {
        wchar_t path[MAX_PATH];
        return BesideThisLibrary(kPrintLinkTemplateLibrary, path, MAX_PATH) ? Loaded(path) : TemplateModule{};
    }
    return Own(rec->module);
}

TemplateModule PageTemplateModule(const LinkRecord* rec)
{
    if (!rec)
        return {};
    if (kPagesUseTemplateLibrary) {
        wchar_t path[MAX_PATH];
        return PageTemplateLibraryPath(rec->name, path, MAX_PATH) ? Loaded(path) : TemplateModule{};
    }
    return Own(rec->resourceModule ? rec->resourceModule : rec->module);
}

void ReleaseTemplateModule(TemplateModule& m)
{
    // A module borrowed from the link record has `loaded` false and is not freed; the reset below
    // makes a second call do nothing.
    if (m.loaded && m.module)
        FreeLibrary(m.module);
    m = TemplateModule{};
}

} // namespace qiv
