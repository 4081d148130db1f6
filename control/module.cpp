#include "control/module.h"

#include <array>
#include <atomic>

#include "control/member_guard.h"
#include "control/process_module.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace prnctrl {

Module::Module(Platform& platform_)
    : platform(platform_),
      usbPort(platform_, portShared),
      parallelPort(platform_, portShared),
      serialPort(platform_, portShared),
      TheLogFile(platform_.clock, platform_.files) {
    for (CBPort* port : Ports()) {
        port->SetReadStop([this] { return readCancel && readCancel(); });
    }
}

// The members go in reverse order of their construction, the log first; each port's destructor
// closes its device. The active port is only a reference and needs nothing of its own.
Module::~Module() = default;

std::array<CBPort*, 3> Module::Ports() {
    return {&usbPort, &parallelPort, &serialPort};
}

void Module::WakeReads() {
    for (CBPort* port : Ports()) port->WakeRead();
}

void Module::CloseActivePort() {
    CBPort* port = ActivePort.exchange(nullptr);
    if (port != nullptr) port->ClosePort();
}

bool Module::CanUnload() {
    if (ActivePort.load() != nullptr) return false;
    if (!firmware.ReapEnded()) return false;
    return !HoldsThreads();
}

bool UpdateOwnsPort(const Module& module) {
    return module.firmware.Running();
}

bool Module::HoldsThreads() const {
    return firmware.ThreadExists() || usbPort.ThreadsRunning() || parallelPort.ThreadsRunning() ||
           serialPort.ThreadsRunning();
}

namespace {

// Built on first use and ended explicitly: a static Module would be destroyed by the exit
// handlers, which also run at process exit, after the port threads are gone.
std::atomic<Module*> theProcessModule{nullptr};

}  // namespace

Module& ProcessModule() {
    static Module* const module = [] {
        auto* built = new Module(SystemPlatform());
        theProcessModule.store(built);
        return built;
    }();
    return *module;
}

void UnloadProcessModule() {
    Module* module = theProcessModule.load();
    if (module == nullptr) return;
    if (module->HoldsThreads()) {
        module->TheLogFile.Flush();
        return;
    }
    delete theProcessModule.exchange(nullptr);
}

bool ProcessModuleCanUnload() {
    return ProcessModule().CanUnload();
}

void ExitProcessModule() {
    if (Module* module = theProcessModule.load()) module->TheLogFile.WriteOutAtExit();
}

}  // namespace prnctrl
