// The web bridge under load: eight clients calling at once against the simulated printers.
// Prints the rate and how much the process grew over the calls after a warm-up.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "control/module.h"
#include "sim/sim_platform.h"
#include "web/bridge.h"

namespace {

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Calls from eight clients at once; the number answered.
int Load(uint16_t port, int callsEach) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            for (int k = 0; k < callsEach; ++k) {
                auto res = c.Post("/api/call", R"({"member":"Timeout"})", "application/json");
                if (res && res->status == 200) ++answered;
            }
        });
    }
    for (auto& t : clients) t.join();
    return answered;
}

}  // namespace

int main() {
    char folder[] = "/tmp/prnctrl-bridge-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    prnsim::SimPlatform sim;
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    prnctrl::Module module(sim);
    prnctrl::CPrnCtrl ctrl(module);
    prnctrl::web::BridgeOptions options;
    options.port = 0;
    options.files = folder;
    prnctrl::web::Bridge bridge(ctrl, options);
    std::string error;
    if (!bridge.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Load(bridge.port(), 250);
    const long before = ResidentKib();
    const auto start = std::chrono::steady_clock::now();
    const int answered = Load(bridge.port(), 1250);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = ResidentKib();
    bridge.Stop();
    std::printf("bridge_calls_answered %d\n", answered);
    std::printf("bridge_calls_per_s %.0f\n", answered / seconds);
    std::printf("bridge_rss_growth_kib %ld\n", after - before);
    std::filesystem::remove_all(folder);
    return answered == 8 * 1250 ? 0 : 1;
}
