/*
 * Gives the version string that was compiled into the library itself.
 */
#include "prnctrl/prnctrl.h"

namespace prnctrl {

const char* LibraryVersion() {
    return PRNCTRL_VERSION;
}

}  // namespace prnctrl
