#include "web/log_view.h"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/utf.h"

namespace prnctrl::web {

LogView::LogView(EventHub& events) : events_(events) {}

void LogView::Feed(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    transcript_.Feed(text);
    PublishLocked();
}

void LogView::Settle() {
    std::lock_guard<std::mutex> guard(lock_);
    transcript_.ShowPending();
    PublishLocked();
}

void LogView::PublishLocked() {
    std::string text = lines_.str();
    if (text.empty()) return;
    lines_.str("");
    events_.Publish("transcript", nlohmann::json{{"text", Latin1ToUtf8(text)}}.dump());
}

}  // namespace prnctrl::web
