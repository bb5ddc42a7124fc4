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

  ASSERT_TRUE(store->enable(fw::UsersSwitch::keep));
  EXPECT_EQ(run_value(name), L"\"C:\\Program Files\\Pinvale Widget\\PinvaleWidget.exe\"");
  EXPECT_EQ(store->is_enabled(), true);
  ASSERT_TRUE(store->enable(fw::UsersSwitch::keep));  // again: still the one value
  EXPECT_EQ(store->is_enabled(), true);

  ASSERT_TRUE(store->disable());
  EXPECT_EQ(run_value(name), std::nullopt);
  EXPECT_EQ(store->is_enabled(), false);
  EXPECT_TRUE(store->disable());  // nothing to remove is no failure
}

constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

void set_approval(const std::wstring& name, const std::vector<BYTE>& record) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), REG_BINARY,
                            record.data(), static_cast<DWORD>(record.size())),
            ERROR_SUCCESS);
}

std::optional<std::vector<BYTE>> approval(const std::wstring& name) {
  std::vector<BYTE> record(64);
  DWORD size = static_cast<DWORD>(record.size());
  if (RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                   record.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  record.resize(size);
  return record;
}

// What Task Manager and Settings leave when the user switches the entry on or off there.
struct ApprovalCase {
  const char* what;
  std::optional<std::vector<BYTE>> record;
  bool run_value;
  bool enabled;
};

TEST(RunEntry, TheUsersOwnStartupSwitchIsHonoured) {
  const std::vector<BYTE> off_at = {0x03, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
  const std::vector<BYTE> off_at_7 = {0x07, 0,    0,    0,    0x10, 0x2a,
                                      0x5e, 0x11, 0x90, 0x4b, 0xd9, 0x01};
  const ApprovalCase cases[] = {
      {"no record", std::nullopt, true, true},
      {"switched on", std::vector<BYTE>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"switched on, other form", std::vector<BYTE>{0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true,
       true},
      {"switched off", off_at, true, false},
      {"switched off, other form", off_at_7, true, false},
      {"switched on without a Run value", std::vector<BYTE>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false, false},
      {"switched off without a Run value", off_at, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto desc = entry();
    const std::wstring name(desc.product_name.begin(), desc.product_name.end());
    auto store = make_run_entry(desc);
    ASSERT_NE(store, nullptr);
    if (c.run_value) {
      ASSERT_TRUE(store->enable(fw::UsersSwitch::keep));
    }
    if (c.record) set_approval(name, *c.record);
    EXPECT_EQ(store->is_enabled(), c.enabled);

    // The program's own wish, as at every start: the Run value is written, and the user's
    // switch still decides.
    ASSERT_TRUE(store->enable(fw::UsersSwitch::keep));
    EXPECT_TRUE(run_value(name).has_value());
    EXPECT_EQ(store->is_enabled(), !c.record || ((*c.record)[0] & 1) == 0);
    EXPECT_EQ(approval(name), c.record) << "the program leaves the user's switch alone";

    // The user turns it on through the program: the start comes back, whatever the switch said.
    ASSERT_TRUE(store->enable(fw::UsersSwitch::turn_on));
    EXPECT_EQ(store->is_enabled(), true);
    if (c.record && ((*c.record)[0] & 1) != 0) {
      EXPECT_EQ(approval(name), std::nullopt) << "the record that switched it off stays";
    } else {
      EXPECT_EQ(approval(name), c.record) << "a record that lets it run is left alone";
    }
    // Turning it off removes the Run value, as before.
    ASSERT_TRUE(store->disable());
    EXPECT_EQ(run_value(name), std::nullopt);
    EXPECT_EQ(store->is_enabled(), false);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
  }
}

// A record in a form that Task Manager does not write tells nothing: the entry does not read as
// on, the program's wish leaves the record, and the user's own "on" removes it unread.
TEST(RunEntry, AnApprovalRecordThatCannotBeReadIsRemovedByTheUsersOwnOn) {
  const DWORD off_dword = 3;
  std::vector<BYTE> long_off(100, 0);
  long_off[0] = 0x03;
  const wchar_t off_text[] = L"03";
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {"a number",
       REG_DWORD,
       {reinterpret_cast<const BYTE*>(&off_dword),
        reinterpret_cast<const BYTE*>(&off_dword) + sizeof off_dword}},
      {"a text",
       REG_SZ,
       {reinterpret_cast<const BYTE*>(off_text),
        reinterpret_cast<const BYTE*>(off_text) + sizeof off_text}},
      {"empty", REG_BINARY, {}},
      {"longer than any record Explorer writes", REG_BINARY, long_off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto desc = entry();
    const std::wstring name(desc.product_name.begin(), desc.product_name.end());
    auto store = make_run_entry(desc);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), c.type, c.data.data(),
                              static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    ASSERT_TRUE(store->enable(fw::UsersSwitch::keep));
    EXPECT_NE(store->is_enabled(), fw::Result<bool>(true));
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_ANY, nullptr,
                           nullptr, nullptr),
              ERROR_SUCCESS)
        << "the program's wish leaves the record";

    ASSERT_TRUE(store->enable(fw::UsersSwitch::turn_on));
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_ANY, nullptr,
                           nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(store->is_enabled(), fw::Result<bool>(true));
    ASSERT_TRUE(store->disable());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
  }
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
