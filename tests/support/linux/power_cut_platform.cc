#include "support/power_cut.h"

namespace vornix::testing {
extern const bool kMovesAreWriteThrough = false;
}
