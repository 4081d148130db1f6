/*
 * Translates a member's name into its DISPID with a table fixed at compile time. DispIdOf goes
 * through the entries in order and returns the number of the first whose name is equal.
 */
#include <array>
#include <utility>

#include "cli/members.h"

namespace prnctrl::cli {

namespace {

// The DISPIDs of the type library, by member name (a property's two halves share one).
constexpr std::array<std::pair<std::string_view, int32_t>, 38> kDispIds{{
    {"Port", 1},          {"Timeout", 2},          {"Connect", 5},          {"Disconnect", 6},
    {"PID", 7},           {"VID", 8},              {"isConnected", 10},     {"getEDS", 12},
    {"getPrnInfo", 13},   {"setEDS", 16},          {"resetEDS", 17},        {"updateVersion", 18},
    {"updateState", 19},  {"dotTest", 20},         {"dotCheck", 21},        {"dotSet", 22},
    {"FileSize", 28},     {"Export", 30},          {"Import", 31},          {"GetDownLoadFile", 32},
    {"restartDev", 33},   {"openLogFile", 34},     {"saveLogFile", 35},     {"closeLogfile", 36},
    {"getEDSVal", 37},    {"LPTMode", 38},         {"LPTPortIdx", 39},      {"exitRestart", 40},
    {"devTest", 41},      {"baud", 42},            {"setMAC", 43},          {"initDevice", 44},
    {"setDevVal", 45},    {"devTestEx", 46},       {"devTestEx4", 47},      {"getExchgTblInfo", 48},
    {"setExchgTblInfo", 49}, {"ioMode", 50},
}};

}  // namespace

// Names must match exactly, case included: "LPTMode" gives 38, "lptmode" gives 0. 0 means unknown,
// which works because no entry has that number. A new entry needs the array's size raised with it,
// or the table does not compile.
int32_t DispIdOf(std::string_view name) {
    for (const auto& [member, id] : kDispIds) {
        if (member == name) return id;
    }
    return 0;
}

}  // namespace prnctrl::cli
