#pragma once

#include <new>

#include "control/hresult.h"

namespace prnctrl {

// Runs a member's body so that no exception leaves the member: running out of memory becomes
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Body>
HResult Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kEOutOfMemory;
    } catch (...) {
        return kEUnexpected;
    }
}

}  // namespace prnctrl
