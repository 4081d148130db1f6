// prnctl tables against the simulator on a pseudo-terminal, through the real serial stack: what
// one run lists, the next loads, and the printer keeps it for the run after that.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/prnctl.h"
#include "platform/system.h"
#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/pty_transport.h"

namespace prnctrl {
namespace {

// One simulated printer is served on a background thread for the whole test, while each Prnctl
// call is a separate run in the test's own thread. Whatever one run leaves in the model is
// therefore what the next run finds.
class TablesPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/prnctl-tables-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string error;
        ASSERT_TRUE(pty_.Open(dir_ + "/printer", error)) << error;
        server_ = std::thread([this] { pty_.Serve(); });
    }
    void TearDown() override {
        // Stop comes before join, since join waits for Serve to return. The joinable check covers
        // a SetUp that failed before the thread was started.
        pty_.Stop();
        if (server_.joinable()) server_.join();
        // rmdir removes only an empty directory, so both names go first; a test that never called
        // Save has no tables.txt, and that failed unlink is ignored.
        for (const char* name : {"/printer", "/tables.txt"}) unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }

    // prnctl with the simulator as COM1; the exit code, its output in out.
    int Prnctl(std::vector<std::string> args) {
        // The connection options go in front of the subcommand, so {"tables"} becomes --serial,
        // the link, --timeout, 1000, tables.
        args.insert(args.begin(), {"--serial", dir_ + "/printer", "--timeout", "1000"});
        std::istringstream in;
        std::ostringstream o;
        std::ostringstream e;
        const int code = cli::Prnctl(args, in, o, e);
        out = o.str();
        err = e.str();
        return code;
    }
    std::string Save(const std::string& text) {
        std::string path = dir_ + "/tables.txt";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. A later call overwrites the same file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    SystemClock clock_;
    prnsim::PrinterModel model{prnsim::LineKind::Serial, 9600, clock_};
    std::string out;
    std::string err;

private:
    // Declared after model, which it refers to, so it is built later and destroyed earlier.
    prnsim::PtyTransport pty_{model};
    std::thread server_;
    std::string dir_;
};

TEST_F(TablesPtyTest, WhatTablesListsTablesLoadWritesBack) {
    ASSERT_EQ(Prnctl({"tables"}), 0) << err;
    const std::string listed = out;
    EXPECT_NE(listed.find("\ntable 1\ndata 0102\nitem key=41 attr0_3=01 value=4243"),
              std::string::npos)
        << listed;
    const prnsim::Bytes before = model.ExchangeTable();

    // Unchanged, it writes the same image back.
    ASSERT_EQ(Prnctl({"tables", "load", Save(listed)}), 0) << err;
    EXPECT_EQ(out, "the printer took the exchange tables (2 tables, 2 items, 628 bytes)\n");
    EXPECT_EQ(model.ExchangeTable(), before);
    ASSERT_EQ(Prnctl({"tables"}), 0) << err;
    EXPECT_EQ(out, listed);

    // Edited, the printer keeps the edit, and the next listing shows it.
    std::string edited = listed;
    // The 8 is the length of "table 2" with its newline: the heading is swapped for itself plus a
    // data line and an item.
    edited.replace(edited.find("table 2\n"), 8,
                   "table 2\ndata AABB\nitem key=50 attr0_3=03 value=51 word18=1234\n");
    ASSERT_EQ(Prnctl({"tables", "load", Save(edited)}), 0) << err;
    ASSERT_EQ(Prnctl({"tables", "--raw"}), 0) << err;
    // Comparing through to the end of the output also proves that table 2 is last and holds just
    // the edit. Fields the edit left out are listed as zeros.
    EXPECT_EQ(out.substr(out.find("table 2\n")),
              "table 2\ndata AABB\nitem 50;03;51;00;0000;0000;00;00;1234;00\n");

    ASSERT_EQ(Prnctl({"tables", "delete"}), 0) << err;
    EXPECT_TRUE(model.ExchangeTable().empty());
    ASSERT_EQ(Prnctl({"tables"}), 0) << err;
    EXPECT_EQ(out, "# the printer holds no exchange tables\n");
}

TEST_F(TablesPtyTest, APrinterThatRefusesOrStaysSilentGivesOne) {
    struct Case {
        prnsim::Fault fault;
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{prnsim::FaultKind::Silent, -1, 44, 1}, {"tables"}, "sent no exchange-table image"},
        {{prnsim::FaultKind::Verdict, 1, 43, 1}, {"tables", "load", ""}, "refused the exchange"},
        {{prnsim::FaultKind::Silent, -1, 43, 1}, {"tables", "load", ""}, "did not answer the"},
        {{prnsim::FaultKind::Verdict, 1, 43, 1}, {"tables", "delete"}, "refused to delete"},
    };
    for (Case c : cases) {
        // Only the load cases have three arguments; their empty last one is replaced here by the
        // path of a saved file. The loop variable is a copy, so the const list stays unchanged.
        if (c.args.size() == 3) c.args[2] = Save("table 4\nitem key=01\n");
        model.AddFault(c.fault);
        EXPECT_EQ(Prnctl(c.args), 1) << c.error;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        // All cases share one model, so a fault left behind could decide the next case's outcome.
        model.ClearFaults();
    }
}

}  // namespace
}  // namespace prnctrl

#endif  // _WIN32
