/*
 * Pins the exact message windows_name_problem gives for names Windows cannot use, and that it
 * gives none for lookalikes.
 */
#include "modules/install/windows_file_names.h"

#include <gtest/gtest.h>

namespace kavelo::modules {
namespace {

TEST(WindowsFileNames, DeviceNamesAreRefusedWithAnyExtensionAndLetterCase) {
  // The bytes C2 B9 are a superscript one, which Windows takes as a port digit; "NUL .txt" still
  // names NUL despite the space before its extension.
  for (const char* name : {"CON", "con", "aux.js", "Nul.tar.gz", "PRN", "com1", "COM9.txt",
                           "lpt3.log", "NUL .txt", "conin$", "CONOUT$.x", "COM\xC2\xB9"}) {
    auto problem = windows_name_problem(name);
    ASSERT_TRUE(problem) << name;
    EXPECT_EQ(*problem, "\"" + std::string(name) +
                            "\" is a device name that Windows reserves; it cannot name a file "
                            "or folder");
  }
}

TEST(WindowsFileNames, NamesThatOnlyResembleDevicesAreFine) {
  // C2 B4 is an acute accent, not a superscript digit; com10 has a digit too many, and ".con" has
  // nothing before its dot.
  for (const char* name : {"console.js", "auxiliary", "com0", "com10", "lpt", "nul_", "xcon",
                           ".con", "index.js", "한국어.txt", "COM\xC2\xB4"}) {
    EXPECT_FALSE(windows_name_problem(name)) << name;
  }
}

TEST(WindowsFileNames, AColonWouldWriteAStreamOfAnotherFile) {
  EXPECT_EQ(windows_name_problem("index.js:hidden").value_or(""),
            "\"index.js:hidden\" holds a colon, which a Windows file or folder name cannot hold");
}

}  // namespace
}  // namespace kavelo::modules
