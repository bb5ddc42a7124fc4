#pragma once
// UTF-8 and the UTF-16 of the Windows API, for the framework's Windows halves and the Windows
// backend above them. Ill-formed input converts to nothing rather than to replacement
// characters, so a bad text is refused instead of silently changed.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace pv::fw {

inline std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

namespace detail {
inline std::optional<std::string> utf8_of(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), narrow.data(),
                      length, nullptr, nullptr);
  return narrow;
}
}  // namespace detail

inline std::optional<std::string> to_utf8(std::wstring_view text) {
  return detail::utf8_of(text, WC_ERR_INVALID_CHARS);
}

// For texts the system hands us that must not be lost whole for one bad unit (a lone surrogate
// in a command line): that unit becomes U+FFFD.
inline std::string to_utf8_lossy(std::wstring_view text) {
  return detail::utf8_of(text, 0).value_or(std::string());
}

}  // namespace pv::fw
