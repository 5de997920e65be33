/*
 * Checks both halves of a Windows update: composing the command that starts an installer, and
 * finding an installer in a package and copying it out. The command tests compare plain strings
 * and run nothing. The package tests put bytes into a file with test::package_file, let
 * WindowsInstaller::find judge it, then drain the result through copy_to into a sink. An installer
 * that find accepts can still fail in the copy, so the two steps are asserted separately.
 */
#include "update/windows_installer.h"

#include <gtest/gtest.h>

#include "support/zip_fixtures.h"
#include "update/update_fixtures.h"

namespace kavelo::update {
namespace {

TEST(WindowsInstaller, ComposesTheSetupProgramCommand) {
  // With no arguments to hand on, the parameters must end at /ARGS, without a trailing space.
  auto none = installer_command(WindowsInstallerKind::kSetupProgram, "C:\\T\\kavelo-setup.exe",
                                "C:\\Windows\\System32", {});
  EXPECT_EQ(none.program, "C:\\T\\kavelo-setup.exe");
  EXPECT_EQ(none.parameters, "/S /R /UPDATE /ARGS");

  // Arguments follow /ARGS separated by spaces and are quoted only where they need it: --minimized
  // stays bare, while a b holds a space and gets quotes.
  auto some = installer_command(WindowsInstallerKind::kSetupProgram, "C:\\T\\kavelo-setup.exe",
                                "C:\\Windows\\System32", {"--minimized", "a b"});
  EXPECT_EQ(some.parameters, "/S /R /UPDATE /ARGS --minimized \"a b\"");
}

TEST(WindowsInstaller, ComposesTheInstallerDatabaseCommand) {
  // A database cannot run by itself, so the program is msiexec.exe in the given system folder and
  // the package becomes a quoted parameter. The arguments are joined as for a setup program, then
  // sit inside a quoted property value, where each inner quote is doubled. That is why the text
  // ends in three quotes: two stand for the one after b, the last closes the value.
  auto command =
      installer_command(WindowsInstallerKind::kInstallerDatabase, "C:\\Temp dir\\kavelo.msi",
                        "C:\\Windows\\System32", {"--minimized", "a b"});
  EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(command.parameters,
            "/i \"C:\\Temp dir\\kavelo.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--minimized \"\"a b\"\"\"");

  // A trailing backslash on the system folder must not give two before msiexec.exe, a path without
  // spaces stays unquoted, and an empty argument list still writes the property with an empty
  // value.
  auto bare = installer_command(WindowsInstallerKind::kInstallerDatabase, "C:\\T\\k.msi",
                                "C:\\Windows\\System32\\", {});
  EXPECT_EQ(bare.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(bare.parameters,
            "/i C:\\T\\k.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// What the installer's copy receives.
Result<std::string> copied(WindowsInstaller& installer) {
  std::string contents;
  // The sink may be called many times, so it appends. An empty Status tells the copy to go on.
  auto copy = installer.copy_to([&](std::string_view piece) -> Status {
    contents.append(piece);
    return {};
  });
  // Whatever was gathered before a failure is dropped; the caller sees only the error.
  if (!copy) return fail(copy.error());
  return contents;
}

TEST(WindowsInstaller, FindsTheInstallerInAPackageAndCopiesItOut) {
  const std::string exe = "MZ\x90 setup program";
  // The space after the last escape matters: a hex escape takes in every hex digit that follows,
  // so the d of "database" would otherwise become part of it.
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 database";
  // Larger than one piece of either reader, so the copy takes several.
  const std::string large_exe = exe + std::string(3 * 1024 * 1024 + 17, 'x');
  // The name is what file_name must return: a fixed one per kind for a bare installer, the last
  // part of the entry's name for one in an archive. The .EXE case shows that the extension's case
  // does not matter, and that entries of other types ahead of it are passed over.
  struct Case {
    std::string package;
    WindowsInstallerKind kind;
    const char* name;
    std::string contents;
  } cases[] = {
      {exe, WindowsInstallerKind::kSetupProgram, "kavelo-setup.exe", exe},
      {msi, WindowsInstallerKind::kInstallerDatabase, "kavelo-setup.msi", msi},
      {large_exe, WindowsInstallerKind::kSetupProgram, "kavelo-setup.exe", large_exe},
      {test::make_zip({{"readme.txt", "r"}, {"bin/Kavelo_0.2.0_x64-setup.EXE", large_exe}}),
       WindowsInstallerKind::kSetupProgram, "Kavelo_0.2.0_x64-setup.EXE", large_exe},
      {test::make_zip({{"kavelo.msi", msi}, {"setup.exe", exe}}),
       WindowsInstallerKind::kInstallerDatabase, "kavelo.msi", msi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto package = test::package_file(c.package);
    auto installer = WindowsInstaller::find(package);
    ASSERT_TRUE(installer) << installer.error();
    EXPECT_EQ(installer->kind(), c.kind);
    EXPECT_EQ(installer->file_name(), c.name);
    auto contents = copied(*installer);
    ASSERT_TRUE(contents) << contents.error();
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not three megabytes of
    // content.
    EXPECT_TRUE(*contents == c.contents) << contents->size() << " bytes copied";
  }
}

TEST(WindowsInstaller, RefusesOtherPackages) {
  // The error is a prefix, because the archive reader's own text follows "archive: ". The ELF
  // literals are split since E would otherwise be read as a digit of the escape before it.
  struct Case {
    std::string package;
    const char* error;
  } cases[] = {
      {"plain text", "unrecognised package kind"},
      {"", "unrecognised package kind"},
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
    auto package = test::package_file(c.package);
    auto installer = WindowsInstaller::find(package);
    ASSERT_FALSE(installer);
    EXPECT_TRUE(installer.error().starts_with(c.error)) << installer.error();
  }
}

// Failures that only the copy meets: an installer entry whose content does not match its CRC-32,
// and a sink that cannot take what it is given, whose text passes unchanged.
TEST(WindowsInstaller, TheCopyReportsADamagedEntryAndTheSinksFailure) {
  const std::string exe = "MZ\x90 setup program";
  // The recorded CRC-32 does not belong to the content. Finding the entry still succeeds, as the
  // mismatch only shows once the content is read.
  auto damaged_package = test::package_file(
      test::zip_archive({{.name = "setup.exe", .content = exe, .method = 8, .crc = 0x12345678}}));
  auto installer = WindowsInstaller::find(damaged_package);
  ASSERT_TRUE(installer) << installer.error();
  auto contents = copied(*installer);
  ASSERT_FALSE(contents);
  EXPECT_TRUE(contents.error().starts_with("archive: ")) << contents.error();
  EXPECT_NE(contents.error().find("Invalid checksum"), std::string::npos) << contents.error();

  // A bare installer and one in an archive are both tried, and neither may add its own prefix to
  // the sink's error.
  for (const std::string& package : {exe, test::make_zip({{"setup.exe", exe}})}) {
    auto file = test::package_file(package);
    auto found = WindowsInstaller::find(file);
    ASSERT_TRUE(found) << found.error();
    auto copy = found->copy_to([](std::string_view) -> Status { return fail("write: disk full"); });
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "write: disk full");
  }
}

}  // namespace
}  // namespace kavelo::update
