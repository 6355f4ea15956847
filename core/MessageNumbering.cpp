#include "core/MessageNumbering.h"
#include "BuildSwitch.h"

namespace qiv {
namespace {

struct NumberPair {
    uint32_t current;
    uint32_t compat;
};

// The compatibility build's numbers that do not follow "the current number less 4000".
constexpr NumberPair kCompatNumbers[] = {
    {4077, 89},  {4078, 90},  {4079, 91},  {4080, 93},  {4082, 100}, {4083, 101},
    {4085, 102}, {4086, 107}, {4087, 108}, {4127, 148}, {4131, 151}, {4143, 80},
    // format names and other texts of the string table
    {4088, 109}, {4118, 139}, {4121, 142}, {4123, 144}, {4135, 155}, {4124, 145},
};

constexpr uint32_t CompatNumber(uint32_t current)
{
    if (current >= 4001 && current <= 4074)
        return current - 4000;
    for (const NumberPair& p : kCompatNumbers)
        if (p.current == current)
            return p.compat;
    return current;
}

static_assert(CompatNumber(4024) == 24 && CompatNumber(4001) == 1 && CompatNumber(4074) == 74 &&
                  CompatNumber(4078) == 90 && CompatNumber(4143) == 80 && CompatNumber(4000) == 4000 &&
                  CompatNumber(37) == 37,
              "compatibility build message numbers");

} // namespace

uint32_t BuildMessageNumber(uint32_t current)
{
    return kCompatBuild ? CompatNumber(current) : current;
}

} // namespace qiv
