/*
 * Saves the calling thread's CPU set, narrows it to the current CPU, and restores the set on
 * destruction. The restore acts on whichever thread runs the destructor, so the object must be
 * destroyed on the thread that created it.
 */
#include "tests/support/one_cpu.h"

#ifdef __linux__
#include <sched.h>

#include <cstring>
#endif

namespace prnctrl::test {

#ifdef __linux__
static_assert(sizeof(cpu_set_t) <= 128, "the saved CPU set must fit");

OneCpu::OneCpu() {
    cpu_set_t saved;
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    std::memcpy(saved_, &saved, sizeof saved);
    pinned_ = true;
}

OneCpu::~OneCpu() {
    if (!pinned_) return;
    cpu_set_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    sched_setaffinity(0, sizeof saved, &saved);
}
#else
OneCpu::OneCpu() = default;
OneCpu::~OneCpu() = default;
#endif

}  // namespace prnctrl::test
