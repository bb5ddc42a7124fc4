// Tray icons talk to the shell through a hidden top-level window: the shell's callback messages
// and its "TaskbarCreated" broadcast reach top-level windows only, never message-only ones.

#include "platform/windows/tray.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "platform/windows/utf16.hpp"

namespace pv::windows {
namespace {

constexpr wchar_t kWindowClass[] = L"PinvaleTrayHost";
constexpr UINT kLastCommand = 0xFFFF;  // menu commands travel in 16 bits of WM_COMMAND
constexpr UINT_PTR kRetryTimer = 1;

// '&' marks a mnemonic in menu texts; the framework's texts are literal.
std::wstring menu_text(const std::string& text) {
  std::wstring wide = to_utf16(text).value_or(std::wstring());
  std::wstring out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c == L'&') out.push_back(L'&');
    out.push_back(c);
  }
  return out;
}

// The tooltip field holds 127 units; never cut a surrogate pair in half.
void copy_tooltip(const std::wstring& tooltip, wchar_t (&field)[128]) {
  std::size_t length = std::min<std::size_t>(tooltip.size(), 127);
  if (length > 0 && length < tooltip.size() && tooltip[length - 1] >= 0xD800 &&
      tooltip[length - 1] <= 0xDBFF) {
    --length;
  }
  std::wmemcpy(field, tooltip.data(), length);
  field[length] = L'\0';
}

// An icon from top-down RGBA pixels; the alpha channel is the mask.
HICON icon_from_image(const fw::Image& image) {
  if (image.width == 0 || image.height == 0 || image.width > 256 || image.height > 256 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down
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
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

}  // namespace

TrayHost::~TrayHost() {
  // The window leaves the host first: a new taskbar announced while a removal waits must find
  // no icon to add again, which would stay behind as a ghost.
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  for (const auto& icon : icons_) {
    notify(NIM_DELETE, icon);  // also when unconfirmed: a late add would leave a ghost
    if (icon.owns_icon) DestroyIcon(icon.icon);
  }
  // Destroying the window also ends its retry timer.
  if (window_ != nullptr) DestroyWindow(window_);
}

void TrayHost::attach(fw::PlatformEvents& events) {
  events_ = &events;
}

fw::Status TrayHost::ensure_window() {
  if (window_ != nullptr) return {};
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &TrayHost::window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fw::fail("the tray's window class cannot be registered");
  }
  // Never shown: it only receives the shell's messages and owns the popup menu.
  window_ =
      CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return fw::fail("the tray's window cannot be created");
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Run elevated, the process hears nothing from a taskbar of lower integrity unless the filter
  // lets the message through. Best effort: without it only the re-add for a restarted taskbar is
  // lost, and a process of low integrity may not change its filter at all.
  if (taskbar_created_ != 0) {
    (void)filter_call_(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  return {};
}

TrayHost::Answer TrayHost::notify(DWORD action, const Icon& icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon.number;
  if (action != NIM_DELETE) {
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon.icon;
    copy_tooltip(icon.tooltip, data.szTip);
  }
  const ULONGLONG start = tick_call_();
  const bool done = shell_call_(action, &data) != FALSE;
  return {done, tick_call_() - start >= kWaitedMs};
}

// Brings the shell up to date with one icon without doubling it. The shell handles calls in the
// order they were made, also those that gave up waiting, so a modify that succeeds shows that an
// earlier add was handled after all. A modify that waited leaves the add to the next round.
// True when a call waited. The icon is looked up after each call: the shell pumps the messages
// sent to us while it waits, and one of them may have removed it.
bool TrayHost::offer(UINT number) {
  for (const DWORD action : {DWORD{NIM_MODIFY}, DWORD{NIM_ADD}}) {
    Icon* icon = find_number(number);
    if (icon == nullptr) return false;
    const Answer answer = notify(action, *icon);
    icon = find_number(number);
    if (answer.done && icon != nullptr) icon->shown = true;
    if (answer.done || answer.waited) return answer.waited;
  }
  return false;
}

// One round: every icon the shell does not have, in order, until a call waits for a busy shell.
// Each such wait holds the main thread (cursor loop, page commands) for seconds, so a round
// waits at most once, and the icons after it wait for the next round.
void TrayHost::offer_waiting() {
  // A new taskbar announced while a call of this round waits: the icons it marked are this
  // round's or the timer's, never a second round's inside the first.
  if (offering_) return;
  offering_ = true;
  std::vector<UINT> waiting;
  for (const auto& icon : icons_) {
    if (!icon.shown) waiting.push_back(icon.number);
  }
  for (UINT number : waiting) {
    if (offer(number)) break;
  }
  offering_ = false;
}

bool TrayHost::retry_while_waiting() {
  const bool waiting =
      std::any_of(icons_.begin(), icons_.end(), [](const Icon& icon) { return !icon.shown; });
  if (waiting && !retrying_) {
    retrying_ = timer_call_(window_, kRetryTimer, retry_period_ms_, nullptr) != 0;
  } else if (!waiting && retrying_) {
    KillTimer(window_, kRetryTimer);
    retrying_ = false;
  }
  return retrying_ || !waiting;
}

TrayHost::Icon* TrayHost::find(std::string_view tray_id) {
  auto it = std::find_if(icons_.begin(), icons_.end(),
                         [&](const Icon& icon) { return icon.id == tray_id; });
  return it == icons_.end() ? nullptr : &*it;
}

TrayHost::Icon* TrayHost::find_number(UINT number) {
  auto it = std::find_if(icons_.begin(), icons_.end(),
                         [&](const Icon& icon) { return icon.number == number; });
  return it == icons_.end() ? nullptr : &*it;
}

std::optional<UINT> TrayHost::icon_number(std::string_view tray_id) const {
  for (const auto& icon : icons_) {
    if (icon.id == tray_id) return icon.number;
  }
  return std::nullopt;
}

std::optional<UINT> TrayHost::command_id(std::string_view item_id) const {
  if (auto it = commands_.find(item_id); it != commands_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> TrayHost::item_for_command(UINT command) const {
  if (command == 0 || command > command_items_.size()) return std::nullopt;
  return command_items_[command - 1];
}

fw::Status TrayHost::create_menu_node(const fw::MenuNode& node) {
  if (!to_utf16(node.text)) return fw::fail("the menu item's text is not UTF-8");
  if (node.kind != fw::MenuNode::Kind::Item && node.kind != fw::MenuNode::Kind::Check) return {};
  if (commands_.contains(node.id)) return {};
  if (command_items_.size() >= kLastCommand) return fw::fail("too many menu items");
  command_items_.push_back(node.id);
  commands_.emplace(node.id, static_cast<UINT>(command_items_.size()));
  return {};
}

fw::Status TrayHost::update_menu_node(const fw::MenuNode& node) {
  if (!to_utf16(node.text)) return fw::fail("the menu item's text is not UTF-8");
  return {};
}

fw::Result<HMENU> TrayHost::build_menu(const fw::MenuNode& root) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return fw::fail("a popup menu cannot be created");
  UINT position = 0;
  for (const auto& child : root.children) {
    if (!child) continue;
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    std::wstring text = menu_text(child->text);
    if (child->kind == fw::MenuNode::Kind::Separator) {
      item.fMask = MIIM_FTYPE;
      item.fType = MFT_SEPARATOR;
    } else {
      item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
      item.fType = MFT_STRING;
      item.dwTypeData = text.data();
      item.fState = (child->enabled ? MFS_ENABLED : MFS_DISABLED) |
                    (child->kind == fw::MenuNode::Kind::Check && child->checked ? MFS_CHECKED
                                                                                : MFS_UNCHECKED);
      if (child->kind == fw::MenuNode::Kind::Submenu || child->kind == fw::MenuNode::Kind::Menu) {
        auto submenu = build_menu(*child);
        if (!submenu) {
          DestroyMenu(menu);
          return submenu;
        }
        item.fMask |= MIIM_SUBMENU;
        item.hSubMenu = *submenu;
      } else {
        if (!commands_.contains(child->id)) {
          if (auto made = create_menu_node(*child); !made) {
            DestroyMenu(menu);
            return std::unexpected(made.error());
          }
        }
        item.fMask |= MIIM_ID;
        item.wID = commands_.find(child->id)->second;
      }
    }
    if (!InsertMenuItemW(menu, position++, TRUE, &item)) {
      if (item.hSubMenu != nullptr) DestroyMenu(item.hSubMenu);
      DestroyMenu(menu);
      return fw::fail("a menu item cannot be added");
    }
  }
  return menu;
}

fw::Status TrayHost::create_tray(const fw::NativeTraySpec& desc) {
  if (find(desc.id) != nullptr) return fw::fail("a tray icon with this id exists");
  auto tooltip = to_utf16(desc.tooltip);
  if (!tooltip) return fw::fail("the tooltip is not UTF-8");
  if (auto made = ensure_window(); !made) return made;

  Icon icon;
  icon.id = desc.id;
  icon.number = icons_.empty() ? 1 : icons_.back().number + 1;
  icon.tooltip = std::move(*tooltip);
  icon.menu = desc.menu;
  icon.icon = icon_from_image(desc.icon);
  icon.owns_icon = icon.icon != nullptr;
  // Without a usable image, the system's application icon.
  if (icon.icon == nullptr) icon.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  if (icon.icon == nullptr) return fw::fail("the tray icon has no image");
  // A failed add is a shell not ready yet, whatever it said: asked again below.
  icon.shown = notify(NIM_ADD, icon).done;
  icons_.push_back(std::move(icon));
  if (!retry_while_waiting()) {
    // Nothing would ask the shell again before the next new taskbar, which at sign-in has come
    // and gone: better a failure that says so than a program without its icon. The removal
    // follows the add that gave up waiting, so a late add leaves nothing behind.
    (void)remove_tray(desc.id);
    return fw::fail("the shell is not ready for the tray icon, and no retry can be scheduled");
  }
  return {};
}

fw::Status TrayHost::remove_tray(const std::string& tray_id) {
  auto it = std::find_if(icons_.begin(), icons_.end(),
                         [&](const Icon& icon) { return icon.id == tray_id; });
  if (it == icons_.end()) return fw::fail("no such tray icon");
  const Icon icon = std::move(*it);
  icons_.erase(it);
  retry_while_waiting();
  // Also when unconfirmed: a late add would leave a ghost. A shell without the icon refuses.
  notify(NIM_DELETE, icon);
  if (icon.owns_icon) DestroyIcon(icon.icon);
  return {};
}

fw::Status TrayHost::set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) {
  Icon* icon = find(tray_id);
  if (icon == nullptr) return fw::fail("no such tray icon");
  auto wide = to_utf16(tooltip);
  if (!wide) return fw::fail("the tooltip is not UTF-8");
  icon->tooltip = std::move(*wide);
  // An icon still waiting for the shell takes the tooltip along when it is offered again.
  if (icon->shown && !notify(NIM_MODIFY, *icon).done) {
    return fw::fail("the tray tooltip cannot be set");
  }
  return {};
}

fw::Status TrayHost::show_tray_menu(const std::string& tray_id) {
  Icon* icon = find(tray_id);
  if (icon == nullptr) return fw::fail("no such tray icon");
  if (!icon->menu) return {};
  auto menu = build_menu(*icon->menu);
  if (!menu) return std::unexpected(menu.error());
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu closes on a click elsewhere only while our window is in the foreground; the
  // posted null message lets a second open of the menu work after it was dismissed.
  SetForegroundWindow(window_);
  UINT flags = TPM_RIGHTBUTTON |
               (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const BOOL shown = TrackPopupMenuEx(*menu, flags, cursor.x, cursor.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(*menu);
  if (!shown) return fw::fail("the tray menu cannot be shown");
  return {};
}

LRESULT TrayHost::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconMessage) {
    const auto number = static_cast<UINT>(wparam);
    auto it = std::find_if(icons_.begin(), icons_.end(),
                           [&](const Icon& icon) { return icon.number == number; });
    if (it == icons_.end() || events_ == nullptr) return 0;
    fw::TrayIconEvent event;
    event.id = it->id;
    switch (LOWORD(lparam)) {
      case WM_LBUTTONDOWN:
        event.button_state = fw::MouseButtonState::Down;
        break;
      case WM_LBUTTONUP:
        break;
      case WM_RBUTTONDOWN:
        event.button = fw::MouseButton::Right;
        event.button_state = fw::MouseButtonState::Down;
        break;
      case WM_RBUTTONUP:
        event.button = fw::MouseButton::Right;
        break;
      case WM_MBUTTONDOWN:
        event.button = fw::MouseButton::Middle;
        event.button_state = fw::MouseButtonState::Down;
        break;
      case WM_MBUTTONUP:
        event.button = fw::MouseButton::Middle;
        break;
      case WM_LBUTTONDBLCLK:
        event.kind = fw::TrayIconEvent::Kind::DoubleClick;
        break;
      case WM_RBUTTONDBLCLK:
        event.kind = fw::TrayIconEvent::Kind::DoubleClick;
        event.button = fw::MouseButton::Right;
        break;
      case WM_MOUSEMOVE:
        event.kind = fw::TrayIconEvent::Kind::Move;
        break;
      default:
        return 0;
    }
    POINT cursor{};
    if (GetCursorPos(&cursor)) event.position = {cursor.x, cursor.y};
    events_->tray_event(event);
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    if (auto item = item_for_command(LOWORD(wparam)); item && events_ != nullptr) {
      events_->menu_event(*item);
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == kRetryTimer) {
    offer_waiting();
    retry_while_waiting();
    return 0;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // A new taskbar: a restarted one has forgotten every icon; a first one may not have seen
    // those that waited for it, or may have taken them late.
    for (auto& icon : icons_) icon.shown = false;
    offer_waiting();
    if (!retry_while_waiting()) {
      // Nobody to hand the failure to here; the next new taskbar asks again.
      fw::print_error("the shell is not ready for the tray icon, and no retry can be scheduled");
    }
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK TrayHost::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<TrayHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (host == nullptr || host->window_ != hwnd)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  return host->handle(message, wparam, lparam);
}

}  // namespace pv::windows
