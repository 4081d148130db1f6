#include "web/state_events.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/utf.h"

namespace prnctrl::web {

using nlohmann::json;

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
            events.Publish("log", json{{"text", Latin1ToUtf8(event.text)}}.dump());
            return;
    }
}

}  // namespace prnctrl::web
