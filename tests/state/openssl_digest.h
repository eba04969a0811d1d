#ifndef VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_
#define VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace vornix::testing {

// SHA-256 of bytes in lowercase hex as the openssl command computes it, so that expected state
// files never depend on the code under test.
inline std::string OpensslSha256Hex(const std::string& bytes) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("input"), bytes);
  std::string command = "openssl dgst -sha256 -r '" + dir.Join("input") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen " << command;
    return {};
  }
  char line[256] = {};
  bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  int status = pclose(pipe);
  if (!read || status != 0) {
    ADD_FAILURE() << command << " failed with status " << status;
    return {};
  }
  return std::string(line, 64);
}

// The state file form of a state text, checksummed by openssl.
inline std::string StateFileOf(const std::string& text) {
  return text + "checksum=" + OpensslSha256Hex(text) + "\n";
}

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_
