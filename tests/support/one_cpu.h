#pragma once

namespace prnctrl::test {

// Keeps the calling thread, and the threads it starts meanwhile, on the one CPU it runs on now,
// and gives the thread its CPUs back at the end. Where threads hand bytes over, one CPU shows the
// orders of events that many CPUs hide: a woken thread runs only when the waker gives the CPU up.
// On systems without thread affinity it does nothing (Pinned() is false).
class OneCpu {
public:
    OneCpu();
    ~OneCpu();
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

    bool Pinned() const { return pinned_; }

private:
    bool pinned_ = false;
    alignas(8) unsigned char saved_[128] = {};  // the thread's CPU set before
};

}  // namespace prnctrl::test
