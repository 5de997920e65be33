#include "update/windows_installer.h"

#include <gtest/gtest.h>

#include "update/update_fixtures.h"

namespace kavelo::update {
namespace {

TEST(WindowsInstaller, ComposesTheSetupProgramCommand) {
  auto none = installer_command(WindowsInstallerKind::kSetupProgram, "C:\\T\\kavelo-setup.exe",
                                "C:\\Windows\\System32", {});
  EXPECT_EQ(none.program, "C:\\T\\kavelo-setup.exe");
  EXPECT_EQ(none.parameters, "/S /R /UPDATE /ARGS");

  auto some = installer_command(WindowsInstallerKind::kSetupProgram, "C:\\T\\kavelo-setup.exe",
                                "C:\\Windows\\System32", {"--minimized", "a b"});
  EXPECT_EQ(some.parameters, "/S /R /UPDATE /ARGS --minimized \"a b\"");
}

TEST(WindowsInstaller, ComposesTheInstallerDatabaseCommand) {
  auto command =
      installer_command(WindowsInstallerKind::kInstallerDatabase, "C:\\Temp dir\\kavelo.msi",
                        "C:\\Windows\\System32", {"--minimized", "a b"});
  EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(command.parameters,
            "/i \"C:\\Temp dir\\kavelo.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--minimized \"\"a b\"\"\"");

  auto bare = installer_command(WindowsInstallerKind::kInstallerDatabase, "C:\\T\\k.msi",
                                "C:\\Windows\\System32\\", {});
  EXPECT_EQ(bare.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(bare.parameters,
            "/i C:\\T\\k.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST(WindowsInstaller, FindsTheInstallerInAPackage) {
  const std::string exe = "MZ\x90 setup program";
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 database";
  struct Case {
    std::string package;
    WindowsInstallerKind kind;
    const char* name;
    std::string contents;
  } cases[] = {
      {exe, WindowsInstallerKind::kSetupProgram, "kavelo-setup.exe", exe},
      {msi, WindowsInstallerKind::kInstallerDatabase, "kavelo-setup.msi", msi},
      {test::make_zip({{"readme.txt", "r"}, {"bin/Kavelo_0.2.0_x64-setup.EXE", exe}}),
       WindowsInstallerKind::kSetupProgram, "Kavelo_0.2.0_x64-setup.EXE", exe},
      {test::make_zip({{"kavelo.msi", msi}, {"setup.exe", exe}}),
       WindowsInstallerKind::kInstallerDatabase, "kavelo.msi", msi},
  };
  for (const auto& c : cases) {
    auto installer = windows_installer_from_package(c.package);
    ASSERT_TRUE(installer) << installer.error();
    EXPECT_EQ(installer->kind, c.kind);
    EXPECT_EQ(installer->file_name, c.name);
    EXPECT_EQ(installer->contents, c.contents);
  }
}

TEST(WindowsInstaller, RefusesOtherPackages) {
  struct Case {
    std::string package;
    const char* error;
  } cases[] = {
      {"plain text", "unrecognised package kind"},
      {"\x7F"
       "ELF",
       "unrecognised package kind"},
      {test::make_zip({{"kavelo",
                        "\x7F"
                        "ELF"},
                       {"notes.exe.txt", "x"}}),
       "the archive holds no setup program or installer database"},
      {std::string("PK\x03\x04 truncated", 14), "archive: "},
  };
  for (const auto& c : cases) {
    auto installer = windows_installer_from_package(c.package);
    ASSERT_FALSE(installer);
    EXPECT_TRUE(installer.error().starts_with(c.error)) << installer.error();
  }
}

}  // namespace
}  // namespace kavelo::update
