// The one place where a test program that runs against either build turns a message, text or
// resource number of the current build into the number of the build it was compiled for
// (QIV_COMPAT: the compatibility build). Link core/MessageNumbering.cpp into the program.
#pragma once
#include <stdint.h>
#include "core/MessageNumbering.h"
#include "core/ResourceIds.h"

namespace qivtest {

inline uint32_t BuildNumber(uint32_t current) { return qiv::BuildMessageNumber(current); }
inline uint32_t BuildResource(uint32_t current) { return qiv::BuildResourceId(current); }

} // namespace qivtest
