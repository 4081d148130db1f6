// The main journeys at a real line's pace, on the real clock: prnsim moves the bytes of its
// pseudo-terminal at the pace of the rate the control sets (10 bits a byte: 960 bytes a second at
// 9600 baud), and the control talks to it through the POSIX serial device. Each transfer here
// takes longer on the line than the time limit it runs with, so a limit that does not count the
// line's time fails it.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "firmware/firmware_update.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "sim/images.h"
#include "sim/printer_model.h"
#include "tests/support/prnsim_process.h"
#include "tests/support/settings_record.h"
#include "tests/support/srecord_image.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PrnsimProcess;
using Clock = std::chrono::steady_clock;

// The COM number these tests map to the simulator's link.
constexpr uint8_t kComNumber = 8;

std::u16string Wide(const std::string& s) {
    return Utf8ToUtf16(s);
}

// The time bytes take on a line at baud, 10 bits a byte.
std::chrono::microseconds LineTime(size_t bytes, uint32_t baud) {
    return std::chrono::microseconds(static_cast<int64_t>(bytes) * 10'000'000 / baud);
}

// What an exchange may take beyond its line time and the printer's own pauses on a loaded
// machine: the processes' turns, the pseudo-terminal's hand-over, the log.
constexpr auto kSlack = std::chrono::milliseconds(1500);

// An exchange took at least least and not much more.
void ExpectTook(Clock::duration took, Clock::duration least, const std::string& what) {
    const auto ms = [](Clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms",
                      std::chrono::duration<double, std::milli>(d).count());
        return std::string(text);
    };
    EXPECT_GE(took, least) << what << " took " << ms(took) << ", less than its " << ms(least);
    EXPECT_LE(took, least + kSlack) << what << " took " << ms(took) << " for " << ms(least);
}

// prnsim at a real pace, with its reports; the control on the system platform, its COMn the
// simulator's link, in the I/O mode of the parameter (true: direct).
class RealPaceTest : public ::testing::TestWithParam<bool> {
protected:
    // Starts prnsim at printerBaud, in place of the one before if any.
    void Start(uint32_t printerBaud, uint32_t timeoutMs) {
        module_.CloseActivePort();
        prnsim_.reset();
        if (dir_.empty()) {
            char pattern[] = "/tmp/prnctrl_pace_XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            dir_ = pattern;
            link_ = dir_ + "/printer";
        }
        unlink(link_.c_str());
        prnsim_ = std::make_unique<PrnsimProcess>(
            PRNSIM_EXECUTABLE, link_,
            std::vector<std::string>{"--baud", std::to_string(printerBaud), "--verbose"});
        ASSERT_TRUE(prnsim_->Ready()) << prnsim_->Banner();
        ASSERT_EQ(prnsim_->Banner().find("instant"), std::string::npos) << prnsim_->Banner();
        setenv(("PRNCTRL_COM" + std::to_string(kComNumber)).c_str(), link_.c_str(), 1);
        ctrl_.put_LPTPortIdx(kComNumber);
        ctrl_.put_Timeout(timeoutMs);
        ctrl_.put_ioMode(GetParam() ? 1 : 0);
    }
    void TearDown() override {
        module_.firmware.Stop();
        module_.CloseActivePort();
        prnsim_.reset();
        for (const std::string& f : files_) unlink(f.c_str());
        if (!link_.empty()) unlink(link_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    uint8_t Connect() {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl_.Connect(1, result), kSOk);
        return result;
    }
    // The first report of prnsim that holds text, within timeoutMs; empty when none came.
    std::string Report(const std::string& text, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            std::string line = prnsim_->ReadLine(std::max(left, 1));
            if (line.find(text) != std::string::npos) return line;
        }
        return {};
    }
    std::string File(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        files_.push_back(path);
        return path;
    }

    std::unique_ptr<PrnsimProcess> prnsim_;
    Module module_{SystemPlatform()};
    CPrnCtrl ctrl_{module_};
    std::string dir_;
    std::string link_;
    std::vector<std::string> files_;
};

INSTANTIATE_TEST_SUITE_P(IoModes, RealPaceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// The probe and its echo are 20 bytes on the line: 167 ms at 1200 baud, 21 ms at 9600.
TEST_P(RealPaceTest, ConnectTakesTheLineTimeOfTheProbeAndItsEcho) {
    for (const uint32_t baud : {1200u, 9600u}) {
        Start(baud, 600);
        ctrl_.put_baud(baud);
        const auto start = Clock::now();
        ASSERT_EQ(Connect(), 3) << baud;
        ExpectTook(Clock::now() - start, LineTime(20, baud),
                   "Connect at " + std::to_string(baud) + " baud");
    }
}

// The probe at 9600 baud goes unanswered for the whole time limit; the retry and its echo take
// 20 bytes at 38400 baud (5 ms) after it.
TEST_P(RealPaceTest, ConnectRetriesAt38400AndKeepsThatRate) {
    Start(38400, 600);
    auto start = Clock::now();
    ASSERT_EQ(Connect(), 3);
    ExpectTook(Clock::now() - start, std::chrono::milliseconds(600) + LineTime(20, 38400),
               "Connect with its retry");
    uint32_t baud = 0;
    ctrl_.get_baud(baud);
    EXPECT_EQ(baud, 38400u);
    start = Clock::now();
    EXPECT_EQ(Connect(), 3);  // kept, at its new rate
    ExpectTook(Clock::now() - start, LineTime(20, 38400), "Connect at 38400 baud");
}

// 3000 data bytes take 3.1 s at 9600 baud, against a limit of 800 ms: the verdict can only come
// once the block has gone out. The block is read back the same way.
TEST_P(RealPaceTest, ASettingsBlockOfAFewKibIsWrittenAndReadBackAt9600) {
    Start(9600, 800);
    ASSERT_EQ(Connect(), 3);
    const Bytes block = test::GoodSettingsBlock(3000);
    const std::u16string text = test::DecimalTriplets(block);
    uint8_t verdict = 0xEE;
    const auto start = Clock::now();
    ASSERT_EQ(ctrl_.setEDS(text, static_cast<int32_t>(text.size()), verdict), kSOk);
    EXPECT_EQ(verdict, 2);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(block.size() * 1000 / 960));
    EXPECT_NE(Report("settings-write", 2000).find(std::to_string(block.size() + 3) + " bytes"),
              std::string::npos);

    std::optional<std::vector<uint8_t>> read;
    ASSERT_EQ(ctrl_.getEDSVal(0, read), kSOk);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, block);
}

// An exchange-table image of about 1.2 KiB: 1.3 s at 9600 baud, against a limit of 250 ms
// (the verdict is awaited twice, after a pause of 300 ms).
TEST_P(RealPaceTest, AnExchangeTableImageIsWrittenAt9600) {
    Start(9600, 250);
    ASSERT_EQ(Connect(), 3);
    std::u16string data;
    for (int i = 0; i < 250; ++i) data += (i % 2) ? u"5A" : u"A5";
    uint8_t r = 0;
    ASSERT_EQ(ctrl_.setExchgTblInfo(-1, 0, u"", r), kSOk);
    ASSERT_EQ(r, 2);
    for (int16_t table = 1; table <= 4; ++table) {
        for (auto [item, text] : std::vector<std::pair<int16_t, std::u16string>>{
                 {-1, u""}, {-2, data}, {-3, u"41;01;42"}}) {
            ASSERT_EQ(ctrl_.setExchgTblInfo(table, item, text, r), kSOk);
            ASSERT_EQ(r, 2) << table << " " << item;
        }
    }
    ASSERT_EQ(ctrl_.setExchgTblInfo(-2, 0, u"", r), kSOk);
    EXPECT_EQ(r, 2);
    EXPECT_NE(Report("exchange-write", 2000), "");
}

TEST_P(RealPaceTest, ADeviceTestWithParametersAt9600) {
    Start(9600, 500);
    ASSERT_EQ(Connect(), 3);
    std::u16string params;
    for (int i = 0; i < 200; ++i) params += u"0A";
    uint8_t result = 0xEE;
    const auto start = Clock::now();
    ASSERT_EQ(ctrl_.devTestEx(42, params, result), kSOk);
    // The command, its 200 parameters and the verdict on the line, and the quiet after the
    // parameters by which the printer knows they have ended.
    ExpectTook(Clock::now() - start,
               LineTime(3 + 200 + 1, 9600) + std::chrono::milliseconds(prnsim::kTestQuietMs),
               "A device test with 200 parameters");
    EXPECT_EQ(result, 0);  // the printer's verdict byte
    EXPECT_NE(Report("test 42", 2000), "");
}

// 150 KB at 115200 baud take 13 s on the line, with the default limit of 5 s; each write of
// 64 KiB takes 5.7 s of it.
TEST_P(RealPaceTest, AFirmwareUpdateOf150KbAt115200Succeeds) {
    Start(9600, 5000);
    ASSERT_EQ(Connect(), 3);
    const std::string image = test::SRecordImageOfSize(150 * 1000);
    const std::string path = File("image.mot", image);
    uint8_t started = 0;
    ASSERT_EQ(ctrl_.updateVersion(Wide(path), started), kSOk);
    ASSERT_EQ(started, 1);
    std::vector<int16_t> states;
    uint32_t lastSent = 0;
    auto lastChange = Clock::now();
    Clock::duration longestGap{};
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (module_.firmware.Phase() == UpdatePhase::Sending && Clock::now() < limit) {
        int16_t state = 0;
        ctrl_.get_updateState(state);
        if (states.empty() || state != states.back()) states.push_back(state);
        const uint32_t sent = module_.firmware.SentBytes();
        if (sent != lastSent) {
            longestGap = std::max(longestGap, Clock::now() - lastChange);
            lastChange = Clock::now();
        }
        lastSent = sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(module_.firmware.Phase(), UpdatePhase::Sending) << "still sending after 60 s";
    int16_t state = 0;
    ctrl_.get_updateState(state);
    if (state != states.back()) states.push_back(state);
    EXPECT_EQ(module_.firmware.SentBytes(), image.size());
    if (GetParam()) {
        // Direct mode publishes after each write of 64 KiB, and 1000 after the last.
        std::vector<int16_t> pieces = {0};
        for (uint64_t end = 65536; end < image.size(); end += 65536) {
            pieces.push_back(static_cast<int16_t>(end * 1000 / image.size()));
        }
        pieces.push_back(1000);
        EXPECT_EQ(states, pieces);
        EXPECT_EQ(state, 1000);
    } else {
        // The bytes the writer's request has moved show within it: the figure beside updateState
        // moved every second or two (the pseudo-terminal frees its queue in bursts), though a
        // write of 64 KiB takes 5.7 s.
        // Under load the bursts come further apart; a gap still stays below one write's 5.7 s.
        EXPECT_LT(longestGap, std::chrono::milliseconds(5000))
            << "longest gap "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";
        EXPECT_GT(state, 800);
    }
    // The driver's queue still holds some seconds of the image when the last write has ended.
    EXPECT_NE(Report("firmware-image " + std::to_string(image.size()) + " bytes", 20000), "");
}

}  // namespace
}  // namespace prnctrl

#endif
