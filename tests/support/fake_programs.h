#pragma once
// The small programs the Windows tests start (tests/fake_programs), built into bin/fake beside
// the test program.
#include <filesystem>
#include <string_view>

namespace kavelo::test {

// The path of the fake program `file_name` ("fake-setup.exe", "node.exe", ...).
std::filesystem::path fake_program(std::string_view file_name);

}  // namespace kavelo::test
