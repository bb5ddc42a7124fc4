// The Run value in wine's registry: written with the quoted path, read back, removed.

#include "platform/windows/run_entry.hpp"

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pv::windows {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value(const std::wstring& name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_ANY, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t), L'\0');
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, &type,
                         data.data(), &size),
            ERROR_SUCCESS);
  data.resize(wcslen(data.c_str()));
  return data;
}

fw::StartupEntrySpec entry(std::vector<std::string> arguments = {}) {
  fw::StartupEntrySpec desc;
  desc.app_identifier = "example.pinvale.test";
  desc.product_name = "Pinvale Run Test " + std::to_string(GetCurrentProcessId());
  desc.executable = L"C:\\Program Files\\Pinvale Widget\\PinvaleWidget.exe";
  desc.arguments = std::move(arguments);
  return desc;
}

TEST(RunEntry, WrittenAsTheQuotedPathReadBackAndRemoved) {
  const auto desc = entry();
  const std::wstring name(desc.product_name.begin(), desc.product_name.end());
  auto store = make_run_entry(desc);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(store->is_enabled(), false);

  ASSERT_TRUE(store->enable());
  EXPECT_EQ(run_value(name), L"\"C:\\Program Files\\Pinvale Widget\\PinvaleWidget.exe\"");
  EXPECT_EQ(store->is_enabled(), true);
  ASSERT_TRUE(store->enable());  // again: still the one value
  EXPECT_EQ(store->is_enabled(), true);

  ASSERT_TRUE(store->disable());
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_EQ(store->is_enabled(), false);
  EXPECT_TRUE(store->disable());  // nothing to remove is no failure
}

TEST(RunEntry, ArgumentsWhenGivenAreEachQuoted) {
  const auto desc = entry({"--minimized", "a \"b\" c\\"});
  EXPECT_EQ(run_entry_command(desc),
            LR"("C:\Program Files\Pinvale Widget\PinvaleWidget.exe" "--minimized" "a \"b\" c\\")");
}

TEST(RunEntry, NoEntryWithoutAProductName) {
  auto desc = entry();
  desc.product_name.clear();
  EXPECT_EQ(make_run_entry(desc), nullptr);
}

}  // namespace
}  // namespace pv::windows
