# Toolchain file for the DOS build with a DJGPP cross compiler (32-bit
# protected mode):
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake
#   cmake --build build-dos
#
# The compiler is i586-pc-msdosdjgpp-g++ on the PATH, or under DJGPP_PREFIX
# (in DJGPP_PREFIX/bin or DJGPP_PREFIX itself), given as a cache variable or
# in the environment. The build makes varlow.exe and kestrum.exe, linked
# stripped, and the unit tests linktest.exe, varftest.exe, varltest.exe,
# kesttest.exe, dosnames.exe and dossigs.exe.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i586)

set(DJGPP_TRIPLE i586-pc-msdosdjgpp)
if(NOT DJGPP_PREFIX AND DEFINED ENV{DJGPP_PREFIX})
  set(DJGPP_PREFIX "$ENV{DJGPP_PREFIX}")
endif()
set(DJGPP_PREFIX "${DJGPP_PREFIX}" CACHE PATH
    "Where the DJGPP cross compiler is installed (its bin directory or above)")
# The compiler checks run this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DJGPP_PREFIX)

set(djgpp_hints)
if(DJGPP_PREFIX)
  set(djgpp_hints "${DJGPP_PREFIX}/bin" "${DJGPP_PREFIX}")
endif()

foreach(tool g++ gcc ar ranlib strip)
  string(TOUPPER "${tool}" name)
  string(REPLACE "+" "X" name "${name}")
  find_program(DJGPP_${name} ${DJGPP_TRIPLE}-${tool} HINTS ${djgpp_hints})
  if(NOT DJGPP_${name})
    message(FATAL_ERROR
            "${DJGPP_TRIPLE}-${tool} is neither on the PATH nor under "
            "DJGPP_PREFIX (\"${DJGPP_PREFIX}\"); install a DJGPP cross "
            "compiler or set DJGPP_PREFIX to where it is")
  endif()
endforeach()

set(CMAKE_CXX_COMPILER "${DJGPP_GXX}")
set(CMAKE_C_COMPILER "${DJGPP_GCC}")
set(CMAKE_AR "${DJGPP_AR}" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${DJGPP_RANLIB}" CACHE FILEPATH "" FORCE)
set(CMAKE_STRIP "${DJGPP_STRIP}" CACHE FILEPATH "" FORCE)

# Libraries and headers come from the cross compiler alone.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
