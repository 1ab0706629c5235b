# Run as a script: from the web engine module MODULE, the product's symbols that it leaves to the
# program that loads it. EXPORTS: a dynamic list for that program's link. IMPORTS: an assembler
# source whose object refers to each of them, so that the program's link takes them from the
# product's libraries and fails when one is missing. NM is the nm to use.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE _listing RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" _lines "${_listing}")
set(_exports "{\n")
set(_imports ".section .data.rel.ro.velmar_web_engine_imports,\"aw\"\n.balign 8\n")
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "^[^ ]+" _symbol "${_line}")
  # The product's namespaces, mangled: functions, variables, vtables, type information, thunks.
  if(_symbol MATCHES "^_Z.*(6Velmar|15VelmarTelemetry)")
    string(APPEND _exports "  ${_symbol};\n")
    string(APPEND _imports ".quad ${_symbol}\n")
  endif()
endforeach()
string(APPEND _exports "};\n")
string(APPEND _imports ".section .note.GNU-stack,\"\",@progbits\n")
file(WRITE ${EXPORTS}.new "${_exports}")
file(WRITE ${IMPORTS}.new "${_imports}")
# Rewritten only when they change, so that the programs are not linked again for nothing.
file(COPY_FILE ${EXPORTS}.new ${EXPORTS} ONLY_IF_DIFFERENT)
file(COPY_FILE ${IMPORTS}.new ${IMPORTS} ONLY_IF_DIFFERENT)
