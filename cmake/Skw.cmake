# skw_library(NAME GLOBS... LINK libs...): a static library of the globbed sources.
# While a folder has no sources yet it is an interface library, so the tree always configures.
function(skw_library name)
  cmake_parse_arguments(A "" "" "GLOBS;LINK" ${ARGN})
  set(globs)
  foreach(g ${A_GLOBS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${g})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${A_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LINK})
  endif()
endfunction()

# skw_gresource(TARGET NAME XML SOURCEDIRS dirs... DEPENDS files...): compiles a GResource bundle into
# TARGET. The bundle registers itself; call NAME_get_resource() once so the linker keeps it.
function(skw_gresource target name xml)
  cmake_parse_arguments(A "" "" "SOURCEDIRS;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.c)
  set(dirs)
  foreach(d ${A_SOURCEDIRS})
    list(APPEND dirs --sourcedir=${d})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND glib-compile-resources --target=${out} --generate-source --c-name=${name} ${dirs} ${xml}
    DEPENDS ${xml} ${A_DEPENDS}
    COMMENT "Embedding ${name}")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
