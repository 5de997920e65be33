#pragma once
// The user's temporary folder on Windows. GetTempPath2W, where the system has it (Windows 11 and
// recent Windows 10), gives SYSTEM processes a folder of their own; older systems only have
// GetTempPathW. The newer function is looked up at run time, and the choice takes it as a
// parameter so that both sides of it can be tested on any system. Windows platform files only.
#include <windows.h>

#include <filesystem>

namespace kavelo {

using TempPathFunction = DWORD(WINAPI*)(DWORD length, LPWSTR buffer);

// GetTempPath2W of the running system, or null where it has none.
TempPathFunction system_temp_path2();

// The folder `temp_path2` reports when it is given, else the one GetTempPathW reports; empty when
// the system names none.
std::filesystem::path windows_temporary_folder(TempPathFunction temp_path2);

}  // namespace kavelo
