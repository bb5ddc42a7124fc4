#pragma once
// The Windows API interface on Windows itself: every method calls the Windows function of its
// name. Built only for Windows.

#include <memory>

#include "platform/winapi/winapi.hpp"

namespace pv::win {

std::unique_ptr<WinApi> make_real_api();

}  // namespace pv::win
