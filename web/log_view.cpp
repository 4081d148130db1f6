#include "web/log_view.h"

#include <nlohmann/json.hpp>
#include <string>

namespace prnctrl::web {

namespace {

// The transcript's text as UTF-8: it passes the log's bytes above 0x7F on as they came, each
// one a character of its own.
std::string Latin1ToUtf8(std::string_view bytes) {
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
