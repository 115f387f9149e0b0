# The 32-bit x86 build (make test-32): Debian's gcc and g++ with -m32, from
# g++-multilib, on an x86-64 machine. Words and pointers are 32 bits there,
# as the interface first had them. Libraries are looked for only where
# Debian keeps the i386 ones, so a part whose library is missing for i386
# (SQLite for rfxdump, Python for reflexdb) is left out rather than linked
# against the 64-bit one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
foreach(kind C CXX EXE_LINKER SHARED_LINKER MODULE_LINKER)
  set(CMAKE_${kind}_FLAGS_INIT -m32)
endforeach()
