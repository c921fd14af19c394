# Writes forwarding stubs (x86-64, System V) that map a shared library at the
# first call of one of its functions, as Windows' delay-load does.
#
#   cmake -DNM=nm -DOUT=stubs.S -DEXPORTS_OF=libwinsys-NAME.so -P delay_stubs.cmake
#     a stub for every function the library exports: what programs link in
#     place of the library;
#   cmake -DNM=nm -DOBJDUMP=objdump -DOUT=stubs.S "-DOBJECTS=a.o;b.o"
#         "-DLIBRARIES=/usr/lib/.../libcairo.so;..." -P delay_stubs.cmake
#     a stub for every function of LIBRARIES that OBJECTS call: what a library
#     of the stand-in links in place of those it maps at first use.
#
# Each stub jumps through its slot; a slot first holds a binder that saves
# the argument registers, asks winsys_BindDelayedImport (libwinsys-kernel.so)
# to map the library and look the function up, stores it in the slot and
# jumps to it with the registers as they came. The stubs are hidden: every
# program or library that links them has its own slots, and none of them
# replaces the library's own functions.

cmake_minimum_required(VERSION 3.25)

function(defined_functions library out_functions out_data)
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${library}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${library}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(functions)
  set(data)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_$.]*)(@[^ ]*)? ([A-Za-z]) ")
      set(sym ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_3 STREQUAL "T")
        if(NOT sym MATCHES "^(_init|_fini)$")
          list(APPEND functions ${sym})
        endif()
      elseif(CMAKE_MATCH_3 MATCHES "^[BDGRSV]$")
        list(APPEND data ${sym})
      endif()
    endif()
  endforeach()
  set(${out_functions} ${functions} PARENT_SCOPE)
  set(${out_data} ${data} PARENT_SCOPE)
endfunction()

# The groups: GROUP_FILES (the name dlopen is given) and GROUP_SYMBOLS_<i>.
set(GROUP_FILES)
if(EXPORTS_OF)
  defined_functions(${EXPORTS_OF} functions data)
  get_filename_component(file ${EXPORTS_OF} NAME)
  list(APPEND GROUP_FILES ${file})
  list(SORT functions)
  set(GROUP_SYMBOLS_0 ${functions})
else()
  set(wanted)
  foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${NM} -u --format=posix ${object} OUTPUT_VARIABLE listing
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${NM} could not list ${object}")
    endif()
    string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_$.]*" names "${listing}")
    foreach(n IN LISTS names)
      string(STRIP "${n}" n)
      list(APPEND wanted ${n})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wanted)
  list(REMOVE_DUPLICATES LIBRARIES)
  set(taken)
  set(g 0)
  foreach(library IN LISTS LIBRARIES)
    execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT header MATCHES "SONAME +([^\n ]+)")
      message(FATAL_ERROR "${library} names no SONAME")
    endif()
    set(soname ${CMAKE_MATCH_1})
    defined_functions(${library} functions data)
    set(mine)
    foreach(sym IN LISTS wanted)
      if(NOT sym IN_LIST taken)
        if(sym IN_LIST functions)
          list(APPEND mine ${sym})
          list(APPEND taken ${sym})
        elseif(sym IN_LIST data)
          message(FATAL_ERROR "${soname} exports ${sym} as data, which no stub can forward")
        endif()
      endif()
    endforeach()
    if(mine)
      list(APPEND GROUP_FILES ${soname})
      list(SORT mine)
      set(GROUP_SYMBOLS_${g} ${mine})
      math(EXPR g "${g} + 1")
    endif()
  endforeach()
endif()
if(NOT GROUP_FILES)
  message(FATAL_ERROR "no function to forward")
endif()

set(s "// Made by the build: forwarding stubs that map a library at first use.\n")
set(g 0)
foreach(file IN LISTS GROUP_FILES)
  set(p ".Ldelayed_${g}")
  string(APPEND s "\t.text\n")
  set(i 0)
  foreach(sym IN LISTS GROUP_SYMBOLS_${g})
    math(EXPR off "${i} * 8")
    string(APPEND s "\t.globl ${sym}\n\t.hidden ${sym}\n\t.type ${sym}, @function\n\t.p2align 3\n"
                    "${sym}:\n\t.cfi_startproc\n\tjmp *${p}_slots+${off}(%rip)\n"
                    "${p}_bind_${i}:\n\tmovl $${i}, %r11d\n\tjmp ${p}_bind\n\t.cfi_endproc\n"
                    "\t.size ${sym}, .-${sym}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # The binder (with call frame information, so that debuggers and stack
  # traces unwind through it): rsp is 8 below a multiple of 16 at entry;
  # after the push of rbp and 192 bytes for rdi..r9, rax (the vector count of
  # a variadic call) and xmm0..xmm7, it is aligned for the call.
  string(APPEND s
    "${p}_bind:\n\t.cfi_startproc\n"
    "\tpushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n"
    "\tmovq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\tsubq $192, %rsp\n"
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
    "\tleave\n\t.cfi_def_cfa %rsp, 8\n\tjmp *%r11\n\t.cfi_endproc\n")
  # The slots, first holding the binders; the names; the library.
  string(APPEND s "\t.data\n\t.p2align 3\n${p}_slots:\n")
  list(LENGTH GROUP_SYMBOLS_${g} count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(APPEND s "\t.quad ${p}_bind_${i}\n")
  endforeach()
  string(APPEND s "\t.section .data.rel.ro,\"aw\"\n\t.p2align 3\n${p}_names:\n")
  foreach(i RANGE ${last})
    string(APPEND s "\t.quad ${p}_name_${i}\n")
  endforeach()
  string(APPEND s "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n${p}_library:\n"
                  "\t.asciz \"${file}\"\n")
  set(i 0)
  foreach(sym IN LISTS GROUP_SYMBOLS_${g})
    string(APPEND s "${p}_name_${i}:\n\t.asciz \"${sym}\"\n")
    math(EXPR i "${i} + 1")
  endforeach()
  math(EXPR g "${g} + 1")
endforeach()
string(APPEND s "\t.section .note.GNU-stack,\"\",@progbits\n")

set(tmp ${OUT}.new)
file(WRITE ${tmp} "${s}")
file(COPY_FILE ${tmp} ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${tmp})
