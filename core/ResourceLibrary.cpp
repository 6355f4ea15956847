/*
 * The build switch is a compile-time constant: the compatibility build loads and owns
 * Core().resourceModule, the current build only looks a module up.
 */
#include "core/ResourceLibrary.h"
#include "core/CoreState.h"
#include "core/Library.h"
#include "BuildSwitch.h"

namespace qiv {

void AttachResourceLibrary()
{
    if (kCompatBuild && !Core().resourceModule)
        Core().resourceModule = LoadLibraryW(L"DovOvo.Dll");
}

void DetachResourceLibrary()
{
    // Clearing the handle keeps a second detach from freeing it again.
    if (kCompatBuild && Core().resourceModule) {
        FreeLibrary(Core().resourceModule);
        Core().resourceModule = nullptr;
    }
}

void ResourceLibraryOnLinkEnter()
{
    if (!kCompatBuild)
        InitLinksRes(GetModuleHandleW(L"LinksRes.dll"));
}

HMODULE HostMenuStringModule()
{
    return kCompatBuild ? Core().resourceModule : Core().hostModule;
}

} // namespace qiv
