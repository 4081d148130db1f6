#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/prn_ctrl.h"
#include "host/call_serializer.h"
#include "host/state_watcher.h"
#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/http.h"
#include "web/http_server.h"
#include "web/log_view.h"
#include "web/origin_policy.h"
#include "web/routes.h"

namespace prnctrl::web {

struct BridgeOptions {
    uint16_t port = 8411;  // 0: any free port (tests)
    std::vector<std::string> allowOrigins;
    std::filesystem::path files;
    size_t maxCallBody = 1u << 20;
    size_t maxUpload = 64u << 20;
    // How often the link and the firmware progress are looked at while a page listens for
    // events.
    std::chrono::milliseconds statePoll{host::kStateLookInterval};
    // Connect's port type for the printer the bridge serves (1 for --serial ...), which the
    // page preselects; none when no transport was chosen.
    std::optional<uint32_t> portType;
    // How long a stop waits for the requests in progress.
    std::chrono::milliseconds stopGrace{2000};
    ServerLimits limits;
};

// The member table of one control object over HTTP on the loopback interface, for browser
// pages: GET /api/members, POST /api/call, GET /api/events (server-sent events), file uploads
// into the files folder, and the client library at /prnctrl.js. Calls run one at a time in
// arrival order. The API takes only requests that carry the bridge's key.
class Bridge {
public:
    Bridge(CPrnCtrl& control, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Listens on 127.0.0.1 and, where the system has it, ::1. False with the reason when the
    // port cannot be had, or the files folder or the key cannot be made.
    bool Start(std::string& error);
    // The first step of a stop: the calls still waiting for their turn are answered 503 at
    // once, and so is every later one, so that nothing more reaches the printer; returns once
    // the call in progress has ended (each call ends within its own time limit). The page, the
    // event streams and their news of a running update are still served.
    void StopCalls();
    // Stops the calls (as StopCalls, without waiting for the one in progress), stops listening,
    // ends the event streams, and waits for the requests in progress for at most the stop's
    // grace before it closes their connections; returns once no call of the control runs.
    void Stop();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:8411", and "http://[::1]:8411" when that is served too.
    std::vector<std::string> Addresses() const;
    const FilesFolder& files() const { return files_; }
    // The key the API asks for, once started.
    const std::string& key() const { return key_; }
    // The event streams open now.
    int streams() const { return server_ ? server_->streams() : 0; }
    // The calls of requests waiting for their turn.
    size_t waitingCalls() const { return calls_.Waiting(); }
    // "http://127.0.0.1:8411/?key=...": the page's address with the key, which it trades for a
    // cookie.
    std::string PageAddress() const;

private:
    CPrnCtrl& control_;
    BridgeOptions options_;
    FilesFolder files_;
    std::unique_ptr<OriginPolicy> policy_;
    EventHub events_;
    LogView log_{events_};
    // The calls of requests run on the serializer's own thread, so that no request waits.
    host::CallSerializer calls_{host::CallSerializer::Worker::Own};
    host::StateWatcher watcher_{control_, calls_, options_.statePoll};
    Router router_;
    std::string key_;
    std::unique_ptr<HttpServer> server_;
    std::atomic<bool> stopping_{false};
    uint16_t port_ = 0;
    bool v6Served_ = false;
};

}  // namespace prnctrl::web
