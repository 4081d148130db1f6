#include "firmware/firmware_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/calls.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

using prnsim::Fault;
using prnsim::FaultKind;
using prnsim::RequestKind;
using prnsim::SimPlatform;
using prnsim::SimPrinter;
using Bytes = std::vector<uint8_t>;
using SimVerdict = prnsim::FirmwareVerdict;

// Connect's port type, and the result it reports for that transport.
struct Transport {
    const char* name;
    uint32_t portType;
    uint8_t connected;
};
const Transport kSerial{"Serial", 1, 3};
const Transport kParallel{"Parallel", 2, 2};
const Transport kUsb{"Usb", 3, 1};

struct Setup {
    Transport transport;
    bool direct;
};

std::string SetupName(const ::testing::TestParamInfo<Setup>& info) {
    return std::string(info.param.transport.name) + (info.param.direct ? "Direct" : "Threaded");
}

// A file of the image's bytes, in the memory files given or else under the system's temporary
// folder, removed again at the end.
class ImageFile {
public:
    explicit ImageFile(const Bytes& bytes, test::MemoryFileSystem* files = nullptr) {
        static int serial = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            ("prnctrl_fw_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".mot");
        if (files != nullptr) {
            files->Put(Path(), std::string(bytes.begin(), bytes.end()));
            return;
        }
        onDisk_ = true;
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile() {
        std::error_code ignored;
        if (onDisk_) std::filesystem::remove(path_, ignored);
    }
    std::u16string Path() const { return path_.u16string(); }

private:
    std::filesystem::path path_;
    bool onDisk_ = false;
};

Bytes Pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// A module on the simulated platform with its log in memory and its ticks moved only by sleeps,
// so that the update's pauses of 5 and 10 s pass at once.
class UpdateTest : public ::testing::TestWithParam<Setup> {
protected:
    UpdateTest() {
        clock.SetManualTicks(1000);
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(2000);
        ctrl.put_ioMode(GetParam().direct ? 1 : 0);
        switch (GetParam().transport.portType) {
            case 1:
                printer = &sim.AttachSerialPrinter(1, 9600);
                break;
            case 2:
                printer = &sim.AttachParallelPrinter(1);
                break;
            default:
                printer = &sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
                break;
        }
    }
    ~UpdateTest() override { module.firmware.Stop(); }

    void Connect() {
        uint8_t result = 0;
        ASSERT_EQ(ctrl.Connect(GetParam().transport.portType, result), kSOk);
        ASSERT_EQ(result, GetParam().transport.connected);
        printer->Model().ClearRequests();
    }
    void Verdict(SimVerdict v) {
        printer->AddFault(Fault{FaultKind::Firmware, int64_t(v), prnsim::kAnyRow, 1});
    }

    uint8_t Start(const std::u16string& path) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.updateVersion(path, result), kSOk);
        return result;
    }
    // Waits (in real time, bounded) until the update thread has closed the port.
    void Finish() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (module.firmware.Running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(module.firmware.Running());
    }
    int16_t State() {
        int16_t v = 0;
        ctrl.get_updateState(v);
        return v;
    }
    uint8_t Connected() {
        uint8_t v = 0xEE;
        ctrl.get_isConnected(v);
        return v;
    }
    // The update's own records since the last Mark, in order, without their time stamps.
    std::vector<std::string> UpdateRecords() {
        ctrl.saveLogFile();
        const std::string log = files.Contents(u"log").substr(mark);
        std::vector<std::string> out;
        for (size_t pos = log.find("Update FW"); pos != std::string::npos;
             pos = log.find("Update FW", pos + 1)) {
            out.push_back(log.substr(pos, log.find_first_of("\r\n", pos) - pos));
        }
        return out;
    }
    // The printer takes no piece of the image until release is set (a flag, not a lock: the
    // writer thread calls this while it holds its ring).
    void HoldTheImageUntil(std::atomic<bool>& release) {
        auto& far = printer->FarEnd();
        prnsim::PrinterModel& model = printer->Model();
        far.SetWriteHandler([&far, &model, &release](const uint8_t* data, size_t length) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (model.InDownload() && !release.load() &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            auto r = model.Receive(data, length, far.Config().baudRate);
            for (const auto& o : r.outputs) far.Feed(o.bytes);
        });
    }
    size_t Count(RequestKind kind) {
        size_t n = 0;
        for (const auto& r : printer->Requests()) n += r.kind == kind ? 1 : 0;
        return n;
    }

    test::FakeClock clock;
    test::MemoryFileSystem files;
    SimPlatform sim{&clock, &files, nullptr};
    Module module{sim};
    CPrnCtrl ctrl{module};
    SimPrinter* printer = nullptr;
    size_t mark = 0;
};

INSTANTIATE_TEST_SUITE_P(Transports, UpdateTest,
                         ::testing::Values(Setup{kSerial, true}, Setup{kSerial, false},
                                           Setup{kParallel, true}, Setup{kParallel, false},
                                           Setup{kUsb, true}, Setup{kUsb, false}),
                         SetupName);

const std::vector<std::string> kSucceeded = {"Update FW start", "Update FW Send Finish",
                                             "Update FW  Success...",
                                             "Update FW  Device restart..."};
const std::vector<std::string> kFailed = {"Update FW start", "Update FW Send Finish",
                                          "Update FW  Fail..."};

TEST_P(UpdateTest, TheImageGoesOutWholeAndThePrinterVerdictEndsTheUpdate) {
    // The serial printer has no way to give no verdict but a line whose status cannot be read.
    const bool serial = GetParam().transport.portType == 1;
    struct Case {
        const char* name;
        SimVerdict shown;
        int16_t state;  // 0: the last progress value stays
        const std::vector<std::string>& records;
        int restarts;
        UpdateEnding ending;
    };
    const Case cases[] = {
        {"Success", SimVerdict::Success, members::kUpdateStateSucceeded, kSucceeded, 1,
         UpdateEnding::Accepted},
        {"Failure", SimVerdict::Failure, members::kUpdateStateRefused, kFailed, 0,
         UpdateEnding::Refused},
        {"None", SimVerdict::None, 0, kFailed, 0, UpdateEnding::NoVerdict},
    };
    const Bytes image = Pattern(1000);
    ImageFile file(image, &files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        ctrl.saveLogFile();
        mark = files.Contents(u"log").size();
        const int restartsBefore = printer->Model().Restarts();
        Verdict(c.shown);
        if (serial && c.shown == SimVerdict::None) printer->FarEnd().FailModemLines(true);
        EXPECT_EQ(Start(file.Path()), 1);
        Finish();
        printer->FarEnd().FailModemLines(false);

        EXPECT_EQ(printer->Model().DownloadedImage(), image);
        ASSERT_GE(printer->Requests().size(), 1u);
        EXPECT_EQ(printer->Requests().front().kind, RequestKind::Firmware);
        // Direct mode publishes after the one write; the writer thread takes the image in one
        // request, which leaves nothing to publish between its start and its end.
        const int16_t lastProgress = GetParam().direct ? 1000 : 0;
        EXPECT_EQ(State(), c.state != 0 ? c.state : lastProgress);
        EXPECT_EQ(UpdateRecords(), c.records);
        EXPECT_EQ(printer->Model().Restarts() - restartsBefore, c.restarts);
        EXPECT_EQ(Connected(), 0);
        // The same ending, in one look, for every front end.
        const UpdateProgress p = ctrl.GetUpdateProgress();
        EXPECT_EQ(p.phase, UpdatePhase::Ended);
        EXPECT_EQ(p.ending, c.ending);
        EXPECT_EQ(p.updateState, State());
        EXPECT_EQ(p.sentBytes, 1000u);
        EXPECT_EQ(p.imageSize, 1000u);
        EXPECT_EQ(p.restarted, c.restarts == 1);
        EXPECT_FALSE(p.Active());
    }
}

TEST_P(UpdateTest, InitDeviceKeepsThePrinterFromBeingRestarted) {
    ImageFile file(Pattern(1000), &files);
    ctrl.put_initDevice(1);
    Connect();
    Verdict(SimVerdict::Success);
    EXPECT_EQ(Start(file.Path()), 1);
    Finish();
    EXPECT_EQ(State(), members::kUpdateStateSucceeded);
    EXPECT_EQ(UpdateRecords(), std::vector<std::string>(kSucceeded.begin(), kSucceeded.end() - 1));
    EXPECT_EQ(printer->Model().Restarts(), 0);
    EXPECT_EQ(Connected(), 0);
    const UpdateProgress p = ctrl.GetUpdateProgress();
    EXPECT_EQ(p.ending, UpdateEnding::Accepted);
    EXPECT_FALSE(p.restarted);
    EXPECT_EQ(UpdateWords(p),
              "updated: the printer took the image (initDevice is set: no restart)");
}

TEST_P(UpdateTest, AFileThatCannotBeSentLeavesThePrinterOutOfDownloadMode) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    ImageFile empty(Bytes{}, &files);
    const std::u16string paths[] = {
        u"/no/such/folder/image.mot",
        empty.Path(),
        folder.u16string(),  // a folder opens on some systems but does not read
        u"",
    };
    Connect();
    // Whatever an earlier update left stays.
    FirmwareUpdateOf(module).updateState.store(members::kUpdateStateRefused);
    for (const std::u16string& path : paths) {
        EXPECT_EQ(Start(path), 0);
        EXPECT_FALSE(module.firmware.Running());
    }
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.updateVersion(std::nullopt, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(State(), members::kUpdateStateRefused);
    EXPECT_TRUE(printer->Requests().empty());
    EXPECT_FALSE(printer->Model().InDownload());
    EXPECT_EQ(Connected(), 1);
}

// The image is read through the platform's files, opened for reading while others may read it,
// and only once there is a printer to send it to.
TEST_P(UpdateTest, WithoutAConnectionTheImageIsNotEvenOpened) {
    ImageFile file(Pattern(1000), &files);
    EXPECT_EQ(Start(file.Path()), 0);
    EXPECT_FALSE(module.firmware.Running());
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(files.OpenSharings().empty());
    Connect();
    EXPECT_EQ(Start(file.Path()), 1);
    Finish();
    EXPECT_EQ(files.OpenSharings(), std::vector<FileSharing>{FileSharing::Read});
    EXPECT_EQ(printer->Model().DownloadedImage(), Pattern(1000));
}

TEST_P(UpdateTest, APortThatFailsMidSendEndsTheUpdateAtOnce) {
    Connect();
    // The device goes away after the command and part of the image.
    printer->AddFault(Fault{FaultKind::Vanish, 3 + 70000});
    ImageFile file(Pattern(200000), &files);
    EXPECT_EQ(Start(file.Path()), 1);
    Finish();
    EXPECT_EQ(State(), members::kUpdateStateIoError);
    // The writer thread's send never emptied the ring: it is not reported finished.
    if (GetParam().direct) {
        EXPECT_EQ(UpdateRecords(), kFailed);
    } else {
        EXPECT_EQ(UpdateRecords(),
                  (std::vector<std::string>{"Update FW start", "Update FW  Fail..."}));
    }
    EXPECT_LT(printer->Model().DownloadedImage().size() + 0, 200000u);
    EXPECT_EQ(Connected(), 0);
    // No verdict was awaited: no pause of 5 s passed.
    EXPECT_LT(clock.TickCount(), 1000u + kUpdateVerdictPauseMs);
    const UpdateProgress p = ctrl.GetUpdateProgress();
    EXPECT_EQ(p.phase, UpdatePhase::Ended);
    EXPECT_EQ(p.ending, UpdateEnding::Failed);
    EXPECT_EQ(p.updateState, members::kUpdateStateIoError);
    EXPECT_LT(p.sentBytes, 200000u);
}

// A stop while the image goes out: the update ends stopped, without a verdict, whatever the
// printer would have shown, and the port is closed.
TEST_P(UpdateTest, AStopDuringTheSendEndsTheUpdateStopped) {
    Connect();
    Verdict(SimVerdict::Success);
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    // The stop is asked for from the printer's side while it takes the image's first piece (on
    // the thread that writes it, so only asked for, not waited on).
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        if (model.InDownload()) module.firmware.RequestStop();
        auto r = model.Receive(data, length, far.Config().baudRate);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    ImageFile file(Pattern(200000), &files);
    ASSERT_EQ(Start(file.Path()), 1);
    Finish();
    const UpdateProgress p = ctrl.GetUpdateProgress();
    EXPECT_EQ(p.phase, UpdatePhase::Ended);
    EXPECT_EQ(p.ending, UpdateEnding::Stopped);
    EXPECT_GE(p.updateState, 0);
    EXPECT_LE(p.updateState, members::kUpdateStateAllSent);
    EXPECT_LE(p.sentBytes, 200000u);
    // Direct mode looks for the stop after each write; the writer thread may have sent the
    // rest before the update thread looked.
    if (GetParam().direct) {
        EXPECT_LT(p.sentBytes, 200000u);
        EXPECT_EQ(UpdateWords(p), "stopped at byte " + std::to_string(p.sentBytes) +
                                      " of 200000: the printer may be left without working "
                                      "firmware; send the image again");
    }
    const std::vector<std::string> records = UpdateRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "Update FW  Fail...");
    EXPECT_EQ(printer->Model().Restarts(), 0);
    EXPECT_EQ(Connected(), 0);
}

TEST_P(UpdateTest, WhileAnUpdateRunsOnlyTheSettingsLogAndStateMembersWork) {
    Connect();
    std::atomic<bool> release{false};
    HoldTheImageUntil(release);
    ImageFile file(Pattern(1000), &files);
    ASSERT_EQ(Start(file.Path()), 1);

    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.updateVersion(file.Path(), result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.Connect(GetParam().transport.portType, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.devTest(22, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.resetEDS(0, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.restartDev(result), kSOk);
    EXPECT_EQ(result, 0);
    // The exchange tables: a delete is refused (1, nothing sent), a build step still works.
    EXPECT_EQ(ctrl.setExchgTblInfo(-3, 0, u"", result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.setExchgTblInfo(-1, 0, u"", result), kSOk);
    EXPECT_EQ(result, 2);
    std::optional<std::u16string> text;
    EXPECT_EQ(ctrl.getEDS(0, 0, text), kSOk);
    EXPECT_FALSE(text.has_value() && !text->empty());
    std::optional<std::vector<uint8_t>> values;
    EXPECT_EQ(ctrl.getEDSVal(44, values), kSFalse);
    EXPECT_FALSE(values.has_value());
    EXPECT_EQ(ctrl.put_PID(0x1234), kSOk);
    uint16_t pid = 0xEEEE;
    ctrl.get_PID(pid);
    EXPECT_NE(pid, 0x1234);

    // These keep working.
    EXPECT_EQ(Connected(), 1);
    EXPECT_EQ(ctrl.put_Timeout(3000), kSOk);
    uint32_t timeout = 0;
    ctrl.get_Timeout(timeout);
    EXPECT_EQ(timeout, 3000u);
    EXPECT_EQ(ctrl.saveLogFile(), kSOk);
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(module.firmware.Running());

    release.store(true);
    Finish();
    EXPECT_EQ(Count(RequestKind::Firmware), 1u);
    EXPECT_EQ(Connected(), 0);
}

// A log opened on the image being sent (under its own name or another name of the same file)
// would empty it: the log is not opened then, and the image stays whole. Once the update has
// ended, the name is a log like any other.
TEST_P(UpdateTest, NoLogIsOpenedOnTheImageOfARunningUpdate) {
    Connect();
    std::atomic<bool> release{false};
    HoldTheImageUntil(release);
    const Bytes image = Pattern(1000);
    ImageFile file(image, &files);
    ASSERT_EQ(Start(file.Path()), 1);
    ASSERT_EQ(ctrl.closeLogfile(), kSOk);

    EXPECT_EQ(ctrl.openLogFile(file.Path()), kSOk);
    EXPECT_FALSE(module.TheLogFile.HasFile());
    EXPECT_EQ(files.Contents(file.Path()), std::string(image.begin(), image.end()));
    // Another file is a log as usual meanwhile.
    EXPECT_EQ(ctrl.openLogFile(u"other.log"), kSOk);
    EXPECT_TRUE(module.TheLogFile.HasFile());

    release.store(true);
    Finish();
    ASSERT_EQ(ctrl.closeLogfile(), kSOk);
    EXPECT_EQ(ctrl.openLogFile(file.Path()), kSOk);
    EXPECT_TRUE(module.TheLogFile.HasFile());
    EXPECT_EQ(files.Contents(file.Path()), "");
}

// The member table's flag against the members themselves: each member marked refused during an
// update, called as a front end would with arguments it would act on, leaves the port to the
// update thread: nothing reaches the printer, not even inside the image, and the update goes on.
// (What each reports then, its usual failure value, is in its own tests.)
TEST_P(UpdateTest, EveryMemberMarkedRefusedInAnUpdateStaysOffThePort) {
    Connect();
    std::atomic<bool> release{false};
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (model.InDownload() && !release.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto r = model.Receive(data, length, far.Config().baudRate);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    ImageFile file(Pattern(1000), &files);
    ASSERT_EQ(Start(file.Path()), 1);

    size_t refused = 0;
    for (const members::Member& row : members::kMembers) {
        if (!row.Has(members::kRefusedInUpdate)) continue;
        SCOPED_TRACE(std::string(row.name));
        ++refused;
        const cli::MemberCall* member = cli::FindMember(row.name, row.kind == members::Kind::Put);
        ASSERT_NE(member, nullptr);
        std::vector<cli::Arg> args;
        for (const members::Param& p : row) {
            if (p.type != members::Type::String) {
                args.push_back(int64_t{row.name == "Connect" ? GetParam().transport.portType : 1});
            } else if (row.Has(members::kTakesPath)) {
                args.push_back(std::optional<std::u16string>(file.Path()));
            } else {
                args.push_back(std::optional<std::u16string>(u"0102"));
            }
        }
        const cli::CallResult r = member->invoke(ctrl, args);
        EXPECT_TRUE(r.status == kSOk || r.status == kSFalse);
        EXPECT_FALSE(std::holds_alternative<std::vector<uint8_t>>(r.value));
        EXPECT_TRUE(module.firmware.Running());
        EXPECT_EQ(State(), 0);
    }
    EXPECT_GE(refused, 10u);
    uint16_t pid = 0;
    ctrl.get_PID(pid);
    EXPECT_NE(pid, 1);

    release.store(true);
    Finish();
    EXPECT_EQ(model.DownloadedImage(), Pattern(1000));
    for (const auto& r : printer->Requests()) {
        EXPECT_TRUE(r.kind == RequestKind::Firmware || r.kind == RequestKind::FirmwareImage ||
                    r.kind == RequestKind::Restart)
            << prnsim::RequestKindName(r.kind) << " row " << r.row;
    }
}

TEST_P(UpdateTest, TearingTheModuleDownStopsARunningUpdate) {
    // On the real clock the update would pause 5 s before it looks for a verdict.
    SimPlatform live;
    switch (GetParam().transport.portType) {
        case 1:
            live.AttachSerialPrinter(1, 9600);
            break;
        case 2:
            live.AttachParallelPrinter(1);
            break;
        default:
            live.AttachUsbPrinter(0x1A2B, 0x0C3D);
            break;
    }
    auto owned = std::make_unique<Module>(live);
    CPrnCtrl other(*owned);
    other.put_ioMode(GetParam().direct ? 1 : 0);
    uint8_t result = 0;
    ASSERT_EQ(other.Connect(GetParam().transport.portType, result), kSOk);
    ASSERT_EQ(result, GetParam().transport.connected);
    ImageFile file(Pattern(1000));
    ASSERT_EQ(other.updateVersion(file.Path(), result), kSOk);
    ASSERT_EQ(result, 1);
    const auto start = std::chrono::steady_clock::now();
    owned.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// isConnected while an update owns a parallel port: the update thread reopens and finally closes
// the device, so the caller's thread must make no request on it meanwhile.
class UpdateParallelTest : public UpdateTest {};

INSTANTIATE_TEST_SUITE_P(Modes, UpdateParallelTest,
                         ::testing::Values(Setup{kParallel, true}, Setup{kParallel, false}),
                         SetupName);

TEST_P(UpdateParallelTest, IsConnectedDuringAnUpdateMakesNoRequestOnTheDevice) {
    Connect();
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    const std::thread::id caller = std::this_thread::get_id();
    // The printer answers; the requests made on the caller's thread are counted.
    class CountingLine final : public IParallelLine {
    public:
        CountingLine(IParallelLine& printer, std::thread::id caller)
            : printer_(printer), caller_(caller) {}
        bool QueryStatus(ParallelStatus& status, DeviceError& error) override {
            Count();
            return printer_.QueryStatus(status, error);
        }
        bool Initialise(DeviceError& error) override {
            Count();
            return printer_.Initialise(error);
        }
        bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                       DeviceError& error) override {
            Count();
            return printer_.Negotiate(wanted, granted, error);
        }
        bool SetChannel(IoDir dir, uint8_t address, DeviceError& error) override {
            Count();
            return printer_.SetChannel(dir, address, error);
        }
        bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
            Count();
            return printer_.GetDeviceId(buffer, size, error);
        }
        std::atomic<int> callerRequests{0};

    private:
        void Count() {
            if (std::this_thread::get_id() == caller_) ++callerRequests;
        }
        IParallelLine& printer_;
        const std::thread::id caller_;
    };
    CountingLine line(*printer, caller);
    far.SetParallelLine(&line);
    // The printer holds the image until the test has asked while the update runs.
    std::atomic<bool> release{false};
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (model.InDownload() && !release.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto r = model.Receive(data, length, 0);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    Verdict(SimVerdict::Success);
    ImageFile file(Pattern(1000), &files);
    ASSERT_EQ(Start(file.Path()), 1);
    EXPECT_EQ(Connected(), 1);
    release.store(true);
    // On through the verdict, the restart and the close.
    while (module.firmware.Running()) Connected();
    Finish();
    EXPECT_EQ(line.callerRequests.load(), 0);
    EXPECT_EQ(State(), members::kUpdateStateSucceeded);
    EXPECT_EQ(Connected(), 0);
    far.SetParallelLine(printer);
}

// The values updateState takes during the send: noted by the printer at each piece of the image
// it receives, and at its first look at the status lines.
class UpdateProgressTest : public UpdateTest {};

INSTANTIATE_TEST_SUITE_P(Modes, UpdateProgressTest,
                         ::testing::Values(Setup{kSerial, true}, Setup{kSerial, false}), SetupName);

TEST_P(UpdateProgressTest, ProgressIsPublishedAfterEachPieceOfALargeImage) {
    Connect();
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    std::vector<size_t> pieces;
    std::vector<int16_t> seen;
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        if (model.InDownload()) {
            // The writer thread's progress is published by the update thread: give it a moment.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!seen.empty() && State() == seen.back() &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            pieces.push_back(length);
            seen.push_back(State());
        }
        auto r = model.Receive(data, length, far.Config().baudRate);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    int16_t atVerdict = 0x7FFF;
    far.SetModemStatusHandler([&] {
        if (atVerdict == 0x7FFF) atVerdict = State();
        return ModemStatus{model.Dsr()};
    });
    Verdict(SimVerdict::Failure);
    ImageFile file(Pattern(200000), &files);
    ASSERT_EQ(Start(file.Path()), 1);
    Finish();
    // Writes of at most 64 KiB, whatever the line's pace: 327, 655 and 983 before the last.
    EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(seen, (std::vector<int16_t>{0, 327, 655, 983}));
    // Direct mode publishes after every write, 1000 after the last. The writer thread's last
    // piece empties the ring, which ends the send before it is published.
    EXPECT_EQ(atVerdict, GetParam().direct ? 1000 : 983);
    EXPECT_EQ(State(), members::kUpdateStateRefused);
    EXPECT_EQ(model.DownloadedImage().size(), 200000u);
    EXPECT_EQ(module.firmware.SentBytes(), 200000u);
}

// How a send ends early, on a serial line at its real pace (115200 baud for the download, 11,520
// bytes a second): the printer's bytes are counted as its line takes them.
class UpdateEndTest : public UpdateTest {
protected:
    // Paces the line; stalls it for stallMs after every stallEveryBytes bytes (0: never).
    void PaceLine(uint32_t stallEveryBytes = 0, uint32_t stallMs = 0) {
        auto& far = printer->FarEnd();
        MemoryFarEnd::LinePace pace = MemoryFarEnd::SerialPace();
        pace.busyEveryBytes = stallEveryBytes;
        pace.busyMs = stallMs;
        far.SetLinePace(pace);
        prnsim::PrinterModel& model = printer->Model();
        far.SetWriteHandler([&far, &model, this](const uint8_t* data, size_t length) {
            if (model.InDownload()) got += length;
            auto r = model.Receive(data, length, far.Config().baudRate);
            for (const auto& o : r.outputs) far.Feed(o.bytes);
        });
    }
    // Waits (in real time, bounded) until the printer has taken at least bytes of the image.
    bool WaitGot(size_t bytes) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.load() < bytes && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got.load() >= bytes;
    }

    std::atomic<size_t> got{0};  // image bytes the printer has taken
};

INSTANTIATE_TEST_SUITE_P(Modes, UpdateEndTest,
                         ::testing::Values(Setup{kSerial, true}, Setup{kSerial, false}), SetupName);

// A stop (prnctl's second Ctrl-C, the module's teardown) sends nothing beyond the write under way,
// and the bytes the update says went out are those the printer got.
TEST_P(UpdateEndTest, AStopSendsNothingBeyondTheWriteUnderWay) {
    Connect();
    PaceLine();
    const Bytes image = Pattern(150000);  // 13 s on the line
    ImageFile file(image, &files);
    ASSERT_EQ(Start(file.Path()), 1);
    ASSERT_TRUE(WaitGot(20000));
    const size_t atStop = got.load();
    module.firmware.Stop();
    ASSERT_FALSE(module.firmware.Running());
    const size_t total = got.load();
    // A direct write of at most 64 KiB ends first (the one under way from byte 0: 65,536 in all);
    // the writer thread's is cancelled, so only the bytes its device moved until then went.
    EXPECT_LT(total - atStop, size_t{kMaxWriteRequest});
    EXPECT_LT(total, image.size());
    if (GetParam().direct) {
        EXPECT_EQ(total, size_t{kMaxWriteRequest});
    }
    EXPECT_EQ(module.firmware.SentBytes(), total);
    EXPECT_EQ(Connected(), 0);
    EXPECT_EQ(UpdateRecords().back(), "Update FW  Fail...");
}

// A printer that stops taking bytes for longer than Timeout past the line time of the write under
// way: the update ends with -1 there and sends nothing more, also once the line takes bytes again.
TEST_P(UpdateEndTest, AStalledLineEndsTheSendWhereItStalled) {
    ctrl.put_Timeout(200);
    Connect();
    // A write of 64 KiB takes 5.7 s on the line, so the limit is 5.9 s. The line takes 10,000
    // bytes (0.9 s), then nothing for 8 s, then the rest, which an update that went on after
    // -1 would send within its 13 s of line time.
    PaceLine(10000, 8000);
    ImageFile file(Pattern(150000), &files);
    ASSERT_EQ(Start(file.Path()), 1);
    Finish();
    EXPECT_EQ(State(), members::kUpdateStateIoError);
    // The line's 10,000 bytes began with the download command's three.
    EXPECT_EQ(got.load(), 10000u - 3);
    EXPECT_EQ(module.firmware.SentBytes(), 10000u - 3);
    EXPECT_EQ(Connected(), 0);
    // No verdict was awaited.
    EXPECT_LT(clock.TickCount(), 1000u + kUpdateVerdictPauseMs);
}

// The phase as the printer meets it: Sending while it takes the image, AwaitingVerdict while its
// lines are read, then Ended with the ending, and never a phase that is not running while the
// update thread works.
TEST_P(UpdateProgressTest, ThePhaseFollowsWhatTheUpdateThreadDoes) {
    Connect();
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    // What the update showed while the printer took its image, and while its lines were read:
    // the thread may run to its end before Start returns, so the looks are taken from inside.
    std::vector<UpdateProgress> atWrite;
    std::vector<UpdatePhase> atVerdict;
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        if (model.InDownload()) atWrite.push_back(ctrl.GetUpdateProgress());
        auto r = model.Receive(data, length, far.Config().baudRate);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    far.SetModemStatusHandler([&] {
        atVerdict.push_back(ctrl.GetUpdateProgress().phase);
        return ModemStatus{model.Dsr()};
    });
    Verdict(SimVerdict::Success);
    ImageFile file(Pattern(20000), &files);
    ASSERT_EQ(Start(file.Path()), 1);
    Finish();
    ASSERT_FALSE(atWrite.empty());
    for (const UpdateProgress& seen : atWrite) {
        EXPECT_EQ(seen.phase, UpdatePhase::Sending);
        EXPECT_TRUE(seen.Active());
    }
    ASSERT_FALSE(atVerdict.empty());
    for (UpdatePhase phase : atVerdict) EXPECT_EQ(phase, UpdatePhase::AwaitingVerdict);
    const UpdateProgress p = ctrl.GetUpdateProgress();
    EXPECT_EQ(p.phase, UpdatePhase::Ended);
    EXPECT_EQ(p.ending, UpdateEnding::Accepted);
    EXPECT_TRUE(p.restarted);
    EXPECT_EQ(UpdateWords(p), "updated: the printer took the image and restarts");

    // The next update starts without the last one's ending.
    atWrite.clear();
    Connect();
    Verdict(SimVerdict::Failure);
    ASSERT_EQ(Start(file.Path()), 1);
    Finish();
    ASSERT_FALSE(atWrite.empty());
    for (const UpdateProgress& seen : atWrite) {
        EXPECT_EQ(seen.phase, UpdatePhase::Sending);
        EXPECT_EQ(seen.ending, UpdateEnding::None);
        EXPECT_FALSE(seen.restarted);
    }
    EXPECT_EQ(ctrl.GetUpdateProgress().ending, UpdateEnding::Refused);
}

}  // namespace
}  // namespace prnctrl
