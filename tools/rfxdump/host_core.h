// rfxdump's view of the host core: the core's names, used unqualified
// throughout rfxdump's formats, SQLite writer and command line.
#pragma once

#include "rfxhost.h"

namespace rfxdump {
using namespace rfxhost;
}  // namespace rfxdump
