// That a private key's bytes are gone from the heap once the numbers that held them are freed:
// Linux only, because it reads the heap's range from /proc.

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "publisher/rsa_key_der.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

constexpr int kFound = 1;
constexpr int kNotDecoded = 2;
constexpr int kNoHeap = 3;

// Whether bytes stand anywhere in the heap of this process, freed blocks included.
bool InHeap(const uint8_t* bytes, size_t size, bool& found) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("[heap]") == std::string::npos) continue;
    std::istringstream range(line);
    uintptr_t start = 0;
    uintptr_t end = 0;
    char dash = 0;
    range >> std::hex >> start >> dash >> end;
    found = memmem(reinterpret_cast<const void*>(start), end - start, bytes, size) != nullptr;
    return true;
  }
  return false;
}

// args: a PEM private key. Decodes it in a fresh process, wipes the numbers as every caller does,
// and looks for part of the private exponent in the heap that the decoding used and freed.
VORNIX_CHILD_MODE(private_key_left_in_heap) {
  const std::string pem = testing::ReadFileOrDie(args[0]);
  std::array<uint8_t, 32> slice{};
  {
    RsaPrivateNumbers numbers;
    if (!DecodeRsaPrivateKeyPem(pem, numbers) || numbers.private_exponent.size() < 96) {
      return kNotDecoded;
    }
    std::copy_n(numbers.private_exponent.begin() + 64, slice.size(), slice.begin());
    Wipe(numbers);
  }
  bool found = false;
  if (!InHeap(slice.data(), slice.size(), found)) return kNoHeap;
  return found ? kFound : 0;
}

TEST(RsaKeyDerWipeTest, NoPrivateNumberOutlivesTheDecodingInFreedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks poisoned, and reading them is an error";
#endif
  for (const char* name : {"test_private_key.pem", "test_private_key_pkcs1.pem"}) {
    const testing::ProgramResult result =
        testing::RunProgram(testing::ChildArgv("private_key_left_in_heap",
                                               {std::string(VORNIX_TEST_DATA_DIR) + "/" + name}),
                            30000);
    ASSERT_TRUE(result.exited) << name;
    EXPECT_EQ(result.exit_code, 0)
        << name << ": "
        << (result.exit_code == kFound ? "the private exponent is in the heap"
                                       : "the check could not run");
  }
}

}  // namespace
}  // namespace vornix::platform
