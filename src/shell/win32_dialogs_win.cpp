// The native dialogs: a message box, and the system's file dialogs (IFileOpenDialog and
// IFileSaveDialog, which also choose folders). Each is modal: it returns with the answer.
#include <windows.h>

#include <shobjidl.h>

#include <filesystem>

#include "core/path_text.h"
#include "core/windows_text.h"
#include "shell/com_object_win.h"
#include "shell/win32_shell_win.h"

namespace kavelo::shell {

namespace {

// Gives no value for an item without a file system path. The shell allocates the string, so it is
// converted first and then freed.
std::optional<std::string> item_path(IShellItem* item) {
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::string text = lossy_utf8_from_wide(path);
  CoTaskMemFree(path);
  return text;
}

// Null when the shell cannot resolve the folder, for instance because it does not exist; callers
// then leave the dialog's starting folder alone.
ComPtr<IShellItem> folder_item(const std::filesystem::path& folder) {
  ComPtr<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                         reinterpret_cast<void**>(item.GetAddressOf())))) {
    return nullptr;
  }
  return item;
}

}  // namespace

// The converted strings are temporaries that last until the whole call ends, which is after the
// user has answered.
void show_message_dialog(HWND owner, const MessageDialog& dialog) {
  const UINT icon = dialog.kind == MessageKind::kError     ? MB_ICONERROR
                    : dialog.kind == MessageKind::kWarning ? MB_ICONWARNING
                                                           : MB_ICONINFORMATION;
  MessageBoxW(owner, wide_from_utf8(dialog.message).c_str(), wide_from_utf8(dialog.title).c_str(),
              MB_OK | icon);
}

// Returns the chosen paths as UTF-8, or an empty list when the user cancels or the dialog cannot
// be made. COM must already be initialised on the calling thread.
std::vector<std::string> show_file_dialog(HWND owner, const FileDialog& dialog, bool save) {
  ComPtr<IFileDialog> chooser;
  if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER,
                              save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                              reinterpret_cast<void**>(chooser.GetAddressOf())))) {
    return {};
  }
  // Reads the dialog's default options first so that the flags are added to them rather than
  // replacing them.
  FILEOPENDIALOGOPTIONS options = 0;
  chooser->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM;
  // Folder and multiple choice apply to opening; when saving, those two requests are ignored.
  if (save) {
    options |= FOS_OVERWRITEPROMPT;
  } else {
    if (dialog.directory) options |= FOS_PICKFOLDERS;
    if (dialog.multiple) options |= FOS_ALLOWMULTISELECT;
  }
  chooser->SetOptions(options);
  if (!dialog.title.empty()) chooser->SetTitle(wide_from_utf8(dialog.title).c_str());

  // The filters' names and patterns ("*.png;*.jpg") must outlive SetFileTypes.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const auto& filter : dialog.filters) {
    std::wstring pattern;
    for (const auto& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L';';
      pattern += L"*." + wide_from_utf8(extension);
    }
    names.push_back(wide_from_utf8(filter.name));
    // A filter without extensions matches all files.
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  // Built after both lists are complete, because these entries hold raw pointers into their
  // strings. Adding to a list could move its strings and leave the pointers dangling.
  std::vector<COMDLG_FILTERSPEC> types;
  for (std::size_t i = 0; i < names.size(); ++i) {
    types.push_back({names[i].c_str(), patterns[i].c_str()});
  }
  if (!types.empty()) chooser->SetFileTypes(static_cast<UINT>(types.size()), types.data());

  if (dialog.default_path) {
    const std::filesystem::path path = path_from_utf8(*dialog.default_path);
    std::error_code error;
    // The overload with an error code returns false for a missing path instead of throwing. Such a
    // path is split: C:\docs\new.txt opens in C:\docs with new.txt filled in as the name.
    if (std::filesystem::is_directory(path, error)) {
      if (auto folder = folder_item(path)) chooser->SetFolder(folder.Get());
    } else {
      if (path.has_parent_path()) {
        if (auto folder = folder_item(path.parent_path())) chooser->SetFolder(folder.Get());
      }
      if (path.has_filename()) chooser->SetFileName(path.filename().c_str());
    }
  }

  if (FAILED(chooser->Show(owner))) return {};  // cancelled
  std::vector<std::string> chosen;
  ComPtr<IFileOpenDialog> open;
  // Several results can be read only through the open dialog's own interface, which serves a
  // single choice equally well as a list of one.
  if (!save && SUCCEEDED(chooser.As(&open))) {
    ComPtr<IShellItemArray> items;
    DWORD count = 0;
    if (SUCCEEDED(open->GetResults(&items)) && SUCCEEDED(items->GetCount(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be read is skipped, so the others are still returned.
        if (FAILED(items->GetItemAt(i, &item))) continue;
        if (auto path = item_path(item.Get())) chosen.push_back(std::move(*path));
      }
    }
    return chosen;
  }
  ComPtr<IShellItem> item;
  // Reached when saving, which has a single result.
  if (SUCCEEDED(chooser->GetResult(&item))) {
    if (auto path = item_path(item.Get())) chosen.push_back(std::move(*path));
  }
  return chosen;
}

}  // namespace kavelo::shell
