// The web bridge under load: eight clients calling at once against the simulated printers, alone
// and again with 64 idle event streams and 40 clients that send their request heads slowly.
// Prints the rates and how much the process grew over the calls after a warm-up, and while eight
// clients download a 64 MiB file and read no more than the head of the answer.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/module.h"
#include "sim/sim_platform.h"
#include "tests/support/http_client.h"
#include "tests/support/process_status.h"
#include "web/bridge.h"

namespace {

// Calls per client in each measured run.
constexpr int kCalls = 5000;

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Calls from eight clients at once; the number answered.
int Load(uint16_t port, const std::string& key, int callsEach) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            prnctrl::test::HttpClient c("127.0.0.1", port);
            c.set_default_headers({{"Authorization", "Bearer " + key}});
            for (int k = 0; k < callsEach; ++k) {
                auto res = c.Post("/api/call", R"({"member":"Timeout"})", "application/json");
                if (res && res->status == 200) ++answered;
            }
        });
    }
    // The threads hold references to this function's locals, so all must end before it returns.
    for (auto& t : clients) t.join();
    return answered;
}

// What a loaded bridge also carries: event streams nobody reads from, and clients that send a
// byte of their request head now and then (each opened again when the bridge closes it).
class Burden {
public:
    Burden(uint16_t port, const std::string& key) : port_(port), key_(key) {
        for (int i = 0; i < 64; ++i) {
            auto& s = streams_.emplace_back(io_);
            s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
            const std::string head =
                "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nAuthorization: Bearer " + key + "\r\n\r\n";
            net::write(s, net::buffer(head));
        }
        // These sockets start closed; the first Trickle pass connects them.
        for (int i = 0; i < 40; ++i) slow_.emplace_back(io_);
        trickle_ = std::thread([this] {
            while (!done_) {
                for (auto& s : slow_) Trickle(s);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~Burden() {
        // The flag is checked once per pass, so the join can wait out a 200 ms pause. The sockets
        // are destroyed only after it, when the thread no longer uses them.
        done_ = true;
        trickle_.join();
    }

private:
    void Trickle(tcp::socket& s) {
        boost::system::error_code ec;
        if (!s.is_open()) {
            s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
            if (ec) return;
            sent_[&s] = 0;
        }
        // The head has no blank line, so it never completes, even when the index wraps. It is 4050
        // bytes long: at one byte per 200 ms, a pass through it takes over 13 minutes.
        static const std::string kHead =
            "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'x');
        size_t& at = sent_[&s];
        net::write(s, net::buffer(kHead.data() + at % kHead.size(), 1), ec);
        ++at;
        // A closed socket is connected again on the next pass, with its count back at 0.
        if (ec) s.close(ec);
    }

    uint16_t port_;
    std::string key_;
    // Declared before the sockets so that it outlives them. Nothing runs it, as every operation
    // here is synchronous.
    net::io_context io_;
    std::list<tcp::socket> streams_;
    std::list<tcp::socket> slow_;
    // Keyed by address, which holds because list elements don't move.
    std::map<tcp::socket*, size_t> sent_;
    std::atomic<bool> done_{false};
    std::thread trickle_;
};

// How much the process grows while eight clients download a 64 MiB file of the files folder and
// read only the head of each answer.
long DownloadGrowthKib(uint16_t port, const std::string& key, const std::string& folder) {
    {
        std::ofstream big(folder + "/big.bin", std::ios::binary);
        const std::string block(1 << 20, 'B');
        for (int i = 0; i < 64; ++i) big << block;
    }
    const long before = prnctrl::test::StatusKib("VmRSS");
    net::io_context io;
    std::list<tcp::socket> clients;
    const std::string head =
        "GET /api/files?name=big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + key + "\r\n\r\n";
    for (int i = 0; i < 8; ++i) {
        auto& c = clients.emplace_back(io);
        c.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        net::write(c, net::buffer(head));
    }
    for (auto& c : clients) {
        std::string got;
        char buffer[4096];
        boost::system::error_code ec;
        while (got.find("\r\n\r\n") == std::string::npos && !ec) {
            got.append(buffer, c.read_some(net::buffer(buffer), ec));
        }
    }
    return prnctrl::test::StatusKib("VmRSS") - before;
}

double Rate(uint16_t port, const std::string& key, int callsEach, int& answered) {
    const auto start = std::chrono::steady_clock::now();
    answered = Load(port, key, callsEach);
    // Only answered calls count: 40000 in 4 s gives 10000, while failed ones lower the rate.
    return answered /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    Load(bridge.port(), bridge.key(), 1250);
    const long before = prnctrl::test::StatusKib("VmRSS");
    int answered = 0;
    const double rate = Rate(bridge.port(), bridge.key(), kCalls, answered);
    const long after = prnctrl::test::StatusKib("VmRSS");
    int answeredLoaded = 0;
    double loaded = 0;
    {
        Burden burden(bridge.port(), bridge.key());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        loaded = Rate(bridge.port(), bridge.key(), kCalls, answeredLoaded);
    }
    const long download = DownloadGrowthKib(bridge.port(), bridge.key(), folder);
    bridge.Stop();
    std::printf("bridge_calls_answered %d\n", answered);
    std::printf("bridge_calls_per_s %.0f\n", rate);
    std::printf("bridge_rss_growth_kib %ld\n", after - before);
    std::printf("bridge_calls_per_s_loaded %.0f\n", loaded);
    std::printf("bridge_loaded_ratio %.2f\n", loaded / rate);
    std::printf("bridge_download_rss_growth_kib %ld\n", download);
    std::filesystem::remove_all(folder);
    return answered == 8 * kCalls && answeredLoaded == 8 * kCalls ? 0 : 1;
}
