# cmake -DNM=nm -DLIBRARY=libwinsys-NAME.so -DNAME=NAME -DOUT=stubs.S -P delay_stubs.cmake
#
# Writes the forwarding stubs of every function the library exports (x86-64,
# System V). Each stub jumps through its slot; a slot first holds a binder
# that saves the argument registers, asks winsys_BindDelayedImport (in
# libwinsys-kernel.so) to map the library and look the function up, stores
# it in the slot and jumps to it with the registers as they came. The stubs
# are hidden: every program or library that links them has its own slots,
# and none of them replaces the library's own functions.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  # "name T value size": strong functions only; the data a library exports
  # cannot be forwarded, and a program that reads it does not link.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_$]*) T ")
    set(sym ${CMAKE_MATCH_1})
    if(NOT sym MATCHES "^(_init|_fini)$")
      list(APPEND names ${sym})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports no function")
endif()

set(p "winsys_delayed_${NAME}")
set(s "// Made by the build: forwarding stubs of libwinsys-${NAME}.so.\n")
string(APPEND s "\t.text\n")
set(i 0)
foreach(sym IN LISTS names)
  math(EXPR off "${i} * 8")
  string(APPEND s "\t.globl ${sym}\n\t.hidden ${sym}\n\t.type ${sym}, @function\n\t.p2align 3\n"
                  "${sym}:\n\tjmp *${p}_slots+${off}(%rip)\n\t.size ${sym}, .-${sym}\n"
                  ".Lbind_${i}:\n\tmovl $${i}, %r11d\n\tjmp .Lbind\n")
  math(EXPR i "${i} + 1")
endforeach()
# The binder: rsp is 8 below a multiple of 16 at entry; after the push of rbp
# and 192 bytes for rdi..r9, rax (the vector count of a variadic call) and
# xmm0..xmm7, it is aligned for the call.
string(APPEND s
  ".Lbind:\n"
  "\tpushq %rbp\n\tmovq %rsp, %rbp\n\tsubq $192, %rsp\n"
  "\tmovq %rdi, 0(%rsp)\n\tmovq %rsi, 8(%rsp)\n\tmovq %rdx, 16(%rsp)\n\tmovq %rcx, 24(%rsp)\n"
  "\tmovq %r8, 32(%rsp)\n\tmovq %r9, 40(%rsp)\n\tmovq %rax, 48(%rsp)\n")
foreach(x RANGE 7)
  math(EXPR off "64 + ${x} * 16")
  string(APPEND s "\tmovdqa %xmm${x}, ${off}(%rsp)\n")
endforeach()
string(APPEND s
  "\tleaq ${p}_library(%rip), %rdi\n\tmovl %r11d, %esi\n"
  "\tleaq ${p}_names(%rip), %rdx\n\tleaq ${p}_slots(%rip), %rcx\n"
  "\tcall winsys_BindDelayedImport@PLT\n\tmovq %rax, %r11\n")
foreach(x RANGE 7)
  math(EXPR off "64 + ${x} * 16")
  string(APPEND s "\tmovdqa ${off}(%rsp), %xmm${x}\n")
endforeach()
string(APPEND s
  "\tmovq 0(%rsp), %rdi\n\tmovq 8(%rsp), %rsi\n\tmovq 16(%rsp), %rdx\n\tmovq 24(%rsp), %rcx\n"
  "\tmovq 32(%rsp), %r8\n\tmovq 40(%rsp), %r9\n\tmovq 48(%rsp), %rax\n"
  "\tleave\n\tjmp *%r11\n")
# The slots, first holding the binders.
string(APPEND s "\t.data\n\t.p2align 3\n${p}_slots:\n")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(APPEND s "\t.quad .Lbind_${i}\n")
endforeach()
string(APPEND s "\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\n${p}_names:\n")
foreach(i RANGE ${last})
  string(APPEND s "\t.quad .Lname_${i}\n")
endforeach()
string(APPEND s "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n${p}_library:\n"
                "\t.asciz \"libwinsys-${NAME}.so\"\n")
set(i 0)
foreach(sym IN LISTS names)
  string(APPEND s ".Lname_${i}:\n\t.asciz \"${sym}\"\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND s "\t.section .note.GNU-stack,\"\",@progbits\n")

set(tmp ${OUT}.new)
file(WRITE ${tmp} "${s}")
file(COPY_FILE ${tmp} ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${tmp})
