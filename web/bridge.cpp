#include "web/bridge.h"

#include "web/bridge_key.h"
#include "web/gate.h"
#include "web/reply.h"
#include "web/state_events.h"

namespace prnctrl::web {

Bridge::Bridge(CPrnCtrl& control, BridgeOptions options)
    : control_(control),
      options_(std::move(options)),
      files_(options_.files.empty() ? DefaultFilesFolder() : options_.files) {}

Bridge::~Bridge() {
    Stop();
}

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
    hooks.handle = [this](const Request& req, Response& res, const Done& done) {
        if (router_.Route(req, res, done)) return;
        SendError(res, 404, "no such route: " + req.method + " " + req.path);
        done();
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
    // From the link as it is now; the update as it is comes with the first look. The looks
    // between calls ask for the link too, so that a page sees it go without a call, but only
    // while a page listens.
    calls_.Run([this] {
        host::StateWatcher::Subscriber sub;
        sub.sink = [this](const host::StateEvent& e) {
            PublishStateEvent(events_, e);
            if (e.kind == host::StateEvent::Kind::Log) log_.Feed(e.text);
        };
        sub.tellUpdateAtFirstLook = true;
        sub.followLinkBetweenCalls = true;
        sub.listening = [this] { return server_->streams() > 0; };
        watcher_.Subscribe(std::move(sub));
    });
    AddCallRoutes(router_, control_, calls_, files_, watcher_, log_);
    AddBridgeInfoRoute(router_, options_.portType);
    AddEventRoutes(router_, events_);
    AddSessionRoute(router_, port_, key_);
    AddFileRoutes(router_, control_, calls_, files_);
    AddAssetRoutes(router_);
    server_->Start();
    return true;
}

void Bridge::StopCalls() {
    calls_.Close();
    calls_.WaitIdle();
}

void Bridge::Stop() {
    if (stopping_.exchange(true)) return;
    // What still waits for its turn is answered now and never reaches the printer; the call in
    // progress finishes, and its connection has the grace for its answer.
    calls_.Close();
    events_.Stop();
    if (server_) server_->Stop(options_.stopGrace);
    // Its looks end, and so does the log's tap.
    watcher_.Stop();
    // The control is left to whoever stops the bridge only once no call of it runs.
    calls_.Join();
}

}  // namespace prnctrl::web
