// Replaces the global operator new and delete of the test binaries with malloc and free, so that
// a test can make the allocations of its own thread fail.
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int failing = 0;

void* Allocate(std::size_t size) noexcept {
    if (failing != 0) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace prnctrl::test {

FailAllocations::FailAllocations() {
    ++failing;
}
FailAllocations::~FailAllocations() {
    --failing;
}

}  // namespace prnctrl::test

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
