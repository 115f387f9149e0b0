// The program's side of the test seam: no step ever fails on purpose. Weak,
// so that the test build's definition takes its place.
#include "fault_seam.h"

namespace rfxdump {

__attribute__((weak)) int injectedFault(Step) {
    return 0;
}

}  // namespace rfxdump
