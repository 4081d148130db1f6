#pragma once

#include "platform/spooler.h"

namespace prnctrl {

// The local print spooler through the Win32 printing API.
class Win32Spooler final : public ISpooler {
public:
    bool ListLocalQueues(std::vector<std::u16string>& names) override;
    std::unique_ptr<IPrintQueue> OpenQueue(const std::u16string& name) override;
    std::u16string UpperCase(const std::u16string& text) override;
};

}  // namespace prnctrl
