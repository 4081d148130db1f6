/*
 * Show takes the answers in the order Answer queued them; one lock guards both the queue and the
 * recorded requests.
 */
#include "tests/support/fake_dialogs.h"

namespace prnctrl::test {

std::optional<std::u16string> FakeFileDialogs::Show(const FileDialogRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the answer is chosen, so cancelled dialogs appear in Requests too.
    requests_.push_back(request);
    if (answers_.empty()) return std::nullopt;
    std::optional<std::u16string> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void FakeFileDialogs::Answer(std::optional<std::u16string> path) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.push_back(std::move(path));
}

std::vector<FileDialogRequest> FakeFileDialogs::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

}  // namespace prnctrl::test
