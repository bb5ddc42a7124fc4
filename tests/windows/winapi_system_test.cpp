// The Windows halves of the system services: known folders, the timer sleep, and threads with
// their stack size and name.

#include "platform/framework/app.hpp"
#include "platform/windows/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace pv::test {
namespace {

TEST(WindowsSystem, KnownFoldersAreTwoExistingFolders) {
  const auto roaming = windows::roaming_folder();
  const auto local = windows::local_folder();
  ASSERT_TRUE(roaming.has_value());
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_NE(*roaming, *local);
}

// A user name outside the ANSI code page, such as a Korean one, must not break folder names.
TEST(WindowsSystem, FolderNamesAndTheirErrorsStayUnicode) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path base =
      std::filesystem::path(temp) / (L"\uD55C\uAE00-" + std::to_wstring(GetCurrentProcessId()));
  // join_path takes a UTF-8 string with a forward slash; the next two checks require it to split
  // into two components, the first decoded to the same character as the wide literal.
  const auto made = fw::join_path(base, "\xED\x95\x9C/com.corrow.pinvale.desktop");
  EXPECT_EQ(made.filename().wstring(), L"com.corrow.pinvale.desktop");
  EXPECT_EQ(made.parent_path().filename().wstring(), L"\uD55C");
  ASSERT_TRUE(fw::create_folders(made).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(made));

  // A file where a folder must go: the error names the folder in UTF-8.
  { std::ofstream(base / L"file"); }
  // A plain file now occupies the spot where a parent folder must go, so creation has to fail, and
  // its message must carry the UTF-8 bytes of the folder name.
  const auto failed = fw::create_folders(base / L"file" / L"\uD55C");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("\xED\x95\x9C"), std::string::npos) << failed.error().message;
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

TEST(WindowsSystem, PreciseSleepNeverEndsEarly) {
  using namespace std::chrono;
  // One wait well under a millisecond and one of tens of milliseconds.
  for (const nanoseconds wanted : {nanoseconds(microseconds(500)), nanoseconds(milliseconds(30))}) {
    const auto start = steady_clock::now();
    windows::precise_sleep(wanted);
    // Only the lower bound is checked; oversleeping does not fail the test.
    EXPECT_GE(steady_clock::now() - start, wanted) << wanted.count() << " ns";
  }
}

TEST(WindowsSystem, ThreadsGetTheirStackSizeAndName) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // GetThreadDescription is looked up at run time; when it is absent, describe stays null and the
  // name check is skipped below.
  const auto describe = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::wstring name;
  ULONG_PTR low = 0, high = 0;
  auto thread = fw::spawn_thread(
      [&] {
        GetCurrentThreadStackLimits(&low, &high);
        PWSTR text = nullptr;
        if (describe != nullptr && SUCCEEDED(describe(GetCurrentThread(), &text))) {
          name = text;
          LocalFree(text);
        }
      },
      fw::ThreadOptions{std::size_t{8} << 20, "pv-cursor-\xEB\xA3\xA8\xED\x94\x84"});
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(fw::join_thread(*thread).has_value());
  // high - low is the thread's stack range, which must be at least the requested size.
  EXPECT_GE(high - low, std::size_t{8} << 20);
  if (describe == nullptr) GTEST_SKIP() << "this system has no thread names";
  EXPECT_EQ(name, L"pv-cursor-\uB8E8\uD504");
}

}  // namespace
}  // namespace pv::test
