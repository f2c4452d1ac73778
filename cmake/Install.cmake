# Installing the programs, their manual pages and documentation, and the
# Debian package. Both lay the files out as Debian's packages do: manual
# pages and the README compressed with gzip -9n, the licence as the
# documentation's copyright file, the examples beside it.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -G DEB
include(GNUInstallDirs)

set(PACKAGE_NAME "varlow-kestrum")
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})

install(TARGETS varlow kestrum calcsim linkprobe
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -9n: the best compression, and no name or time stamp in the file, so
# the same page always compresses to the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
# The manual pages carry the project's version: man/NAME.1.in becomes
# man/NAME.1 in the build tree.
set(docs ${PROJECT_SOURCE_DIR}/README.md)
foreach(program varlow kestrum calcsim linkprobe)
  configure_file(man/${program}.1.in ${CMAKE_BINARY_DIR}/man/${program}.1
                 @ONLY)
  list(APPEND docs ${CMAKE_BINARY_DIR}/man/${program}.1)
endforeach()
set(compressed)
foreach(source ${docs})
  get_filename_component(name ${source} NAME)
  set(output ${COMPRESSED_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${COMPRESSED_DIR}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${COMPRESSED_DIR}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

install(FILES ${COMPRESSED_DIR}/varlow.1.gz ${COMPRESSED_DIR}/kestrum.1.gz
              ${COMPRESSED_DIR}/calcsim.1.gz ${COMPRESSED_DIR}/linkprobe.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${PACKAGE_DOC_DIR} RENAME copyright)
install(FILES ${COMPRESSED_DIR}/README.md.gz docs/cable.svg
        DESTINATION ${PACKAGE_DOC_DIR})
# The udev rule that gives the SilverLink to the user at the machine and to
# group plugdev. udev reads it from /usr/lib/udev/rules.d, where the package
# puts it (prefix /usr); under any other prefix it waits to be copied to
# /etc/udev/rules.d by hand.
install(FILES udev/60-silverlink.rules DESTINATION lib/udev/rules.d)
# examples/ holds only what a calculator could have made; the filler files
# of tests/data stay out.
install(DIRECTORY examples/ DESTINATION ${PACKAGE_DOC_DIR}/examples)

set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the varlow and kestrum developers")
set(CPACK_PACKAGE_CONTACT "the varlow and kestrum developers <varlow-kestrum@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send and receive TI-83 variables over a link cable")
set(CPACK_PACKAGE_DESCRIPTION
    "varlow sends the variables of TI-83 variable files to a calculator and
kestrum receives them into variable files, over a two-wire link cable on a
parallel port (through ppdev) or a serial port, TI's gray serial cable, TI's
SilverLink USB cable (through libusb, with a udev rule that gives it to the
user at the machine), or a virtual cable file. calcsim is a
simulated calculator for the virtual cable, and linkprobe tests the two
lines of a cable. LINK_TRACE shows every packet or records the lines as a
Value Change Dump.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The dependencies come from the programs' own libraries where
# dpkg-shlibdeps (dpkg-dev) is there to find them, and are named here
# otherwise. kestrum writes PNG files through libpng, named here either way
# (the package of Debian 13, or of Debian 12), so that the package needs it
# whatever the linker kept.
# libusb reaches the SilverLink, likewise named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libpng16-16t64 | libpng16-16, libusb-1.0-0")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, ")
endif()
# The package carries the programs without their debugging symbols.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR "DEB")
include(CPack)

# The installed programs, end to end, and the package's contents. Both run
# the whole install step of the one build tree (its install manifest), so
# one after the other; the first also runs two polling programs.
add_test(NAME install_into_a_prefix
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh
                 ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
add_test(NAME debian_package
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
                 ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
set_tests_properties(install_into_a_prefix debian_package
                     PROPERTIES RESOURCE_LOCK install_step TIMEOUT 300)
set_tests_properties(install_into_a_prefix PROPERTIES PROCESSORS 2)
