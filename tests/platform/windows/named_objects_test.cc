// The launch event's Windows form: a named manual-reset event that the creator waits on and the
// launcher opens by name and sets.
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

std::string Name(const std::string& what) {
  return "Local\\VornixMicroClient-launch-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         what;
}

bool IsSignalled(const NamedEvent& event) {
  return WaitForSingleObject(event.handle().get(), 0) == WAIT_OBJECT_0;
}

TEST(NamedEventTest, CreatedUnsetThenSetByNameAndStaysSet) {
  NamedEvent event;
  ASSERT_TRUE(event.Create(Name("set")));
  EXPECT_FALSE(IsSignalled(event));
  EXPECT_TRUE(SignalNamedEvent(Name("set")));
  // Manual reset: a wait does not consume the signal, and a second signal changes nothing.
  EXPECT_TRUE(IsSignalled(event));
  EXPECT_TRUE(IsSignalled(event));
  EXPECT_TRUE(SignalNamedEvent(Name("set")));
  EXPECT_TRUE(IsSignalled(event));
  event.Close();
  EXPECT_FALSE(event.valid());
  // The event went with its last handle: a late launcher finds nothing to set.
  EXPECT_FALSE(SignalNamedEvent(Name("set")));
}

TEST(NamedEventTest, SignalRefusesWhatIsNotTheEvent) {
  EXPECT_FALSE(SignalNamedEvent(Name("missing")));
  EXPECT_FALSE(SignalNamedEvent("Global\\not-local"));
  EXPECT_FALSE(SignalNamedEvent("Local\\"));
  // A mutex of that name is not an event.
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(Name("mutex")));
  EXPECT_FALSE(SignalNamedEvent(Name("mutex")));
}

TEST(NamedEventTest, TheLauncherMaySetButNotWait) {
  NamedEvent event;
  ASSERT_TRUE(event.Create(Name("rights")));
  std::wstring wide;
  ASSERT_TRUE(WidenWtf8(Name("rights"), wide));
  // The access the launcher's side asks for: EVENT_MODIFY_STATE and nothing more.
  HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(SetEvent(opened), 0);
  CloseHandle(opened);
  EXPECT_TRUE(IsSignalled(event));
}

TEST(ObjectPathTest, WindowsHasNoObjectDirectoryAndNamesStayAsTheyAre) {
  std::string directory;
  EXPECT_FALSE(ObjectDirectory(directory));
  std::string path;
  ASSERT_TRUE(ObjectPath("Local\\VornixMicroClient-state-1", path));
  EXPECT_EQ(path, "Local\\VornixMicroClient-state-1");
  EXPECT_FALSE(ObjectPath("VornixMicroClient-state-1", path));
}

}  // namespace
}  // namespace vornix::platform
