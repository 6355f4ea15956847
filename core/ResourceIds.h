// The numbers of the dialogs, controls, menus and bitmaps of the resource library in this build.
// Code names each resource by its current-build number through BuildResourceId; this is the one
// table of the compatibility build's resource library's own numbers.
#pragma once
#include <stdint.h>
#include "BuildSwitch.h"

namespace qiv {
namespace resource_ids {

struct ResourcePair {
    uint32_t current;
    uint32_t compat;
};

constexpr ResourcePair kCompatResources[] = {
    {4084, 101},  // dialog: link preferences
    {4081, 99},   // control: its icon
    {4171, 1007}, // control: its placeholder for the link's controls
    {4173, 2101}, // dialog: preference page window
    {4175, 2102}, // dialog: progress dialog
    {4174, 2101}, // control: its first line
    {4176, 2102}, // control: its second line
    {4172, 2100}, // control: its scale placeholder
    {4177, 2103}, // control: its scale
    {4178, 2103}, // menu: a link item's context menu
    {4162, 900},  // bitmap: fall-back link image
    {4163, 901},  // bitmap: fall-back highlighted link image
};

} // namespace resource_ids

// The number of resource `current` (dialog, control, menu or bitmap) in this build.
constexpr uint32_t BuildResourceId(uint32_t current)
{
    if (kCompatBuild)
        for (const resource_ids::ResourcePair& p : resource_ids::kCompatResources)
            if (p.current == current)
                return p.compat;
    return current;
}

} // namespace qiv
