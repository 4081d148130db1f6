#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"

namespace prnctrl {

// The operating system's own clock and files, for the platform of this machine.
class SystemClock final : public IClock {
public:
    TimeOfDay LocalTime() override;
    uint32_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;
};

class SystemFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path) override;
};

}  // namespace prnctrl
