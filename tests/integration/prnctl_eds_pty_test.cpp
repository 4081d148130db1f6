// prnctl eds on the real POSIX platform against the simulated printer on a pseudo-terminal: the
// settings block saved as decimal text and written back is the block the printer had.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/prnctl.h"
#include "platform/system.h"
#include "sim/printer_model.h"
#include "sim/pty_transport.h"

namespace prnctrl {
namespace {

using prnsim::Bytes;

// Runs the eds commands of prnctl in this process, through cli::Prnctl with string streams,
// against a printer model served on a pseudo-terminal by a second thread. The fixture opens the
// terminal under a link in a fresh folder, and each command reaches the model through that link.
// The tests keep a copy of the model's settings block, write a changed block over it, then bring
// the first one back from a saved file or by a reset. They compare the model's own bytes as well
// as the exit code and the printed text.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string TempDir() {
    char pattern[] = "/tmp/prnctl-eds-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Three digits for each byte with no separator, leading zeros kept: 7 gives 007, and 205 gives 2,
// then 20 % 10 = 0, then 5.
std::string Triplets(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        text += static_cast<char>('0' + b / 100);
        text += static_cast<char>('0' + b / 10 % 10);
        text += static_cast<char>('0' + b % 10);
    }
    return text;
}

class PrnctlEdsPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pty.Open(link, error)) << error;
        server = std::thread([this] { pty.Serve(); });
    }
    void TearDown() override {
        pty.Stop();
        // Stop comes first so that Serve can return and the join can end. The thread was never
        // started if Open failed in SetUp.
        if (server.joinable()) server.join();
        for (const std::string& f : files) unlink(f.c_str());
        unlink(link.c_str());
        // rmdir removes only an empty folder, so the files and the link have to go before it.
        rmdir(dir.c_str());
    }
    Outcome Prnctl(std::vector<std::string> args) {
        // The connection options go ahead of the command, so a test passes only the command and
        // its own arguments.
        args.insert(args.begin(), {"--serial", link, "--timeout", "600"});
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        Outcome r;
        r.code = cli::Prnctl(args, in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    std::string File(const std::string& name) {
        files.push_back(dir + "/" + name);
        return files.back();
    }

    // Members are initialised in this order: link needs dir, model needs clock, and pty needs
    // model.
    std::string dir = TempDir();
    std::string link = dir + "/printer";
    std::vector<std::string> files;
    SystemClock clock;
    prnsim::PrinterModel model{prnsim::LineKind::Serial, 9600, clock};
    prnsim::PtyTransport pty{model};
    std::thread server;
};

TEST_F(PrnctlEdsPtyTest, SavedBlockWrittenBackIsTheBlockThePrinterHad) {
    const Bytes original = model.Settings();
    const std::string saved = File("settings.txt");
    const Outcome read = Prnctl({"eds", "read", "0", "--form", "decimal", "-o", saved});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "command 0 answered " + std::to_string(original.size()) +
                            " bytes, saved as decimal text in " + saved + "\n");
    EXPECT_EQ(Read(saved), Triplets(original)) << "exactly the text the block is written from";

    // The printer's block is reset to something else, then restored from the file.
    Bytes other = original;
    other.back() = static_cast<uint8_t>(other.back() + 1);
    other[19] = static_cast<uint8_t>(other[19] + 1);  // the checksum that goes with it
    ASSERT_NE(other[19], 0) << "no carry into byte 18";
    const std::string changed = File("changed.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // prnctl reads it.
    std::ofstream(changed) << Triplets(other) << "\n";
    ASSERT_EQ(Prnctl({"eds", "write", changed}).code, 0);
    // Without this the last comparison would also hold if neither write had reached the printer.
    ASSERT_EQ(model.Settings(), other);

    // Drops the write of the changed block, so that the count below sees only the restoring one.
    model.ClearRequests();
    const Outcome write = Prnctl({"eds", "write", saved});
    EXPECT_EQ(write.code, 0) << write.err;
    EXPECT_EQ(write.out, "the printer took the settings block (" + std::to_string(original.size()) +
                             " bytes)\n");
    std::vector<prnsim::Request> writes;
    for (const prnsim::Request& r : model.Requests()) {
        if (r.kind == prnsim::RequestKind::SettingsWrite) writes.push_back(r);
    }
    ASSERT_EQ(writes.size(), 1u);
    // The request is these three bytes and then the block as raw bytes, no longer as decimal text.
    Bytes expected{0x1D, 0x02, 0x12};
    expected.insert(expected.end(), original.begin(), original.end());
    EXPECT_EQ(writes[0].bytes, expected);
    EXPECT_EQ(model.Settings(), original);
}

TEST_F(PrnctlEdsPtyTest, ResetRestoresThePrintersOwnBlock) {
    const Bytes original = model.Settings();
    Bytes other = original;
    other.back() = static_cast<uint8_t>(other.back() + 1);
    other[19] = static_cast<uint8_t>(other[19] + 1);
    ASSERT_NE(other[19], 0);
    const std::string changed = File("changed.txt");
    std::ofstream(changed) << Triplets(other);
    ASSERT_EQ(Prnctl({"eds", "write", changed}).code, 0);

    const Outcome reset = Prnctl({"eds", "reset", "0"});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(reset.out, "the printer carried out reset 0 (command 7)\n");
    EXPECT_EQ(model.Settings(), original);
}

}  // namespace
}  // namespace prnctrl

#endif  // _WIN32
