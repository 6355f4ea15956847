#include "core/CoreState.h"
#include "BuildSwitch.h"

namespace qiv {
namespace {
CoreState MakeInitialState()
{
    CoreState s = {};
    s.versionChecked = false;
    s.companionGreeted = false;
    return s;
}
CoreState g_core = MakeInitialState();
} // namespace

CoreState& Core() { return g_core; }

const wchar_t* ProblemCaption()
{
    if (g_core.problemCaption)
        return g_core.problemCaption;
    // The compatibility build has no default caption: the built-in one stands before
    // initialisation as well as after shut-down.
    return (g_core.afterShutdown || kCompatBuild) ? L"Brintarel Tessarine Problem" : L"DefaultProblemCaption";
}

} // namespace qiv
