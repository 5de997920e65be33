# What the Windows layer's test program needs beside the rooms' tests (tests/CMakeLists.txt):
# GoogleTest built with the cross compiler, and the small programs the tests start, in bin/fake.

# GoogleTest, built with the cross compiler from the sources Debian's googletest package ships.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# A stand-in for the node interpreter, a setup program that records how it was started, and a
# probe that runs the installer hand-over and so ends like the launcher.
set(fake_dir ${PROJECT_BINARY_DIR}/bin/fake)
set(fake_sources ${CMAKE_CURRENT_LIST_DIR}/fake_programs)
add_executable(fake-node ${fake_sources}/fake_node_win.cpp)
set_target_properties(fake-node PROPERTIES OUTPUT_NAME node RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
add_executable(fake-setup ${fake_sources}/fake_setup_win.cpp)
set_target_properties(fake-setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
add_executable(handover-probe ${fake_sources}/handover_probe_win.cpp)
set_target_properties(handover-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fake_dir})
target_link_libraries(handover-probe PRIVATE kavelo_update)
set(kavelo_fake_programs fake-node fake-setup handover-probe)
foreach(program IN LISTS kavelo_fake_programs)
  target_link_options(${program} PRIVATE -municode)
  target_link_libraries(${program} PRIVATE kavelo_core)
endforeach()
