// kavelo.exe as it is shipped: run under Wine, where no WebView2 runtime can be installed, it says
// what to install and ends; and its identity (a windowed program with its version resource,
// manifest and icons, the WebView2 loader and its licence beside it) as Windows reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "core/path_text.h"
#include "core/program_identity.h"
#include "core/windows_text.h"
#include "support/process.h"

namespace kavelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path own_folder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path();
}

const fs::path kProgram = own_folder() / L"kavelo.exe";

std::wstring text_of(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// The launcher's message box once it shows (within a few seconds), else nullptr.
HWND wait_for_message_box() {
  for (int i = 0; i < 1000; ++i) {
    if (HWND box = FindWindowW(L"#32770", L"카벨로"); box && IsWindowVisible(box)) return box;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

TEST(KaveloProgram, WithoutAWebView2RuntimeItSaysWhatToInstallWhereAndEnds) {
  std::wstring shown;
  auto answer = std::async(std::launch::async, [&] {
    HWND box = wait_for_message_box();
    if (!box) return;
    // The message is the box's longest static text.
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
          wchar_t kind[32] = {};
          GetClassNameW(child, kind, 32);
          auto& longest = *reinterpret_cast<std::wstring*>(found);
          if (std::wstring_view(kind) == L"Static" && text_of(child).size() > longest.size()) {
            longest = text_of(child);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    PostMessageW(box, WM_COMMAND, IDOK, 0);  // the user presses OK
  });
  const test::RunResult run = test::run_process({lossy_path_utf8(kProgram)});
  answer.get();

  EXPECT_EQ(run.exit_code, 101);
  // The box shows the lines as the system draws them, each ended by CR LF.
  std::string message = lossy_utf8_from_wide(shown);
  std::erase(message, '\r');
  EXPECT_NE(message.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << message;
  EXPECT_NE(message.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos);
  EXPECT_NE(message.find("카벨로를 실행하려면"), std::string::npos);
  // The same on standard error, for whoever started it from a console.
  EXPECT_EQ(run.err, message + "\n");
  EXPECT_EQ(FindWindowW(L"#32770", L"카벨로"), nullptr) << "nothing of the launcher is left";
}

// A string of the version resource's one language block.
std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &size) || size == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(KaveloProgram, CarriesItsVersionAsTextAndAsNumbers) {
  const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, block.data()));
  const std::wstring version = wide_from_utf8(build::program_version());
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"ProductName"}) {
    EXPECT_EQ(version_string(block, name), L"kavelo") << lossy_utf8_from_wide(name);
  }
  EXPECT_EQ(version_string(block, L"FileVersion"), version);
  EXPECT_EQ(version_string(block, L"ProductVersion"), version);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, version + L".0");
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

// The resource of that type and name, as bytes; empty when the program has none.
std::string_view resource(HMODULE program, const wchar_t* type, const wchar_t* name) {
  HRSRC found = FindResourceW(program, name, type);
  if (!found) return {};
  const void* data = LockResource(LoadResource(program, found));
  return {static_cast<const char*>(data), SizeofResource(program, found)};
}

TEST(KaveloProgram, IsAWindowedProgramWithItsManifestAndIcons) {
  // The subsystem in the PE header: no console opens for it.
  const std::string image = [] {
    std::string bytes(4096, '\0');
    FILE* file = _wfopen(kProgram.c_str(), L"rb");
    bytes.resize(file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0);
    if (file) std::fclose(file);
    return bytes;
  }();
  ASSERT_GE(image.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
  EXPECT_EQ(headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  HMODULE program = LoadLibraryExW(kProgram.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  const std::string manifest(resource(program, RT_MANIFEST, MAKEINTRESOURCEW(1)));
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);

  // The icon group: PNG images, one of each size, 256 written as 0.
#pragma pack(push, 2)
  struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  const std::string_view group = resource(program, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const auto* entry =
        reinterpret_cast<const GroupEntry*>(group.data() + 6 + i * sizeof(GroupEntry));
    sizes.insert(entry->width == 0 ? 256 : entry->width);
    EXPECT_EQ(entry->width, entry->height);
    const std::string_view icon = resource(program, RT_ICON, MAKEINTRESOURCEW(entry->id));
    EXPECT_TRUE(icon.starts_with("\x89PNG\r\n\x1a\n")) << "icon " << entry->id;
    EXPECT_EQ(icon.size(), entry->bytes);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
  FreeLibrary(program);
}

TEST(KaveloProgram, ShipsTheWebView2LoaderWithItsLicence) {
  for (const wchar_t* file :
       {L"WebView2Loader.dll", L"WebView2-LICENSE.txt", L"WebView2-NOTICE.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(own_folder() / file)) << lossy_utf8_from_wide(file);
  }
}

}  // namespace
}  // namespace kavelo
