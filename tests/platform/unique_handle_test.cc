// The owners of a file and of an object are two kinds on every platform, so that handing one
// where the other is wanted fails to build here, not only in the Windows build.
#include "platform/unique_handle.h"

#include <type_traits>

namespace vornix::platform {
namespace {

static_assert(!std::is_same_v<UniqueFileHandle, UniqueObjectHandle>);
static_assert(!std::is_convertible_v<UniqueObjectHandle, UniqueFileHandle>);
static_assert(!std::is_convertible_v<UniqueFileHandle, UniqueObjectHandle>);
static_assert(!std::is_assignable_v<UniqueFileHandle&, UniqueObjectHandle>);
static_assert(!std::is_assignable_v<UniqueObjectHandle&, UniqueFileHandle>);

}  // namespace
}  // namespace vornix::platform
