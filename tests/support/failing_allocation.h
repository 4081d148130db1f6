#pragma once

namespace prnctrl::test {

// While one lives, every plain operator new of its thread fails: the throwing forms throw
// std::bad_alloc and the nothrow forms return null. Other threads allocate as usual.
class FailAllocations {
public:
    // False where the runtime keeps operator new to itself (ThreadSanitizer): nothing fails
    // there, and a test that needs failures skips.
    static bool Available();
    FailAllocations();
    ~FailAllocations();
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace prnctrl::test
