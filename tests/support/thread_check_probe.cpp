// The cases of the thread check (test_main.cpp), as a program of their own with its own list of
// labelled suites: tests/integration/thread_check_test.cpp runs each test and reads its verdict.
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string_view>
#include <thread>
#include <vector>

namespace prnctrl::test {
// A const at namespace scope has internal linkage by default; this declaration makes the list
// visible to the thread check in its own source file.
extern const std::vector<std::string_view> kThreadedSuites;
const std::vector<std::string_view> kThreadedSuites = {"LabelledProbe", "LabelledParamProbe"};
}  // namespace prnctrl::test

namespace {

void StdThread() {
    std::thread([] {}).join();
}

// ASSERT_EQ returns from this function on failure, so a thread that was never created is not
// joined.
void Pthread() {
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr),
              0);
    pthread_join(thread, nullptr);
}

TEST(UnlabelledProbe, StdThread) {
    StdThread();
}
TEST(UnlabelledProbe, Jthread) {
    std::jthread([] {}).join();
}
TEST(UnlabelledProbe, Async) {
    // The async policy forces a thread; the default policy could defer the call and run it inside
    // get().
    std::async(std::launch::async, [] {}).get();
}
TEST(UnlabelledProbe, Pthread) {
    Pthread();
}
// Two starts in one test, so the check's message should count 2.
TEST(UnlabelledProbe, TwoThreads) {
    StdThread();
    StdThread();
}
// With no thread started, the check passes the test although its suite is not listed.
TEST(UnlabelledProbe, NoThread) {
    SUCCEED();
}

TEST(LabelledProbe, StdThread) {
    StdThread();
}

class LabelledParamProbe : public testing::TestWithParam<int> {};
TEST_P(LabelledParamProbe, StdThread) {
    StdThread();
}
// The suite runs as Inst/LabelledParamProbe, so it matches the list only after SuiteOf drops the
// prefix.
INSTANTIATE_TEST_SUITE_P(Inst, LabelledParamProbe, testing::Values(0));

class UnlabelledParamProbe : public testing::TestWithParam<int> {};
TEST_P(UnlabelledParamProbe, StdThread) {
    StdThread();
}
INSTANTIATE_TEST_SUITE_P(Inst, UnlabelledParamProbe, testing::Values(0));

template <typename T>
class UnlabelledTypedProbe : public testing::Test {};
// Runs as UnlabelledTypedProbe/0, whose numeric suffix SuiteOf strips.
TYPED_TEST_SUITE(UnlabelledTypedProbe, testing::Types<int>);
TYPED_TEST(UnlabelledTypedProbe, StdThread) {
    StdThread();
}

}  // namespace
