// The program's side of the host core's test seam: no call ever fails on
// purpose. Weak, so that a test build's definition takes its place.
#include "system_seam.h"

namespace rfxhost {

__attribute__((weak)) int injectedHostFault(HostCall) {
    return 0;
}

}  // namespace rfxhost
