#include "web/bridge.h"

#include <chrono>

#include "control/module.h"
#include "web/bridge_key.h"
#include "web/gate.h"
#include "web/reply.h"

namespace prnctrl::web {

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

std::string Bridge::PageAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?key=" + key_;
}

bool Bridge::Start(std::string& error) {
    if (!files_.Create(error)) return false;
    const auto key = LoadOrMakeKey(files_, error);
    if (!key) return false;
    key_ = *key;
    ServerHooks hooks;
    // The policy is made once the port is known; the gate looks it up for each request.
    hooks.admit = [this](const Request& req, Response& res, size_t& bodyLimit) {
        return PassGate(*policy_, GateLimits{options_.maxCallBody, options_.maxUpload}, key_, req,
                        res, bodyLimit);
    };
    hooks.handle = [this](const Request& req, Response& res) {
        if (!router_.Route(req, res))
            SendError(res, 404, "no such route: " + req.method + " " + req.path);
    };
    server_ = std::make_unique<HttpServer>(std::move(hooks), events_, options_.limits);
    std::string why;
    if (!server_->Listen("127.0.0.1", options_.port, port_, why)) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                " (is another program using the port? --port chooses another)";
        server_.reset();
        return false;
    }
    v6Served_ = server_->Listen("::1", port_, port_, why);
    policy_ = std::make_unique<OriginPolicy>(port_, options_.allowOrigins);
    state_.Begin();
    AddCallRoutes(router_, control_, calls_, files_, state_, image_);
    AddEventRoutes(router_, events_);
    AddSessionRoute(router_, port_, key_);
    AddFileRoutes(router_, control_, calls_, files_, image_);
    AddAssetRoutes(router_);

    control_.module().TheLogFile.SetObserver(
        [this](std::string_view text) { state_.PublishLog(text); });
    server_->Start();
    watcher_ = std::thread([this] { WatchState(); });
    return true;
}

void Bridge::Stop() {
    if (stopping_.exchange(true)) return;
    events_.Stop();
    if (server_) server_->Stop(options_.stopGrace);
    if (watcher_.joinable()) watcher_.join();
    if (server_) control_.module().TheLogFile.SetObserver(nullptr);
}

void Bridge::WatchState() {
    while (!stopping_) {
        std::this_thread::sleep_for(options_.statePoll);
        if (stopping_ || !server_ || server_->streams() == 0) continue;
        calls_.Run([&] {
            state_.CheckConnection();
            state_.CheckUpdateState();
            return 0;
        });
    }
}

}  // namespace prnctrl::web
