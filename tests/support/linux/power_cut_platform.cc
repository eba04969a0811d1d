// On Linux a move reaches the disk only with its directory's flush.

#include "support/power_cut.h"

namespace vornix::testing {
extern const bool kMovesAreWriteThrough = false;
}
