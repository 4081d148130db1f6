#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/prn_ctrl.h"
#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/origin_policy.h"
#include "web/state_events.h"

namespace httplib {
class Server;
}

namespace prnctrl::web {

struct BridgeOptions {
    uint16_t port = 8411;  // 0: any free port (tests)
    std::vector<std::string> allowOrigins;
    std::filesystem::path files;
    size_t maxCallBody = 1u << 20;
    size_t maxUpload = 64u << 20;
    // How often the firmware progress is looked at while a page listens for events.
    std::chrono::milliseconds statePoll{200};
};

// The member table of one control object over HTTP on the loopback interface, for browser
// pages: GET /api/members, POST /api/call, GET /api/events (server-sent events), file uploads
// into the files folder, and the client library at /prnctrl.js. Calls run one at a time in
// arrival order.
class Bridge {
public:
    Bridge(CPrnCtrl& control, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Listens on 127.0.0.1 and, where the system has it, ::1. False with the reason when the
    // port cannot be had or the files folder cannot be made.
    bool Start(std::string& error);
    // Ends the event streams, stops listening and waits for the requests in progress.
    void Stop();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:8411", and "http://[::1]:8411" when that is served too.
    std::vector<std::string> Addresses() const;
    const FilesFolder& files() const { return files_; }

private:
    void Setup(httplib::Server& server);
    void WatchState();

    CPrnCtrl& control_;
    BridgeOptions options_;
    FilesFolder files_;
    std::unique_ptr<OriginPolicy> policy_;
    EventHub events_;
    StateEvents state_{control_, events_};
    CallQueue calls_;
    std::unique_ptr<httplib::Server> v4_;
    std::unique_ptr<httplib::Server> v6_;
    std::thread v4Thread_;
    std::thread v6Thread_;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> listeners_{0};
    uint16_t port_ = 0;
    bool v6Served_ = false;
};

}  // namespace prnctrl::web
