#pragma once

#include <cstdint>

namespace prnsim {

class SimPlatform;

// The simulated printers a front end offers for trying things without a printer (prnctl --sim,
// the Python module's sim=): one on each transport.
constexpr uint16_t kFrontEndUsbVid = 0x1A2B;
constexpr uint16_t kFrontEndUsbPid = 0x0C3D;
constexpr unsigned kFrontEndPortNumber = 1;  // COM1 and LPT1
constexpr uint32_t kFrontEndSerialBaud = 9600;

// Attaches them: a USB printer with the identifiers above, one on LPT1 and one on COM1.
void AttachFrontEndPrinters(SimPlatform& sim);

}  // namespace prnsim
