// On Windows every move is write-through.

#include "support/power_cut.h"

namespace vornix::testing {
extern const bool kMovesAreWriteThrough = true;
}
