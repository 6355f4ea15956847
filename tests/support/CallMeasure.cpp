// Calls a function with a list of 32-bit arguments and measures how many argument bytes the callee
// removed from the stack, so tests can tell the C convention from the standard Windows one.
#include "QivTest.h"

// Calls fn with n 32-bit arguments (args[0] first) and answers the number of argument bytes the
// callee removed: 0 for the C convention, 4 * n for the standard Windows convention.
asm(R"(
    .text
    .globl _qivtest_call_measure
_qivtest_call_measure:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 16(%ebp), %eax
    movl 12(%ebp), %esi
1:  testl %eax, %eax
    jz 2f
    decl %eax
    pushl (%esi,%eax,4)
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl 20(%ebp), %ebx
    movl %eax, (%ebx)
    movl %esp, %eax
    subl %edi, %eax
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
