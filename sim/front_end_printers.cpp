/*
 * Attaches one simulated printer per transport to the given platform, using the fixed identifiers
 * from the header.
 */
#include "sim/front_end_printers.h"

#include "sim/sim_platform.h"

namespace prnsim {

void AttachFrontEndPrinters(SimPlatform& sim) {
    sim.AttachUsbPrinter(kFrontEndUsbVid, kFrontEndUsbPid);
    sim.AttachParallelPrinter(kFrontEndPortNumber);
    sim.AttachSerialPrinter(kFrontEndPortNumber, kFrontEndSerialBaud);
}

}  // namespace prnsim
