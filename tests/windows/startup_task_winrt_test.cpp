// The start-up task's Windows Runtime class on wine: the runtime is there, the class is not, so
// the statics are null and the host's packaged path answers "off".

// Ours before <windows.h>: the Windows API layer's constants share names with its macros.
// clang-format off
#include "platform/winapi/real_winapi.hpp"
#include "platform/winapi/startup_task_winrt.hpp"
#include "host.hpp"
#include <windows.h>
#include <winstring.h>
// clang-format on

#include <gtest/gtest.h>

namespace pv::winrt {
namespace {

TEST(StartupTaskWinRt, ClassThatCannotBeActivatedGivesNoStatics) {
  EXPECT_EQ(winrt_startup_task_statics(), nullptr);
  EXPECT_EQ(winrt_startup_task_statics(), nullptr);  // and again, with the runtime loaded

  // For the right reason: the runtime answers, the class is simply not registered here.
  HMODULE combase = GetModuleHandleW(L"combase.dll");
  ASSERT_NE(combase, nullptr);
  using Activate = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using Create = HRESULT(WINAPI*)(const wchar_t*, UINT32, HSTRING*);
  auto activate = reinterpret_cast<Activate>(
      reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")));
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")));
  ASSERT_NE(activate, nullptr);
  ASSERT_NE(create, nullptr);
  const wchar_t name[] = L"Windows.ApplicationModel.StartupTask";
  HSTRING text = nullptr;
  ASSERT_EQ(create(name, static_cast<UINT32>(wcslen(name)), &text), S_OK);
  void* factory = nullptr;
  EXPECT_EQ(activate(text, IID_IUnknown, &factory), static_cast<HRESULT>(0x80040154));
}

// The real Windows API layer hands out the same statics, and the host's start-up task routines
// then answer with their failure, whatever they are asked.
TEST(StartupTaskWinRt, HostRoutinesOnTheRealApiFail) {
  // Left installed: the real layer is what any test of this program may rely on.
  static const auto real = win::make_real_api();
  EXPECT_EQ(real->StartupTaskStatics(), nullptr);
  win::install_api(real.get());
  EXPECT_FALSE(startup_task_state().ok);
  EXPECT_FALSE(startup_task_set(true).ok);
  EXPECT_FALSE(startup_task_set(false).ok);
}

}  // namespace
}  // namespace pv::winrt
