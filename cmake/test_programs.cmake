# The GoogleTest programs of tests/: each is registered with CTest (its tests found when CTest
# runs, so a build runs none of them), every test labelled by its folder (unit, component,
# integration, realpace, windows), and those of the suites named in tests/threaded_suites.txt
# labelled threads as well. The same list is built into the programs' main
# (tests/support/test_main.cpp), which fails a test that starts a thread when its suite is not
# in it: ThreadSanitizer runs the threads label, so no threaded test escapes it unseen.
include(GoogleTest)

set(PRNCTRL_THREADED_SUITES_FILE ${PROJECT_SOURCE_DIR}/tests/threaded_suites.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PRNCTRL_THREADED_SUITES_FILE})
file(STRINGS ${PRNCTRL_THREADED_SUITES_FILE} prnctrl_threaded_lines)
set(PRNCTRL_THREADED_SUITES)
foreach(line IN LISTS prnctrl_threaded_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${PRNCTRL_THREADED_SUITES_FILE}: '${line}' is no GoogleTest suite name")
  endif()
  list(APPEND PRNCTRL_THREADED_SUITES ${line})
endforeach()
list(REMOVE_DUPLICATES PRNCTRL_THREADED_SUITES)

# The list for the programs' main, as C++.
set(prnctrl_threaded_cpp "")
foreach(suite IN LISTS PRNCTRL_THREADED_SUITES)
  string(APPEND prnctrl_threaded_cpp "    \"${suite}\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/threaded_suites.cpp
     CONTENT "#include <string_view>\n#include <vector>\nnamespace prnctrl::test {\nextern const std::vector<std::string_view> kThreadedSuites;\nconst std::vector<std::string_view> kThreadedSuites = {\n@prnctrl_threaded_cpp@};\n}  // namespace prnctrl::test\n"
     @ONLY)

# A test's CTest name is SUITE.TEST, INSTANCE/SUITE.TEST/N for a value-parameterized suite and
# SUITE.TEST<N> for a typed one; this matches those of the listed suites.
list(JOIN PRNCTRL_THREADED_SUITES "|" prnctrl_threaded_alternatives)
set(PRNCTRL_THREADED_TEST_REGEX "^([^/.]+/)?(${prnctrl_threaded_alternatives})(/[^.]*)?[.]")

# Where the linker can wrap the thread starts (GNU and LLVM linkers on Linux), every std::thread
# and pthread_create that a program's own code makes (the tests and the components they link)
# is counted for the thread check; elsewhere it counts nothing.
set(PRNCTRL_THREAD_START_WRAPS
    -Wl,--wrap=pthread_create
    -Wl,--wrap=_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE)
function(prnctrl_count_thread_starts target scope)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_definitions(${target} PRIVATE PRNCTRL_COUNT_THREAD_STARTS=1)
    target_link_options(${target} ${scope} ${PRNCTRL_THREAD_START_WRAPS})
  endif()
endfunction()

# The programs' main, with the thread check and the list above.
add_library(prnctrl_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
                                     ${CMAKE_CURRENT_BINARY_DIR}/threaded_suites.cpp)
target_link_libraries(prnctrl_test_main PUBLIC prnctrl_flags ${PRNCTRL_GTEST})
prnctrl_count_thread_starts(prnctrl_test_main INTERFACE)

# The thread check's own cases: a program with a list of its own, whose tests start threads in
# each way the check counts (tests/integration/thread_check_test.cpp runs it).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(thread_check_probe ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/support/thread_check_probe.cpp)
  target_link_libraries(thread_check_probe PRIVATE prnctrl_flags ${PRNCTRL_GTEST} Threads::Threads)
  prnctrl_count_thread_starts(thread_check_probe PRIVATE)
endif()

# The Windows builds' test programs run under the Wine of their bitness (as the toolchain file
# says), in the prefix of the test command's suite of the same bitness, beside the build folder,
# unless WINEPREFIX names another; the prefix is made on first use.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  get_filename_component(prnctrl_build_parent ${CMAKE_BINARY_DIR} DIRECTORY)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/lib/wine-test 32
                                      ${prnctrl_build_parent}/wineprefix32)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/lib/wine-test 64
                                      ${prnctrl_build_parent}/wineprefix)
  endif()
endif()
if(CMAKE_CROSSCOMPILING)
  # Listing the tests may have to make the Wine prefix first.
  set(PRNCTRL_DISCOVERY_TIMEOUT 300)
else()
  set(PRNCTRL_DISCOVERY_TIMEOUT 60)
endif()

# A test program: the given sources with the shared main and the test support, its tests
# registered with CTest under the label.
function(prnctrl_test_program name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE prnctrl_test_main prnctrl_test_support ${PRNCTRL_GTEST})
  prnctrl_register_tests(${name} ${label})
endfunction()

# Registers a GoogleTest program's tests with CTest under the label, with any further test
# properties given (one value each); run from the source root, as the test command runs them.
function(prnctrl_register_tests name label)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${PRNCTRL_DISCOVERY_TIMEOUT}
    NO_PRETTY_TYPES NO_PRETTY_VALUES
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${label} TIMEOUT 600 ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY PRNCTRL_TEST_PROGRAMS "${name}=${label}")
endfunction()

# Adds the threads label to the listed suites' tests of every program registered in this folder,
# once CTest has found them: a test with two labels cannot pass through gtest_discover_tests.
function(prnctrl_label_threaded_tests)
  get_property(programs DIRECTORY PROPERTY PRNCTRL_TEST_PROGRAMS)
  set(script "# Made by cmake/test_programs.cmake: the threads label for the suites of tests/threaded_suites.txt.\n")
  if(PRNCTRL_THREADED_SUITES)
    foreach(entry IN LISTS programs)
      string(REPLACE "=" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 label)
      string(APPEND script
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  if(test MATCHES [==[${PRNCTRL_THREADED_TEST_REGEX}]==])\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${label};threads\")\n"
        "  endif()\n"
        "endforeach()\n")
    endforeach()
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/threaded_labels.cmake "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_CURRENT_BINARY_DIR}/threaded_labels.cmake)
endfunction()
