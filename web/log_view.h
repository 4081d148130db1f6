#pragma once

#include <mutex>
#include <sstream>
#include <string_view>

#include "host/log_transcript.h"
#include "web/event_hub.h"

namespace prnctrl::web {

// The log as the page shows it: the transcript that prnctl log prints, made from the log's text
// as the control writes it and published as "transcript" {"text": whole lines} events.
class LogView {
public:
    explicit LogView(EventHub& events);

    // A piece of the log's text, each byte one character: the lines it completes are published.
    // On the thread that writes the log, under the log's lock.
    void Feed(std::string_view text);
    // The log is quiet (a call has ended): a transfer that waited for more of its hex lines is
    // shown now.
    void Settle();

private:
    void PublishLocked();

    EventHub& events_;
    std::mutex lock_;
    std::ostringstream lines_;
    host::LogTranscript transcript_{lines_, {}};
};

}  // namespace prnctrl::web
