#include "web/state_events.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

void PublishStateEvent(EventHub& events, const host::StateEvent& event) {
    switch (event.kind) {
        case host::StateEvent::Kind::Connection:
            events.Publish("connection", json{{"isConnected", event.connected}}.dump());
            return;
        case host::StateEvent::Kind::Update: {
            const UpdateProgress& now = event.update;
            events.Publish("updateState", json{{"value", now.updateState},
                                               {"phase", UpdatePhaseName(now.phase)},
                                               {"ending", UpdateEndingName(now.ending)},
                                               {"sentBytes", now.sentBytes},
                                               {"imageSize", now.imageSize},
                                               {"restarted", now.restarted},
                                               {"text", UpdateWords(now)}}
                                              .dump());
            return;
        }
        case host::StateEvent::Kind::Log:
            events.Publish("log", json{{"text", LogBytesToUtf8(event.text)}}.dump());
            return;
    }
}

}  // namespace prnctrl::web
