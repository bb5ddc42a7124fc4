// The Run value belongs to the current user, so no elevation is needed and other users' sign-ins
// are untouched.

#include "platform/windows/run_entry.hpp"

#include <windows.h>

#include "platform/windows/shell.hpp"
#include "platform/windows/utf16.hpp"

namespace pv::windows {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager and Settings keep the user's own switch for each Run value: a binary value
// of the same name whose first byte is even (02, 06) while the entry may run and odd (03, 07,
// followed by when it was switched off) once the user has switched it off. Explorer runs a Run
// value that has no such record.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string error_text(const char* what, LSTATUS status) {
  return std::string(what) + " (error " + std::to_string(status) + ")";
}

class RunEntry final : public fw::StartupEntryStore {
 public:
  RunEntry(std::wstring name, std::wstring command)
      : name_(std::move(name)), command_(std::move(command)) {}

  fw::Result<bool> is_enabled() override {
    auto present = run_value_present();
    if (!present || !*present) return present;
    auto switched_off = user_switched_off();
    if (!switched_off) return std::unexpected(switched_off.error());
    return !*switched_off;
  }

  fw::Status enable(fw::UsersSwitch users_switch) override {
    if (auto written = write_run_value(); !written) return written;
    // The user's "off" in Task Manager or Settings stands until the user turns the entry on
    // again; then the record goes, and without one Explorer runs the value.
    if (users_switch == fw::UsersSwitch::keep) return {};
    // A record that cannot be read (another type, an odd size) may still keep the entry off;
    // Explorer runs the value once no record is there, so it goes without being understood.
    if (auto switched_off = user_switched_off(); switched_off && !*switched_off) return {};
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return fw::fail(error_text("the start-up approval cannot be removed", status));
    }
    return {};
  }

  fw::Status disable() override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS)
      return fw::fail(error_text("the Run key cannot be opened", status));
    status = RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return fw::fail(error_text("the Run value cannot be removed", status));
    }
    return {};
  }

 private:
  fw::Result<bool> run_value_present() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return fw::fail(error_text("the Run key cannot be read", status));
    DWORD type = 0;
    status = RegQueryValueExW(key, name_.c_str(), nullptr, &type, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS)
      return fw::fail(error_text("the Run value cannot be read", status));
    return true;
  }

  fw::Status write_run_value() {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
      return fw::fail(error_text("the Run key cannot be opened", status));
    const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key, name_.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
      return fw::fail(error_text("the Run value cannot be written", status));
    return {};
  }

  // Whether the user's own switch says off; without a record it says nothing. A record of
  // another type or size than Explorer's is no answer either way.
  fw::Result<bool> user_switched_off() {
    BYTE record[64] = {};
    DWORD size = sizeof record;
    DWORD type = 0;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(),
                                        RRF_RT_REG_BINARY, &type, record, &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS)
      return fw::fail(error_text("the start-up approval cannot be read", status));
    if (size == 0) return fw::fail("the start-up approval is empty");
    return (record[0] & 1) != 0;
  }

  std::wstring name_;
  std::wstring command_;
};

}  // namespace

std::wstring run_entry_command(const fw::StartupEntrySpec& entry) {
  std::wstring command = quote_argument(entry.executable.wstring());
  for (const auto& argument : entry.arguments) {
    command += L' ';
    command += quote_argument(to_utf16(argument).value_or(std::wstring()));
  }
  return command;
}

std::unique_ptr<fw::StartupEntryStore> make_run_entry(const fw::StartupEntrySpec& entry) {
  auto name = to_utf16(entry.product_name);
  if (!name || name->empty()) return nullptr;
  return std::make_unique<RunEntry>(std::move(*name), run_entry_command(entry));
}

}  // namespace pv::windows
