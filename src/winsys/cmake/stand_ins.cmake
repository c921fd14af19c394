# The table of README.md (between its "stand-ins" marks) read into
#   WINSYS_STAND_INS              the library folders, in the table's order
#   WINSYS_MODULES_<folder>       the Windows modules it stands in for
#   WINSYS_DELAYED_<folder>       TRUE when mapped at first use
#   WINSYS_AREAS_<folder>         its area folders
# and written to generated/stand_ins.inc for the module loader.
function(winsys_read_stand_ins readme)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
  file(STRINGS ${readme} lines)
  set(inside FALSE)
  set(folders)
  set(rows)
  foreach(line IN LISTS lines)
    if(line MATCHES "^<!-- stand-ins -->")
      set(inside TRUE)
    elseif(line MATCHES "^<!-- /stand-ins -->")
      set(inside FALSE)
    elseif(inside AND line MATCHES "^\\| `([a-z0-9_]+)` \\|([^|]*)\\|([^|]*)\\|([^|]*)\\|$")
      set(folder ${CMAKE_MATCH_1})
      set(module_cell "${CMAKE_MATCH_2}")
      string(STRIP "${CMAKE_MATCH_3}" mapped)
      set(area_cell "${CMAKE_MATCH_4}")
      string(REGEX MATCHALL "[a-z0-9_]+\\.dll" modules "${module_cell}")
      string(REGEX MATCHALL "[a-z0-9_]+" areas "${area_cell}")
      if(mapped STREQUAL "at first use")
        set(delayed TRUE)
      elseif(mapped STREQUAL "at start")
        set(delayed FALSE)
      else()
        message(FATAL_ERROR "README.md: library ${folder} is mapped \"${mapped}\" "
                            "(at start, or at first use)")
      endif()
      list(APPEND folders ${folder})
      set(WINSYS_MODULES_${folder} ${modules} PARENT_SCOPE)
      set(WINSYS_DELAYED_${folder} ${delayed} PARENT_SCOPE)
      set(WINSYS_AREAS_${folder} ${areas} PARENT_SCOPE)
      string(REPLACE ";" " " module_text "${modules}")
      if(delayed)
        set(delayed_text true)
      else()
        set(delayed_text false)
      endif()
      string(APPEND rows "    {\"libwinsys-${folder}.so\", ${delayed_text}, \"${module_text}\"},\n")
    endif()
  endforeach()
  if(NOT folders)
    message(FATAL_ERROR "README.md holds no table of the stand-in's libraries")
  endif()
  set(WINSYS_STAND_INS ${folders} PARENT_SCOPE)
  set(text "// Made by the build from src/winsys/README.md: the stand-in's libraries,\n"
           "// whether each is mapped at first use, and the modules it stands in for.\n"
           "${rows}")
  string(JOIN "" text ${text})
  set(out ${WINSYS_GENERATED_DIR}/stand_ins.inc)
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${out} "${text}")
  endif()
endfunction()

# Fails when the folder of library NAME holds an area that its row does not
# name, or the row names one that is not there.
function(winsys_check_areas name dir)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  set(found)
  foreach(e ${entries})
    if(IS_DIRECTORY ${dir}/${e})
      list(APPEND found ${e})
    endif()
  endforeach()
  list(SORT found)
  set(listed ${WINSYS_AREAS_${name}})
  list(SORT listed)
  if(NOT "${found}" STREQUAL "${listed}")
    message(FATAL_ERROR "src/winsys/${name} holds the areas \"${found}\"; "
                        "its row in README.md names \"${listed}\"")
  endif()
endfunction()

# winsys_delayed_stubs(NAME) makes winsys_NAME_delayed: a static library of
# one forwarding stub for every function libwinsys-NAME.so exports, which
# maps the library at the first call (delay_stubs.cmake writes them).
function(winsys_delayed_stubs name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/winsys_${name}_delayed.S)
  set(script ${WINSYS_DIR}/cmake/delay_stubs.cmake)
  if(WINSYS_STUBS)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DEXPORTS_OF=$<TARGET_FILE:winsys_${name}>
              -DOUT=${out} -P ${script}
      DEPENDS winsys_${name} ${script}
      COMMENT "Forwarding stubs of libwinsys-${name}.so"
      VERBATIM)
    add_library(winsys_${name}_delayed STATIC ${out})
    # The library itself is not linked, only built before.
    add_dependencies(winsys_${name}_delayed winsys_${name})
    target_include_directories(winsys_${name}_delayed INTERFACE ${WINSYS_DIR}/include)
    target_compile_definitions(winsys_${name}_delayed INTERFACE WINSYS_STANDIN=1)
    target_link_libraries(winsys_${name}_delayed PUBLIC winsys_kernel)
  else()
    # No stubs for this processor: programs link the library itself.
    add_library(winsys_${name}_delayed INTERFACE)
    target_link_libraries(winsys_${name}_delayed INTERFACE winsys_${name})
  endif()
endfunction()
