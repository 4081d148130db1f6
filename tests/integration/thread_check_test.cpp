// The check that a test which starts a thread is labelled threads: each case of the probe
// program run alone, its verdict and what it says.
#ifdef THREAD_CHECK_PROBE

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace prnctrl {
namespace {

using test::ChildProcess;

struct ProbeCase {
    const char* test;  // the probe's test, as --gtest_filter names it
    bool passes;       // whether the check lets it pass
    const char* says;  // what the check's failure says ("" when it passes)
};

const ProbeCase kProbeCases[] = {
    {"UnlabelledProbe.StdThread", false,
     "UnlabelledProbe.StdThread started 1 thread(s), but its suite is not labelled threads, so "
     "ThreadSanitizer would not run it: add UnlabelledProbe to tests/threaded_suites.txt"},
    {"UnlabelledProbe.Jthread", false, "UnlabelledProbe.Jthread started 1 thread(s)"},
    {"UnlabelledProbe.Async", false, "UnlabelledProbe.Async started 1 thread(s)"},
    {"UnlabelledProbe.Pthread", false, "UnlabelledProbe.Pthread started 1 thread(s)"},
    {"UnlabelledProbe.TwoThreads", false, "UnlabelledProbe.TwoThreads started 2 thread(s)"},
    {"UnlabelledProbe.NoThread", true, ""},
    {"LabelledProbe.StdThread", true, ""},
    {"Inst/LabelledParamProbe.StdThread/0", true, ""},
    {"Inst/UnlabelledParamProbe.StdThread/0", false,
     "add UnlabelledParamProbe to tests/threaded_suites.txt"},
    {"UnlabelledTypedProbe/0.StdThread", false,
     "add UnlabelledTypedProbe to tests/threaded_suites.txt"},
};

TEST(ThreadCheckTest, FailsATestThatStartsAThreadOutsideTheThreadsLabel) {
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.test);
        // The probe runs its one test whole, whatever shard of this program runs this test.
        ChildProcess probe("/usr/bin/env",
                           {"-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                            THREAD_CHECK_PROBE, std::string("--gtest_filter=") + c.test});
        ASSERT_TRUE(probe.Started());
        const std::string out = probe.ReadAll(30000);
        const int code = probe.WaitExit(30000);
        EXPECT_NE(out.find("Running 1 test"), std::string::npos) << out;
        if (c.passes) {
            EXPECT_EQ(code, 0) << out;
            EXPECT_EQ(out.find("not labelled threads"), std::string::npos) << out;
        } else {
            EXPECT_EQ(code, 1) << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("[  FAILED  ] ") + c.test), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace prnctrl

#endif
