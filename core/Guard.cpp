// Hand-made exception frame for GuardedCallRaw (i686). The frame lives on the stack of
// qiv_guard_call and is linked into the thread's frame chain (fs:[0]); its handler unwinds the
// frames above it and resumes at the recovery point with the stack and frame pointer the call
// had on entry.
#include "core/Guard.h"

namespace {

// Layout of the frame that qiv_guard_call pushes (lowest address first).
struct GuardFrame {
    GuardFrame* prev;        // previous registration of the chain
    void* handler;           // qiv_guard_handler
    DWORD savedEsp;          // esp pointing at this frame
    DWORD savedEbp;          // ebp of qiv_guard_call
    DWORD resumeEip;         // the recovery label
    DWORD* code;             // where the exception code goes
};

} // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl qiv_guard_handler(EXCEPTION_RECORD* rec, void* establisher,
                                                           CONTEXT*, void*)
{
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardFrame* frame = static_cast<GuardFrame*>(establisher);
    if (frame->code)
        *frame->code = rec->ExceptionCode ? rec->ExceptionCode : 1;
    // Let every frame above ours run its unwind handlers and leave the chain, as an exception
    // handler of the compiler's own would, then resume at the recovery point.
    RtlUnwind(frame, nullptr, rec, nullptr);
    DWORD esp = frame->savedEsp, ebp = frame->savedEbp, eip = frame->resumeEip;
    asm volatile("movl %0, %%esp\n\t"
                 "movl %1, %%ebp\n\t"
                 "jmp *%2"
                 :
                 : "a"(esp), "c"(ebp), "d"(eip)
                 : "memory");
    __builtin_unreachable();
}

// int __cdecl qiv_guard_call(GuardProc proc, void* arg, DWORD* code): 0 done, 1 faulted.
asm(R"(
    .text
    .globl _qiv_guard_call
    .def _qiv_guard_call; .scl 2; .type 32; .endef
_qiv_guard_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl 16(%ebp)                 # code
    pushl $Lqiv_guard_resume       # resumeEip
    pushl %ebp                     # savedEbp
    pushl $0                       # savedEsp, set below
    pushl $_qiv_guard_handler      # handler
    pushl %fs:0                    # prev
    movl %esp, 8(%esp)
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    leal -36(%ebp), %esp           # back to the frame, whatever the callee did to esp
    movl (%esp), %eax
    movl %eax, %fs:0
    xorl %eax, %eax
    jmp Lqiv_guard_done
Lqiv_guard_resume:
    movl (%esp), %eax
    movl %eax, %fs:0
    movl $1, %eax
Lqiv_guard_done:
    addl $24, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" int __cdecl qiv_guard_call(qiv::GuardProc proc, void* arg, DWORD* code);

namespace qiv {

bool GuardedCallRaw(GuardProc proc, void* arg, DWORD* code)
{
    DWORD local = 0;
    int faulted = qiv_guard_call(proc, arg, &local);
    if (code)
        *code = faulted ? local : 0;
    return faulted != 0;
}

} // namespace qiv
