#pragma once
// The Windows layers' names for the framework's UTF-16 helpers.

#include "platform/framework/utf16.hpp"

namespace pv::windows {

using fw::to_utf16;
using fw::to_utf8;
using fw::to_utf8_lossy;

}  // namespace pv::windows
