#include "web/state_events.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "members/member_calls.h"

namespace prnctrl::web {

using nlohmann::json;

namespace {

// The log's bytes as text: each byte one character.
std::string LogBytesToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace

StateEvents::StateEvents(CPrnCtrl& control, EventHub& events)
    : control_(control), events_(events), connected_(members::FindMember("isConnected", false)) {}

void StateEvents::Begin() {
    uint8_t connected = 0;
    control_.get_isConnected(connected);
    lastConnected_ = connected;
}

void StateEvents::CheckConnection() {
    if (!connected_) return;
    const auto r = connected_->invoke(control_, {});
    if (const auto* v = std::get_if<int64_t>(&r.value); v && *v != lastConnected_) {
        lastConnected_ = *v;
        events_.Publish("connection", json{{"isConnected", *v}}.dump());
    }
}

void StateEvents::CheckUpdateState() {
    const UpdateProgress now = control_.GetUpdateProgress();
    if (lastUpdate_ && lastUpdate_->updateState == now.updateState &&
        lastUpdate_->phase == now.phase && lastUpdate_->ending == now.ending) {
        return;
    }
    lastUpdate_ = now;
    events_.Publish("updateState", json{{"value", now.updateState},
                                        {"phase", UpdatePhaseName(now.phase)},
                                        {"ending", UpdateEndingName(now.ending)},
                                        {"sentBytes", now.sentBytes},
                                        {"imageSize", now.imageSize},
                                        {"restarted", now.restarted},
                                        {"text", UpdateWords(now)}}
                                       .dump());
}

void StateEvents::PublishLog(std::string_view bytes) {
    events_.Publish("log", json{{"text", LogBytesToUtf8(bytes)}}.dump());
}

}  // namespace prnctrl::web
