/*
 * Creates the native window behind each shell window, turns its messages into calls on the web
 * view and the shell, and carries posts between page and shell. build() makes the window and then
 * its view, and window_procedure finds the object again through the window's user data. The public
 * operations go through on_window() or read(), which hand a lambda to the helpers of
 * window_calls.h. Events wait in outbox_ and leave in batches, and each batch the page reports as
 * handled lets further ones go. forget_window() cuts the ties between object, view and window
 * handle, whichever side ends first.
 */
#include <windows.h>

#include <cmath>

#include "core/os_error.h"
#include "core/windows_text.h"
#include "shell/win32_shell_win.h"
#include "shell/window_calls.h"
#include "shell/window_geometry.h"

namespace kavelo::shell {

namespace {

constexpr wchar_t kWindowClass[] = L"KaveloWindow";
// Creation and every frame calculation must use the same styles, or the computed outer sizes would
// not fit the real frame.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

void register_window_class(WNDPROC procedure) {
  // The static initializer runs once per process, so later windows reuse the class. A failed
  // registration is not reported here: CreateWindowExW then fails in build(), which returns the
  // error.
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The page's own ground (#0b1120), so that nothing flashes white before it is drawn.
    window_class.hbrBackground = CreateSolidBrush(RGB(0x0b, 0x11, 0x20));
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

// Only copies settings. The native window waits for build(), because the message handlers call
// shared_from_this(), which needs a shared_ptr to own the object already.
Win32WebWindow::Win32WebWindow(Win32Shell& shell, const WindowSpec& spec)
    : shell_(shell),
      label_(spec.label),
      bridged_(spec.page_bridge),
      min_inner_size_(spec.min_inner_size) {}

Win32WebWindow::~Win32WebWindow() {
  // Normally the window is destroyed on the UI thread before its last handle goes.
  if (hwnd_ && shell_.on_ui_thread()) destroy();
}

Status Win32WebWindow::build(const WindowSpec& spec, const ViewMaker& make_view) {
  if (bridged_ && !shell_.page_bridge()) return fail("no page bridge is configured");
  register_window_class(window_procedure);
  // Passing `this` lets window_procedure set hwnd_ and dpi_ during WM_NCCREATE, before this call
  // returns; the code below relies on hwnd_ being set that way.
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, wide_from_utf8(spec.title).c_str(), kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) {
    // Creation can fail after WM_NCCREATE has stored the handle, so it is reset to keep alive()
    // from reporting a dead window.
    hwnd_ = nullptr;
    return fail(describe_last_os_error());
  }
  if (HICON icon = shell_.icon()) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  // The size in the units of the monitor the system placed the window on, then the placement.
  const double window_scale = scale();
  const PhysicalSize inner = to_physical(spec.inner_size, window_scale);
  const SIZE outer =
      outer_size_for(SIZE{static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)});
  // The zero coordinates are ignored because of SWP_NOMOVE; only the size changes, and the
  // system's chosen position stays until a placement below replaces it.
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (std::holds_alternative<Centered>(spec.placement)) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    // Half the leftover space goes on each side: in a work area from 0 to 1920, an outer width of
    // 1200 puts the left edge at 0 + (1920 - 1200) / 2 = 360. Using the work area keeps the
    // taskbar out of the sum.
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - outer.cx) / 2,
                 work.top + (work.bottom - work.top - outer.cy) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (auto* at = std::get_if<LogicalPosition>(&spec.placement)) {
    SetWindowPos(hwnd_, nullptr, static_cast<int>(to_physical(at->x, window_scale)),
                 static_cast<int>(to_physical(at->y, window_scale)), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  if (make_view) {
    // The view comes after sizing and placement. The WM_SIZE messages sent until now found no
    // view_, so the client area has to be handed over explicitly.
    view_ = make_view(*this, spec);
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (view_) view_->resize(client);
  }
  if (spec.visible) ShowWindow(hwnd_, SW_SHOW);
  return {};
}

double Win32WebWindow::scale() const {
  return scale_for_dpi(hwnd_ ? GetDpiForWindow(hwnd_) : kDefaultDpi);
}

SIZE Win32WebWindow::outer_size_for(SIZE inner) const {
  RECT frame{0, 0, inner.cx, inner.cy};
  // The call grows the rectangle outwards, so left and top usually become negative; the outer size
  // is therefore the difference of the edges, not right and bottom alone.
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, GetDpiForWindow(hwnd_));
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

std::string Win32WebWindow::current_url() const {
  KAVELO_UI_THREAD_ONLY(shell_);
  return view_ ? view_->current_url() : std::string();
}

LRESULT CALLBACK Win32WebWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<Win32WebWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    // From here on, messages reach handle(). The pointer in the user data does not own the object,
    // so forget_window() must clear it before the object goes.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->hwnd_ = hwnd;
    window->dpi_ = GetDpiForWindow(hwnd);
  }
  // Nothing of ours before WM_NCCREATE (WM_GETMINMAXINFO comes first) or once it is forgotten.
  auto* window = reinterpret_cast<Win32WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle(message, wparam, lparam);
}

LRESULT Win32WebWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      // The limit Windows wants is for the outer frame, so the logical minimum is converted at the
      // current scale and widened by the frame. Without a minimum the system's defaults apply.
      if (min_inner_size_ && hwnd_) {
        const PhysicalSize least = to_physical(*min_inner_size_, scale());
        const SIZE outer =
            outer_size_for(SIZE{static_cast<LONG>(least.width), static_cast<LONG>(least.height)});
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = POINT{outer.cx, outer.cy};
        return 0;
      }
      break;
    case WM_SIZE:
      // A minimized window has an empty client area; skipping it lets the view keep its last real
      // size.
      if (view_ && wparam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(hwnd_, &client);
        view_->resize(client);
      }
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion scales the outer frame; the inner size is what must keep its
      // logical size, and the frame's own parts do not scale in step with it.
      RECT client{};
      GetClientRect(hwnd_, &client);
      const UINT new_dpi = HIWORD(wparam);
      // Needs the old dpi_, so it runs before the update below. A client area of 800x600 at 96 DPI
      // becomes 1200x900 at 144, the same logical size.
      const PhysicalSize inner = rescaled(PhysicalSize{client.right, client.bottom},
                                          scale_for_dpi(dpi_), scale_for_dpi(new_dpi));
      dpi_ = new_dpi;
      RECT frame{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)};
      AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, new_dpi);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Takes the suggested corner but our own size. The resulting WM_SIZE passes the new client
      // area to the view.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, frame.right - frame.left,
                   frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    case WM_CLOSE: {
      // destroy() makes the shell drop its reference, so this one keeps the object alive until the
      // handler returns. Returning 0 without destroying leaves the window open, as the default
      // handling would destroy it.
      auto keep = shared_from_this();
      if (shell_.close_requested(*this) == CloseResponse::kClose) destroy();
      return 0;
    }
    // Reached when the window is destroyed by something other than destroy(), which clears the
    // user data first and so never gets here.
    case WM_DESTROY: {
      auto keep = shared_from_this();
      forget_window();
      shell_.window_gone(label_);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

// The view is closed while the window still exists. Clearing the user data sends later messages
// straight to DefWindowProcW. A second call does no harm, as each step allows for state already
// cleared.
void Win32WebWindow::forget_window() {
  if (view_) {
    view_->close();
    view_.reset();
  }
  if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  outbox_.clear();
  batch_sent_at_.clear();
}

void Win32WebWindow::destroy() {
  KAVELO_UI_THREAD_ONLY(shell_);
  if (!hwnd_) return;
  HWND hwnd = hwnd_;
  // window_gone() may release the last other reference, and label_ is still in use then.
  auto keep = shared_from_this();
  // Must come before DestroyWindow, whose messages would otherwise run handle() and its WM_DESTROY
  // branch in the middle of this teardown. The local hwnd is needed because hwnd_ is null
  // afterwards.
  forget_window();
  DestroyWindow(hwnd);
  shell_.window_gone(label_);
}

Status Win32WebWindow::on_window(std::function<void(Win32WebWindow&)> operation) {
  return operate_window(shell_, *this, std::move(operation));
}

template <class T>
Result<T> Win32WebWindow::read(std::function<Result<T>(Win32WebWindow&)> reader) {
  return read_window<T>(shell_, *this, std::move(reader));
}

Status Win32WebWindow::show() {
  return on_window([](Win32WebWindow& w) { ShowWindow(w.hwnd_, SW_SHOW); });
}

Status Win32WebWindow::hide() {
  return on_window([](Win32WebWindow& w) { ShowWindow(w.hwnd_, SW_HIDE); });
}

Status Win32WebWindow::restore() {
  return on_window([](Win32WebWindow& w) {
    // SW_RESTORE would also shrink a maximized window to its normal size, so it is used on
    // minimized ones only.
    if (IsIconic(w.hwnd_)) ShowWindow(w.hwnd_, SW_RESTORE);
  });
}

Status Win32WebWindow::focus() {
  return on_window([](Win32WebWindow& w) {
    SetForegroundWindow(w.hwnd_);
    if (w.view_) {
      w.view_->focus();
    } else {
      SetFocus(w.hwnd_);
    }
  });
}

Status Win32WebWindow::set_inner_size(LogicalSize size) {
  return on_window([size](Win32WebWindow& w) {
    const PhysicalSize inner = to_physical(size, w.scale());
    const SIZE outer =
        w.outer_size_for(SIZE{static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)});
    SetWindowPos(w.hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

Status Win32WebWindow::set_outer_position(LogicalPosition position) {
  return on_window([position](Win32WebWindow& w) {
    const double window_scale = w.scale();
    SetWindowPos(w.hwnd_, nullptr, static_cast<int>(to_physical(position.x, window_scale)),
                 static_cast<int>(to_physical(position.y, window_scale)), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

Result<double> Win32WebWindow::scale_factor() {
  return read<double>([](Win32WebWindow& w) -> Result<double> { return w.scale(); });
}

namespace {

// A minimized window's client area is empty; its size and place are those it has when restored.
RECT restored_frame(HWND hwnd) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(hwnd, &placement);
  RECT frame = placement.rcNormalPosition;  // in work-area coordinates
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST), &monitor);
  // Work-area coordinates start at the work area's corner, not the monitor's. With a 40-pixel
  // taskbar at the top, a stored top of 100 is really 140 on the screen.
  OffsetRect(&frame, monitor.rcWork.left - monitor.rcMonitor.left,
             monitor.rcWork.top - monitor.rcMonitor.top);
  return frame;
}

}  // namespace

Result<PhysicalSize> Win32WebWindow::inner_size() {
  return read<PhysicalSize>([](Win32WebWindow& w) -> Result<PhysicalSize> {
    if (IsIconic(w.hwnd_)) {
      const RECT frame = restored_frame(w.hwnd_);
      // Growing an empty rectangle yields the frame's thickness alone. If it becomes {-8, -31, 8,
      // 8}, the frame takes 16 by 39 pixels, and a restored frame of 816x639 has an inner size of
      // 800x600.
      RECT insets{0, 0, 0, 0};
      AdjustWindowRectExForDpi(&insets, kStyle, FALSE, kExStyle, GetDpiForWindow(w.hwnd_));
      return PhysicalSize{(frame.right - frame.left) - (insets.right - insets.left),
                          (frame.bottom - frame.top) - (insets.bottom - insets.top)};
    }
    RECT client{};
    if (!GetClientRect(w.hwnd_, &client)) return fail(describe_last_os_error());
    return PhysicalSize{client.right - client.left, client.bottom - client.top};
  });
}

Result<PhysicalPosition> Win32WebWindow::outer_position() {
  return read<PhysicalPosition>([](Win32WebWindow& w) -> Result<PhysicalPosition> {
    if (IsIconic(w.hwnd_)) {
      const RECT frame = restored_frame(w.hwnd_);
      return PhysicalPosition{frame.left, frame.top};
    }
    RECT frame{};
    if (!GetWindowRect(w.hwnd_, &frame)) return fail(describe_last_os_error());
    return PhysicalPosition{frame.left, frame.top};
  });
}

void Win32WebWindow::deliver_events(const std::vector<std::string>& events) {
  KAVELO_UI_THREAD_ONLY(shell_);
  // Without a view there is no page to receive them, so the events are dropped rather than queued.
  if (!view_) return;
  for (const auto& event : events) outbox_.add(event);
  send_next_batch();
}

void Win32WebWindow::send_next_batch() {
  if (!alive() || !view_) return;
  while (auto batch = outbox_.next_batch()) {
    // One time is stored per batch, in sending order, so that page_post() can match each report
    // with the oldest entry.
    batch_sent_at_.push_back(GetTickCount64());
    view_->post_string(*batch);
  }
}

void Win32WebWindow::page_replaced() {
  KAVELO_UI_THREAD_ONLY(shell_);
  // Replies still pending carry the old number and are dropped when they arrive. The send times go
  // too, since the old page will not report its batches, and the shell learns that there is room
  // again.
  ++document_;
  outbox_.page_replaced();
  batch_sent_at_.clear();
  shell_.page_caught_up();
}

void Win32WebWindow::page_post(const PagePost& post) {
  KAVELO_UI_THREAD_ONLY(shell_);
  if (auto* call = std::get_if<BridgeCall>(&post)) {
    // The reply holds only a weak reference, so an unanswered call does not keep the window alive.
    // It also remembers the document: a call made in document 3 gets no answer once document_ is
    // 4.
    PageReply reply = [weak = weak_from_this(), document = document_,
                       number = call->call](std::string text) {
      auto self = weak.lock();
      if (!self) return;
      auto send = [weak, document, number, text = std::move(text)] {
        auto window = weak.lock();
        // Dropped when the window is gone or shows another document meanwhile.
        if (!window || !window->alive() || !window->view_ || window->document_ != document) {
          return;
        }
        window->view_->post_json(reply_post(number, text));
      };
      // The checks on view_ and document_ sit inside `send`, so they run on the UI thread at the
      // moment of posting, even when the answer comes from another thread.
      if (self->shell_.on_ui_thread()) return send();
      self->shell_.post(std::move(send));
    };
    shell_.page_message(PageMessage{label_, current_url(), call->text}, std::move(reply));
  } else if (auto* handled = std::get_if<BatchHandled>(&post)) {
    // With no stored time the round trip counts as about zero.
    ULONGLONG sent_at = GetTickCount64();
    if (!batch_sent_at_.empty()) {
      sent_at = batch_sent_at_.front();
      batch_sent_at_.pop_front();
    }
    // The page tells how long it spent on the batch; the round trip is the fallback.
    const double took_ms =
        handled->page_ms >= 0 ? handled->page_ms : static_cast<double>(GetTickCount64() - sent_at);
    // Milliseconds become whole microseconds, so 2.5 ms is passed as 2500. The outbox hears of the
    // finished batch before it is asked for the next, and the shell is told of the room last.
    outbox_.delivered(std::chrono::microseconds(static_cast<std::int64_t>(took_ms * 1000)));
    send_next_batch();
    shell_.page_caught_up();
  } else if (auto* link = std::get_if<OpenLinkRequest>(&post)) {
    // open_link refuses what is not an openable link.
    (void)shell_.open_link(link->href);
  }
}

}  // namespace kavelo::shell
