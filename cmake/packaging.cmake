# The native library other programs build on (libprnctrl.so, its headers, a pkg-config file and
# a CMake package configuration), the install rules of prnctl and prnsim with their udev rule,
# systemd user unit and man pages, and the Debian package CPack makes of them. Linux only; the
# Windows installer is made by scripts/package with NSIS from the two Windows builds.
if(WIN32 OR PRNCTRL_SANITIZE)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The core's static libraries go whole into the shared one, so they are position independent.
set(prnctrl_library_parts prnctrl_platform prnctrl_log prnctrl_ports prnctrl_control prnctrl_tables
                          prnctrl_settings prnctrl_firmware)
set_target_properties(${prnctrl_library_parts} PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The public API, and all that is installed of the headers: the control object with its result
# codes and update progress, the member table, the library's own header and the version. They
# stand side by side under prnctrl/, as <prnctrl/prn_ctrl.h>; in the build folder, links to them
# stand so in public/, the only include root a program of the library's is given.
set(prnctrl_public_headers control/prn_ctrl.h control/hresult.h control/update_progress.h
                           members/member_list.h members/member_table.h library/prnctrl.h)
set(prnctrl_public_root ${CMAKE_CURRENT_BINARY_DIR}/public)
file(REMOVE_RECURSE ${prnctrl_public_root})
file(MAKE_DIRECTORY ${prnctrl_public_root}/prnctrl)
set(prnctrl_public_files)
foreach(header ${prnctrl_public_headers} generated/prnctrl/version.h)
  if(header MATCHES "^generated/")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${header})
  else()
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endif()
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${file} ${prnctrl_public_root}/prnctrl/${name} SYMBOLIC)
  list(APPEND prnctrl_public_files ${file})
endforeach()

add_library(prnctrl SHARED library/prnctrl.cpp)
# Every object of the parts, whether the library's own code uses it or not; the parts' own
# dependencies (libusb, threads) follow through the ordinary link.
set(whole_parts)
foreach(part ${prnctrl_library_parts})
  list(APPEND whole_parts $<TARGET_FILE:${part}>)
endforeach()
target_link_options(prnctrl PRIVATE LINKER:--whole-archive ${whole_parts} LINKER:--no-whole-archive)
# Only the public API is exported (library/exports.map).
set(prnctrl_exports ${CMAKE_CURRENT_SOURCE_DIR}/library/exports.map)
target_link_options(prnctrl PRIVATE LINKER:--version-script=${prnctrl_exports})
set_property(TARGET prnctrl APPEND PROPERTY LINK_DEPENDS ${prnctrl_exports})
target_link_libraries(prnctrl PRIVATE prnctrl_core)
target_compile_features(prnctrl PUBLIC cxx_std_20)
target_include_directories(prnctrl PUBLIC $<BUILD_INTERFACE:${prnctrl_public_root}>
                                          $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(prnctrl PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                         EXPORT_NAME prnctrl)
add_library(PrnCtrl::prnctrl ALIAS prnctrl)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/PrnCtrl)
install(TARGETS prnctrl EXPORT PrnCtrlTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT PrnCtrlTargets NAMESPACE PrnCtrl:: DESTINATION ${cmake_dir})
configure_package_config_file(packaging/linux/PrnCtrlConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/PrnCtrlConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PrnCtrlConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PrnCtrlConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/PrnCtrlConfigVersion.cmake DESTINATION ${cmake_dir})
configure_file(packaging/linux/prnctrl.pc.in ${CMAKE_CURRENT_BINARY_DIR}/prnctrl.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/prnctrl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${prnctrl_public_files} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/prnctrl)

install(TARGETS prnctl prnsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# 70-: the uaccess tag must be set before systemd's 73-seat-late.rules acts on it.
install(FILES packaging/linux/70-prnctrl.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/linux/prnctl-serve.service DESTINATION lib/systemd/user)

# Man pages from the programs' own --help and --version.
find_program(PRNCTRL_HELP2MAN help2man)
if(PRNCTRL_HELP2MAN)
  set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  set(man_pages)
  foreach(program prnctl prnsim)
    if(program STREQUAL prnctl)
      set(summary "drive a receipt printer's control: settings, tests, tables, firmware")
    else()
      set(summary "simulate a receipt printer on a pseudo-terminal")
    endif()
    add_custom_command(
      OUTPUT ${man_dir}/${program}.1.gz
      COMMAND ${PRNCTRL_HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${summary}"
              --output=${man_dir}/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${man_dir}/${program}.1
      DEPENDS ${program}
      VERBATIM)
    list(APPEND man_pages ${man_dir}/${program}.1.gz)
  endforeach()
  # A page per prnctl command (prnctl-update(1) ...), from the list prnctl gives of its own
  # commands, and one for the environment and the config file (prnctl-environment(7)).
  set(command_pages ${man_dir}/commands.stamp)
  add_custom_command(
    OUTPUT ${command_pages}
    COMMAND ${CMAKE_COMMAND} -DPRNCTL=$<TARGET_FILE:prnctl> -DHELP2MAN=${PRNCTRL_HELP2MAN}
            -DOUT=${man_dir} -P ${PROJECT_SOURCE_DIR}/cmake/prnctl_man_pages.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${command_pages}
    DEPENDS prnctl ${PROJECT_SOURCE_DIR}/cmake/prnctl_man_pages.cmake
    VERBATIM)
  add_custom_target(prnctrl_man_pages ALL DEPENDS ${man_pages} ${command_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(DIRECTORY ${man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          FILES_MATCHING PATTERN "prnctl-*.1.gz")
  install(DIRECTORY ${man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man7
          FILES_MATCHING PATTERN "prnctl-*.7.gz")
endif()

# Shell completion, made by prnctl from its own command tree.
set(completion_dir ${CMAKE_CURRENT_BINARY_DIR}/completion)
file(MAKE_DIRECTORY ${completion_dir})
set(completions ${completion_dir}/prnctl ${completion_dir}/_prnctl ${completion_dir}/prnctl.fish)
add_custom_command(
  OUTPUT ${completions}
  COMMAND $<TARGET_FILE:prnctl> completion bash > ${completion_dir}/prnctl
  COMMAND $<TARGET_FILE:prnctl> completion zsh > ${completion_dir}/_prnctl
  COMMAND $<TARGET_FILE:prnctl> completion fish > ${completion_dir}/prnctl.fish
  DEPENDS prnctl
  VERBATIM)
add_custom_target(prnctl_completions ALL DEPENDS ${completions})
install(FILES ${completion_dir}/prnctl DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${completion_dir}/_prnctl DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${completion_dir}/prnctl.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The package's documentation, as Debian policy has it.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/prnctrl)
configure_file(packaging/linux/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(prnctrl_changelog ALL DEPENDS ${changelog})
install(FILES packaging/linux/copyright ${changelog} DESTINATION ${doc_dir})

set(PRNCTRL_MAINTAINER "PrnCtrl developers <prnctrl@example.org>"
    CACHE STRING "The Debian package's maintainer")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prnctrl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receipt printer control over USB, serial and parallel lines")
set(CPACK_PACKAGE_DESCRIPTION
    "PrnCtrl connects to one receipt printer at a time over USB, a serial or a
parallel port: it reads and writes the printer's settings block, runs its
device tests, reads and writes its character exchange tables, updates its
firmware with progress, and logs every byte exchanged.
.
This package holds prnctl, the command line tool and local web bridge; prnsim,
a printer simulator on a pseudo-terminal; libprnctrl, the library both are
built on, with its headers, a pkg-config file and a CMake package
configuration; and the Python module prnctrl.")
set(CPACK_PACKAGE_CONTACT ${PRNCTRL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PRNCTRL_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module (import prnctrl) is built for one version of the interpreter (its file name
# says cpython-311): the package depends on that version, as Debian's own extension modules do.
get_property(python_abi GLOBAL PROPERTY PRNCTRL_PYTHON_ABI)
if(python_abi)
  string(REPLACE "." ";" python_abi_parts ${python_abi})
  list(GET python_abi_parts 0 python_major)
  list(GET python_abi_parts 1 python_minor)
  math(EXPR python_next_minor "${python_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${python_major}.${python_minor}~), python3 (<< ${python_major}.${python_next_minor})")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/triggers
                                       ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/postinst
                                       ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
