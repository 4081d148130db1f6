#pragma once

#include <new>
#include <utility>

#include "control/hresult.h"

namespace prnctrl {

class Module;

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

// Whether a firmware update owns the active port right now.
bool UpdateOwnsPort(const Module& module);

// As Guarded, for a member that uses, opens or closes the active port: while a firmware update
// owns the port the member is refused. It touches nothing, returns `refused` and leaves its
// result at the failure value it set before.
template <typename Body>
HResult GuardedPort(const Module& module, Body&& body, HResult refused = kSOk) noexcept {
    if (UpdateOwnsPort(module)) return refused;
    return Guarded(std::forward<Body>(body));
}

}  // namespace prnctrl
