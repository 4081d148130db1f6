// Uses the installed library as a program of its own would: the version it runs with, the member
// table, a control object on the process's module, a property written and read back, a member
// that reads a file, and a Connect that finds no printer. Prints one "ok - " or "not ok - " line
// per check.
#include <prnctrl/prn_ctrl.h>
#include <prnctrl/prnctrl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

static_assert(__cplusplus >= 202002L, "the library's build flags make a program C++20");

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s - %s\n", ok ? "ok" : "not ok", what);
    if (!ok) ++failures;
}

std::u16string Utf16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer SCRATCH-FOLDER\n");
        return 2;
    }
    Check(std::strcmp(prnctrl::LibraryVersion(), PRNCTRL_VERSION) == 0,
          "the library runs with the version its headers name");
    const prnctrl::members::Member* connect =
        prnctrl::members::Find("Connect", prnctrl::members::Kind::Method);
    Check(connect != nullptr && connect->dispid == 5 && connect->paramCount == 1 &&
              connect->result == prnctrl::members::Type::U8,
          "the member table names Connect with its DISPID and types");
    const prnctrl::members::Code* serial =
        connect ? prnctrl::members::FindCode(prnctrl::members::ResultCodes(*connect),
                                             prnctrl::members::kConnectResultSerial)
                : nullptr;
    Check(serial != nullptr && serial->outcome == prnctrl::members::Outcome::Success &&
              !prnctrl::members::WordsOf(*connect).does.empty(),
          "the member table tells Connect's results in words");
    {
        prnctrl::CPrnCtrl control(prnctrl::ProcessModule());
        uint32_t timeout = 0;
        Check(control.put_Timeout(1234) == prnctrl::kSOk &&
                  control.get_Timeout(timeout) == prnctrl::kSOk && timeout == 1234,
              "a Timeout written reads back");
        Check(prnctrl::UpdatePhaseName(control.GetUpdateProgress().phase) == "idle",
              "no update has run");

        const std::string file = std::string(argv[1]) + "/seven.bin";
        std::ofstream(file, std::ios::binary) << "1234567";
        uint32_t size = 0;
        control.FileSize(Utf16(file), size);
        Check(size == 7, "FileSize reads the size of a file");

        // A port index that names no device: Connect fails and says so.
        control.put_Port(9);
        uint8_t connected = 1;
        control.Connect(prnctrl::members::kConnectSerial, connected);
        uint8_t isConnected = 1;
        control.get_isConnected(isConnected);
        Check(connected == prnctrl::members::kConnectResultNone &&
                  isConnected == prnctrl::members::kNotConnected,
              "Connect without a printer fails");
    }
    prnctrl::UnloadProcessModule();
    std::printf("# end\n");
    return failures == 0 ? 0 : 1;
}
