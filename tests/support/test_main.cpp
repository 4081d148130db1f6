// The test programs' main: GoogleTest, with a check that a test which starts a thread belongs to a
// suite named in tests/threaded_suites.txt. That list gives CTest's threads label, which is what
// ThreadSanitizer runs, so a threaded test cannot escape it by its name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#if PRNCTRL_COUNT_THREAD_STARTS
#include <pthread.h>

#include <thread>
#endif

namespace prnctrl::test {

extern const std::vector<std::string_view> kThreadedSuites;

namespace {

// Every thread start of the program: std::thread (and so std::jthread and std::async) and
// pthread_create called from the program's own code (Boost.Asio's pools), as the linker wraps
// them.
std::atomic<unsigned long> thread_starts{0};

// The suite that a GoogleTest suite name stands for: INSTANCE/SUITE for a value-parameterized
// one, SUITE/N for a typed one.
std::string_view SuiteOf(std::string_view name) {
    const auto slash = name.rfind('/');
    if (slash != std::string_view::npos && slash + 1 < name.size() &&
        name.find_first_not_of("0123456789", slash + 1) == std::string_view::npos) {
        name = name.substr(0, slash);
    }
    const auto start = name.rfind('/');
    return start == std::string_view::npos ? name : name.substr(start + 1);
}

bool Labelled(std::string_view suite) {
    for (std::string_view listed : kThreadedSuites) {
        if (listed == SuiteOf(suite)) return true;
    }
    return false;
}

// Fails a test that started a thread when its suite is not labelled threads. The threads
// started from one test's start to its end count, those of its fixture included.
class ThreadLabelCheck : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { at_start_ = thread_starts.load(); }

    void OnTestEnd(const testing::TestInfo& test) override {
        const unsigned long started = thread_starts.load() - at_start_;
        if (started == 0 || Labelled(test.test_suite_name())) return;
        ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " started " << started
                      << " thread(s), but its suite is not labelled threads, so ThreadSanitizer "
                         "would not run it: add "
                      << SuiteOf(test.test_suite_name()) << " to tests/threaded_suites.txt";
    }

private:
    unsigned long at_start_ = 0;
};

}  // namespace
}  // namespace prnctrl::test

#if PRNCTRL_COUNT_THREAD_STARTS
// The linker's names for the wrapped call and the call it wraps.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
    prnctrl::test::thread_starts.fetch_add(1);
    return __real_pthread_create(thread, attr, start, arg);
}
}
// NOLINTEND(bugprone-reserved-identifier)

// std::thread's start in libstdc++: the thread, its state (a unique_ptr, which the ABI passes by
// address and the caller destroys) and the function that ties the program to pthread_create.
void RealStartThread(std::thread*, void*, void (*)()) __asm__(
    "__real__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE");
void WrapStartThread(std::thread*, void*, void (*)()) __asm__(
    "__wrap__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE");
void WrapStartThread(std::thread* thread, void* state, void (*depend)()) {
    prnctrl::test::thread_starts.fetch_add(1);
    RealStartThread(thread, state, depend);
}
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#if PRNCTRL_COUNT_THREAD_STARTS
    testing::UnitTest::GetInstance()->listeners().Append(new prnctrl::test::ThreadLabelCheck);
#endif
    return RUN_ALL_TESTS();
}
