/*
 * Routes a delivered stop code to a live claim or to the installed handler. Claim, waiter and
 * delivery share the state below under one mutex; the claim keeps the first code until it is
 * destroyed.
 */
#include "platform/stop_signals.h"

#include <condition_variable>
#include <mutex>

namespace prnctrl {

namespace {

std::mutex lock;
std::condition_variable taken;
StopHandler handler = nullptr;
// A claim lives, and the code of the signal it took; 0 until one came.
bool claimed = false;
int claimedCode = 0;

}  // namespace

namespace detail {

void DeliverStopSignal(int code, bool ending) {
    StopHandler h = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        // An ending signal passes by the claim, since the process may be gone before a waiter
        // acts.
        if (!ending && claimed && claimedCode == 0) {
            claimedCode = code;
            taken.notify_all();
            return;
        }
        // Copied here and called unlocked, so the handler can itself make a claim without
        // deadlock.
        h = handler;
    }
    if (h != nullptr) h(code, ending);
}

void SetStopHandler(StopHandler h) {
    std::lock_guard<std::mutex> hold(lock);
    handler = h;
}

}  // namespace detail

StopSignalClaim::StopSignalClaim() {
    std::lock_guard<std::mutex> hold(lock);
    claimed = true;
    claimedCode = 0;
}

StopSignalClaim::~StopSignalClaim() {
    std::lock_guard<std::mutex> hold(lock);
    claimed = false;
    claimedCode = 0;
}

int StopSignalClaim::Wait() {
    std::unique_lock<std::mutex> hold(lock);
    taken.wait(hold, [] { return claimedCode != 0; });
    return claimedCode;
}

}  // namespace prnctrl
