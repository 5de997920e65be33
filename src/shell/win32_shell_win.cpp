#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "shell/win32_shell_win.h"
#include "shell/window_calls.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/os_error.h"
#include "core/system_paths.h"
#include "core/windows_text.h"
#include "core/write_all.h"

namespace kavelo::shell {

namespace {

// Wakes the loop to run the work queued by post().
constexpr UINT kDrainMessage = WM_APP + 2;

HINSTANCE this_module() {
  return GetModuleHandleW(nullptr);
}

}  // namespace

HICON icon_from_rgba(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // rows top to bottom, as the image holds them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i + 0] = image.pixels[i + 2];  // blue
    out[i + 1] = image.pixels[i + 1];  // green
    out[i + 2] = image.pixels[i + 0];  // red
    out[i + 3] = image.pixels[i + 3];  // alpha, not premultiplied: icons take it straight
  }
  // The alpha channel decides; the mask only has to exist.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

void tell_user_of_failure(std::string_view text) {
  // As written, UTF-8 with no line ends converted, as kavelo-cli.exe writes.
  std::fflush(stderr);
  (void)write_all_to_handle(GetStdHandle(STD_ERROR_HANDLE), std::string(text) + "\n");
  // Modal to nothing and in front: no window of the launcher is left to own it.
  MessageBoxW(nullptr, wide_from_utf8(text).c_str(), L"카벨로",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

Win32Shell::Win32Shell(ShellConfig config, WindowsShellOptions options)
    : Shell(std::move(config)),
      options_(std::move(options)),
      events_([this](std::function<void()> work) { post(std::move(work)); },
              [this](std::vector<std::string> events) { flush_events(std::move(events)); },
              [this] { return event_room(); }) {
  // Each monitor's own scale; a manifest says the same for kavelo.exe, this covers programs
  // without one (the tests).
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The web view and the file dialogs are COM objects of a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (auto executable = running_executable()) executable_ = executable->wstring();

  const std::wstring window_class = wide_from_utf8(Shell::config().application_id) + L".shell";
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof(messages);
  messages.lpfnWndProc = message_procedure;
  messages.hInstance = this_module();
  messages.lpszClassName = window_class.c_str();
  RegisterClassExW(&messages);  // already registered by an earlier shell of this process: fine
  message_window_ = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, this_module(), nullptr);
  SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  icon_ = icon_from_rgba(Shell::config().window_icon);
}

Win32Shell::~Win32Shell() {
  // Out of the map first: a window leaves the map itself as it goes.
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) window->destroy();
  windows.clear();
  tray_.reset();
  if (message_window_) DestroyWindow(message_window_);
  if (icon_) DestroyIcon(icon_);
}

LRESULT CALLBACK Win32Shell::message_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell && message == kDrainMessage) {
    shell->posted_.drain();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Win32Shell::run_impl(std::function<Status()> setup) {
  post([this, setup = std::move(setup)] {
    if (auto status = setup(); !status) stop_loop(1, false);
  });
  MSG message;
  while (!quit_requested_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The quit message that ended the loop may still wait in the thread's queue; a message box
  // shown from here on would take it and close at once.
  PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);

  posted_.stop();  // callers waiting for dropped work get their answer: the shell has stopped
  // Nothing drains the events any more: a sender held back by a full page goes on.
  events_.close();

  // Windows go without close requests, so no host handler runs after the loop.
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) window->destroy();
  windows.clear();
  tray_.reset();
  if (message_window_) DestroyWindow(std::exchange(message_window_, nullptr));

  if (!failure_.empty()) tell_user_of_failure(failure_);
  if (restart_ && !executable_.empty()) {
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::fflush(nullptr);
    if (CreateProcessW(executable_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    } else {
      std::fprintf(stderr, "restart: %s\n", describe_last_os_error().c_str());
    }
  }
  return exit_code_;
}

void Win32Shell::stop_loop(int code, bool restart) {
  KAVELO_UI_THREAD_ONLY(*this);
  if (quit_requested_) return;
  exit_code_ = code;
  restart_ = restart;
  quit_requested_ = true;
  // Also ends a modal loop (a dialog, the tray menu) the UI thread may be in.
  PostQuitMessage(code);
}

void Win32Shell::runtime_failed(const std::string& text) {
  KAVELO_UI_THREAD_ONLY(*this);
  if (quit_requested_) return;
  failure_ = text;
  stop_loop(101, false);
}

void Win32Shell::exit_impl(int code) {
  on_ui_or_posted(*this, [this, code] { stop_loop(code, false); });
}

void Win32Shell::restart_impl() {
  on_ui_or_posted(*this, [this] { stop_loop(0, true); });
}

void Win32Shell::post_impl(std::function<void()> work) {
  if (posted_.add(std::move(work))) PostMessageW(message_window_, kDrainMessage, 0, 0);
}

Result<WindowHandle> Win32Shell::create_window_impl(const WindowSpec& spec) {
  auto window = std::make_shared<Win32WebWindow>(*this, spec);
  if (auto built = window->build(spec, options_.make_view); !built) return fail(built.error());
  windows_.emplace(spec.label, window);
  return WindowHandle(window);
}

WindowHandle Win32Shell::find_window_impl(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::string Win32Shell::bridge_transport_impl() const {
  return message_channel_bridge_transport();
}

void Win32Shell::window_gone(const std::string& label) {
  KAVELO_UI_THREAD_ONLY(*this);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto keep = it->second;  // the window is still inside its own window procedure
  windows_.erase(it);
}

void Win32Shell::flush_events(std::vector<std::string> events) {
  deliver_to_pages(*this, windows_, events);
}

std::size_t Win32Shell::event_room() const {
  return room_for_events(windows_);
}

Status Win32Shell::open_link_impl(const std::string& url) {
  const std::wstring target = wide_from_utf8(url);
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof(open);
  // Failures come back as errors instead of the system's own message boxes.
  open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  open.lpVerb = L"open";
  open.lpFile = target.c_str();
  open.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&open)) return fail("shell.open: " + describe_last_os_error());
  return {};
}

Status Win32Shell::create_tray_impl(TraySpec spec) {
  auto tray = make_tray(std::move(spec), icon_);
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

HWND Win32Shell::tray_window() const {
  KAVELO_UI_THREAD_ONLY(*this);
  return tray_ ? shell::tray_window(*tray_) : nullptr;
}

bool Win32Shell::tray_icon_added() const {
  KAVELO_UI_THREAD_ONLY(*this);
  return tray_ && shell::tray_icon_added(*tray_);
}

HWND Win32Shell::dialog_owner() {
  auto it = windows_.find(config().dialog_owner_label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  HWND owner = it->second->hwnd();
  return IsWindowVisible(owner) ? owner : nullptr;
}

void Win32Shell::message_dialog_impl(const MessageDialog& dialog, std::function<void()> done) {
  post([this, dialog, done = std::move(done)] {
    show_message_dialog(dialog_owner(), dialog);
    if (done) done();
  });
}

void Win32Shell::open_dialog_impl(const FileDialog& dialog,
                                  std::function<void(std::vector<std::string>)> done) {
  post([this, dialog, done = std::move(done)] {
    auto paths = show_file_dialog(dialog_owner(), dialog, false);
    if (done) done(std::move(paths));
  });
}

void Win32Shell::save_dialog_impl(const FileDialog& dialog,
                                  std::function<void(std::optional<std::string>)> done) {
  post([this, dialog, done = std::move(done)] {
    auto paths = show_file_dialog(dialog_owner(), dialog, true);
    if (done) done(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
  });
}

}  // namespace kavelo::shell
