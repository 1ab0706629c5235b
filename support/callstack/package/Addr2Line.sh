#!/bin/sh
# The packaged symbol tool: the system's addr2line, which reads the DWARF that the compilers of
# this platform write. It is carried as "Addr2Line.exe" in the program's cabinet package.
exec /usr/bin/addr2line "$@"
