// The one guard around calls into outside code (link modules, outside libraries, toolkits).
// A call made through GuardedCall runs under an exception frame of its own; a hardware or
// software exception raised inside it is caught there, the frames above it are dropped and the
// call answers that it faulted. Destructors of objects inside the guarded call do not run when
// it faults, so keep the guarded body to the outside call and plain values.
#pragma once
#include <windows.h>
#include <utility>

namespace qiv {

using GuardProc = void (*)(void* arg);

// Runs proc(arg). Answers true when it raised an exception; the exception code goes to *code
// when code is not NULL (0 when nothing faulted).
bool GuardedCallRaw(GuardProc proc, void* arg, DWORD* code = nullptr);

// GuardedCall([&] { result = link->LE_Query(...); }) -> true when the call faulted.
template <class F>
bool GuardedCall(F&& body, DWORD* code = nullptr)
{
    using Body = std::remove_reference_t<F>;
    return GuardedCallRaw([](void* p) { (*static_cast<Body*>(p))(); },
                          const_cast<void*>(static_cast<const void*>(&body)), code);
}

} // namespace qiv
