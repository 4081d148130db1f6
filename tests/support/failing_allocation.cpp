// Replaces the global operator new and delete of the test binaries with malloc and free, so that
// a test can make the allocations of its own thread fail.
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines operator new and delete itself, and they cannot be replaced.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRNCTRL_OWN_OPERATOR_NEW 0
#endif
#endif
#if !defined(PRNCTRL_OWN_OPERATOR_NEW) && defined(__SANITIZE_THREAD__)
#define PRNCTRL_OWN_OPERATOR_NEW 0
#endif
#ifndef PRNCTRL_OWN_OPERATOR_NEW
#define PRNCTRL_OWN_OPERATOR_NEW 1
#endif

namespace {

thread_local int failing = 0;

#if PRNCTRL_OWN_OPERATOR_NEW
void* Allocate(std::size_t size) noexcept {
    if (failing != 0) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
#endif

}  // namespace

namespace prnctrl::test {

bool FailAllocations::Available() {
    return PRNCTRL_OWN_OPERATOR_NEW != 0;
}

FailAllocations::FailAllocations() {
    ++failing;
}
FailAllocations::~FailAllocations() {
    --failing;
}

}  // namespace prnctrl::test

#if PRNCTRL_OWN_OPERATOR_NEW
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
#endif
