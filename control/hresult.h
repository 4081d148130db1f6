#pragma once

#include <cstdint>

namespace prnctrl {

// The status every member returns beside its result, with the values of the COM HRESULTs, so
// that the COM layer passes it on unchanged.
using HResult = int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kEUnexpected = static_cast<HResult>(0x8000FFFFu);

}  // namespace prnctrl
