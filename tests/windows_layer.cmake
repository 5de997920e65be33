# Tests of the Windows layer: one GoogleTest program, kavelo_windows_tests.exe, run under Wine by
# scripts/test, beside kavelo-cli.exe; the small programs the tests start live in bin/fake.

# GoogleTest, built with the cross compiler from the sources Debian's googletest package ships.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
set(fake_dir ${PROJECT_BINARY_DIR}/bin/fake)

# Programs the tests start: a stand-in for the node interpreter, a setup program that records how
# it was started, and a probe that runs the installer hand-over and so ends like the launcher.
add_executable(fake-node ${tests_dir}/fake_programs/fake_node_win.cpp)
set_target_properties(fake-node PROPERTIES OUTPUT_NAME node RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
add_executable(fake-setup ${tests_dir}/fake_programs/fake_setup_win.cpp)
set_target_properties(fake-setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
add_executable(handover-probe ${tests_dir}/fake_programs/handover_probe_win.cpp)
set_target_properties(handover-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
target_link_libraries(handover-probe PRIVATE kavelo_update)
foreach(program fake-node fake-setup handover-probe)
  target_link_options(${program} PRIVATE -municode)
  target_link_libraries(${program} PRIVATE kavelo_core)
endforeach()

file(GLOB_RECURSE windows_tests CONFIGURE_DEPENDS ${tests_dir}/*_win_test.cpp)
add_executable(kavelo_windows_tests
  ${windows_tests}
  # Portable rules that the Windows layer is built on, checked with the cross compiler too.
  ${tests_dir}/core/file_lock_test.cpp
  ${tests_dir}/core/utf16_test.cpp
  ${tests_dir}/core/windows_arguments_test.cpp
  ${tests_dir}/credentials/token_rules_test.cpp
  # The crypto seam and the signature check, the same tests as on Linux.
  ${tests_dir}/crypto/crypto_test.cpp
  ${tests_dir}/net/http_client_test.cpp
  ${tests_dir}/update/signing_tool_signatures_test.cpp
  ${tests_dir}/support/cli.cpp
  ${tests_dir}/support/fake_programs_win.cpp
  ${tests_dir}/support/host_service_win.cpp
  ${tests_dir}/support/process_win.cpp
  ${tests_dir}/support/temp_dir.cpp
  ${tests_dir}/support/temp_dir_win.cpp)
target_include_directories(kavelo_windows_tests PRIVATE ${tests_dir})
target_compile_definitions(kavelo_windows_tests PRIVATE KAVELO_CLI_PATH="kavelo-cli.exe")
target_link_libraries(kavelo_windows_tests PRIVATE kavelo_host kavelo_net kavelo_crypto GTest::gtest GTest::gmock
                                                   GTest::gtest_main)
add_dependencies(kavelo_windows_tests kavelo-cli fake-node fake-setup handover-probe)

# The ZIP room and the module-folder writer (cmake/windows_archive_libraries.cmake) and the URL
# parser (cmake/windows_icu.cmake) on Windows; the ZIP fixtures compress with the cross-built
# libraries.
target_sources(kavelo_windows_tests PRIVATE
  ${tests_dir}/support/zip_fixtures.cpp
  ${tests_dir}/modules/windows_file_names_test.cpp)
target_link_libraries(kavelo_windows_tests PRIVATE kavelo_modules kavelo_zip kavelo_url
                      kavelo_windows_zlib kavelo_windows_lzma kavelo_windows_zstd)
target_sources(kavelo_windows_tests PRIVATE ${tests_dir}/url/url_conformance_test.cpp)
# Wine reaches the host's files through its drive Z:.
target_compile_definitions(kavelo_windows_tests PRIVATE KAVELO_TEST_DATA="Z:${tests_dir}/data")
