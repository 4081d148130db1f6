/*
 * Runs the loopback HTTP service: Start binds an IPv4 listener and, where it can, an IPv6 one on
 * the same port, then starts a thread for each and a watcher that polls the control's state. Both
 * servers share the routes, call queue, event hub and gate that Setup wires up. Stop ends the
 * event streams before it joins the threads; stopping_ stays set, so one Bridge object serves one
 * run.
 */
#include "web/bridge.h"

#include <algorithm>
#include <chrono>

#include <httplib.h>

#include "control/module.h"
#include "web/gate.h"
#include "web/routes.h"

namespace prnctrl::web {

using httplib::Server;

namespace {

// An open event stream keeps a pool thread until it ends, so the streams and other requests on one
// server share these 32.
constexpr size_t kEventStreamThreads = 32;

}  // namespace

Bridge::Bridge(CPrnCtrl& control, BridgeOptions options)
    : control_(control),
      options_(std::move(options)),
      files_(options_.files.empty() ? DefaultFilesFolder() : options_.files) {}

Bridge::~Bridge() { Stop(); }

std::vector<std::string> Bridge::Addresses() const {
    std::vector<std::string> out{"http://127.0.0.1:" + std::to_string(port_)};
    if (v6Served_) out.push_back("http://[::1]:" + std::to_string(port_));
    return out;
}

bool Bridge::Start(std::string& error) {
    if (!files_.Create(error)) return false;
    v4_ = std::make_unique<Server>();
    Setup(*v4_);
    int port = -1;
    if (options_.port == 0) {
        port = v4_->bind_to_any_port("127.0.0.1");
    } else if (v4_->bind_to_port("127.0.0.1", options_.port)) {
        port = options_.port;
    }
    // Both ways of binding leave -1 on failure, so one test covers them.
    if (port <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                " (is another program using the port? --port chooses another)";
        v4_.reset();
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    state_.Begin();
    policy_ = std::make_unique<OriginPolicy>(port_, options_.allowOrigins);
    v6_ = std::make_unique<Server>();
    Setup(*v6_);
    // IPv6 takes the port IPv4 got, even one the system picked; if that bind fails, IPv4 serves
    // alone.
    v6Served_ = v6_->bind_to_port("::1", port_);
    if (!v6Served_) v6_.reset();

    control_.module().TheLogFile.SetObserver(
        [this](std::string_view text) { state_.PublishLog(text); });
    v4Thread_ = std::thread([this] { v4_->listen_after_bind(); });
    if (v6_) v6Thread_ = std::thread([this] { v6_->listen_after_bind(); });
    watcher_ = std::thread([this] { WatchState(); });
    // Serve before saying so: stop() before the listener runs would be lost.
    for (int i = 0; i < 200 && !(v4_->is_running() && (!v6_ || v6_->is_running())); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Bridge::Stop() {
    if (stopping_.exchange(true)) return;
    // A stream may be waiting in the hub for up to 15 seconds; this wakes it so that the joins
    // below need not wait that out.
    events_.Stop();
    if (v4_) v4_->stop();
    if (v6_) v6_->stop();
    if (v4Thread_.joinable()) v4Thread_.join();
    if (v6Thread_.joinable()) v6Thread_.join();
    if (watcher_.joinable()) watcher_.join();
    // v4_ is null when Start never ran or failed, and then no observer was set.
    if (v4_) control_.module().TheLogFile.SetObserver(nullptr);
}

void Bridge::WatchState() {
    while (!stopping_) {
        std::this_thread::sleep_for(options_.statePoll);
        // With no stream open the control is left alone.
        if (stopping_ || listeners_ == 0) continue;
        // Goes through the queue so that the checks do not overlap a page's call.
        calls_.Run([&] {
            state_.CheckConnection();
            state_.CheckUpdateState();
            return 0;
        });
    }
}

void Bridge::Setup(Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kEventStreamThreads); };
    // The server has a single limit for all bodies, so it takes the larger one; the gate is given
    // both.
    server.set_payload_max_length(std::max(options_.maxUpload, options_.maxCallBody));
    // The policy is made once the port is known, after the first server is set up: the gate
    // looks it up for each request.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return PassGate(*policy_, GateLimits{options_.maxCallBody, options_.maxUpload}, req, res)
                   ? Server::HandlerResponse::Unhandled
                   : Server::HandlerResponse::Handled;
    });
    AddCallRoutes(server, control_, calls_, files_, state_);
    AddEventRoutes(server, events_, stopping_, listeners_);
    AddFileRoutes(server, control_, calls_, files_);
    AddAssetRoutes(server);
}

}  // namespace prnctrl::web
