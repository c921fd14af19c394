# wi_append_resources(TARGET [SOURCE dir] [MODULE name] [OPENSSL]
#                     [ENTRIES NAME=FILE...]) appends the
# program's resource archive (tools/resarchive/make_resource_archive.py) to
# the executable TARGET after each link, so that the program reads its own
# archive. Without SOURCE the English "resource.xml" is the sample
# product's (product/resource.xml) and the translations come from
# tools/resarchive/archive. With OPENSSL the archive also carries the seven
# OpenSSL runtime files of tools/openssl. ENTRIES adds further top-level
# entries, such as the run's CA bundle "cert_bundle.pem" and the rollback
# package "kalu.msi" that an installing program reads from its archive (the
# caller makes the targets that build those files dependencies of TARGET; a
# generator expression may name a target's file). The program is linked
# again when a resource file changes.
# Include this file from any folder that calls the function (its variables
# and the interpreter it finds belong to that folder).
include_guard(DIRECTORY)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(WI_RESOURCE_TOOL ${CMAKE_CURRENT_LIST_DIR}/make_resource_archive.py)
set(WI_RESOURCE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/archive)
set(WI_RESOURCE_XML ${CMAKE_CURRENT_LIST_DIR}/../../product/resource.xml)
include(${CMAKE_CURRENT_LIST_DIR}/../openssl/entries.cmake)

function(wi_append_resources target)
  cmake_parse_arguments(R "OPENSSL" "SOURCE;MODULE" "ENTRIES" ${ARGN})
  set(resource_args)
  set(resource_inputs)
  if(NOT R_SOURCE)
    set(R_SOURCE ${WI_RESOURCE_SOURCE})
    set(resource_args --resource ${WI_RESOURCE_XML})
    set(resource_inputs ${WI_RESOURCE_XML})
  endif()
  if(NOT R_MODULE)
    set(R_MODULE webinstaller)
  endif()
  if(R_OPENSSL)
    foreach(entry ${WI_OPENSSL_ENTRIES})
      list(APPEND resource_args --entry ${entry})
    endforeach()
    add_dependencies(${target} wi_openssl_files)
  endif()
  foreach(entry ${R_ENTRIES})
    list(APPEND resource_args --entry ${entry})
    string(REGEX REPLACE "^[^=]*=" "" entry_file "${entry}")
    list(APPEND resource_inputs ${entry_file})
  endforeach()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${R_SOURCE}/*)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${inputs} ${resource_inputs} ${WI_RESOURCE_TOOL})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${WI_RESOURCE_TOOL} --source ${R_SOURCE} --module ${R_MODULE}
            ${resource_args} --append $<TARGET_FILE:${target}>
    COMMENT "Appending the resource archive to ${target}"
    VERBATIM)
endfunction()
