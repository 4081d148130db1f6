#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace prnctrl::test {

// File dialogs that answer from a queue, a path or "cancelled" (also when the queue is empty),
// and record every request.
class FakeFileDialogs final : public IFileDialogs {
public:
    std::optional<std::u16string> Show(const FileDialogRequest& request) override;

    void Answer(std::optional<std::u16string> path);
    std::vector<FileDialogRequest> Requests() const;

private:
    mutable std::mutex lock_;
    std::deque<std::optional<std::u16string>> answers_;
    std::vector<FileDialogRequest> requests_;
};

}  // namespace prnctrl::test
