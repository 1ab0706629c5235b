# Builds the symbol tool's cabinet package and writes it as a C++ array.
#   cmake -DTOOL=<script> -DWORK=<folder> -DOUTPUT=<source> -DGCAB=<gcab> -P EmbedToolPackage.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY_FILE "${TOOL}" "${WORK}/Addr2Line.exe")
file(CHMOD "${WORK}/Addr2Line.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND "${GCAB}" -c -z -n "${WORK}/Addr2LineExe.cab" "${WORK}/Addr2Line.exe" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gcab could not make the symbol tool's package")
endif()
file(READ "${WORK}/Addr2LineExe.cab" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}.new" "// Made by EmbedToolPackage.cmake: the symbol tool's cabinet package.\n"
     "#include \"support/callstack/ToolPackage.h\"\n\n"
     "namespace Yarro {\nnamespace Callstack {\n\n"
     "const unsigned char kToolPackage[] = {\n${_bytes}\n};\n"
     "const size_t kToolPackageSize = ${_size};\n\n"
     "} // namespace Callstack\n} // namespace Yarro\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
