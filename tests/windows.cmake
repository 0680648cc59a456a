# The tests of the Windows build, cross-built and run under Wine by
# scripts/test-windows: one process per test binary. They are the Linux
# test tables; the files left out below test what only Linux has.

find_package(GTest CONFIG REQUIRED)
# Wine shows the host's root folder as drive Z:.
set(PARVEX_WINE_SOURCE_DIR "Z:${CMAKE_CURRENT_SOURCE_DIR}")

file(GLOB_RECURSE PARVEX_UNIT_TESTS CONFIGURE_DEPENDS unit/*.cpp)
set(PARVEX_LINUX_ONLY_UNIT_TESTS "")
foreach(file ${PARVEX_LINUX_ONLY_UNIT_TESTS})
  list(FILTER PARVEX_UNIT_TESTS EXCLUDE REGEX "/${file}$")
endforeach()
add_executable(parvex_unit_tests ${PARVEX_UNIT_TESTS})
target_link_libraries(parvex_unit_tests PRIVATE parvex_core parvex_shell GTest::gtest_main
  PkgConfig::HTTPLIB)
target_include_directories(parvex_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(parvex_unit_tests PRIVATE
  PARVEX_TEST_DATA_DIR="${PARVEX_WINE_SOURCE_DIR}/data")

# The browser of the window tests and the "new version" of the update
# tests; signed with the test key here, where minisign runs.
add_executable(stand_in_browser WIN32 integration/support/stand_in_browser_windows.cpp)
target_compile_definitions(stand_in_browser PRIVATE UNICODE _UNICODE)
target_link_options(stand_in_browser PRIVATE -municode)
add_custom_command(TARGET stand_in_browser POST_BUILD
  COMMAND minisign -S -s ${CMAKE_CURRENT_SOURCE_DIR}/data/update/test.key
          -m $<TARGET_FILE:stand_in_browser> -x $<TARGET_FILE:stand_in_browser>.minisig
          -t version:9.9.9
  VERBATIM)

set(PARVEX_WINDOWS_INTEGRATION_TESTS
  ipc_protocol_test.cpp rename_test.cpp image_test.cpp file_ops_test.cpp watchers_test.cpp
  autostart_test.cpp serve_test.cpp update_flow_test.cpp desktop_windows_test.cpp
  crash_recovery_test.cpp apply_test.cpp photo_test.cpp)
list(TRANSFORM PARVEX_WINDOWS_INTEGRATION_TESTS PREPEND integration/)
add_executable(parvex_integration_tests ${PARVEX_WINDOWS_INTEGRATION_TESTS}
  integration/support/parvex_process_windows.cpp)
target_link_libraries(parvex_integration_tests PRIVATE parvex_core parvex_shell GTest::gtest_main
  PkgConfig::HTTPLIB PkgConfig::SODIUM)
target_include_directories(parvex_integration_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(parvex_integration_tests PRIVATE
  PARVEX_EXE="Z:$<TARGET_FILE:parvex>"
  PARVEX_CLI_EXE="Z:$<TARGET_FILE:parvex-cli>"
  STAND_IN_BROWSER_EXE="Z:$<TARGET_FILE:stand_in_browser>"
  PARVEX_ARTIFACTS_DIR="Z:${CMAKE_BINARY_DIR}/test-artifacts"
  PARVEX_TEST_DATA_DIR="${PARVEX_WINE_SOURCE_DIR}/data")
add_dependencies(parvex_integration_tests parvex parvex-cli stand_in_browser)
