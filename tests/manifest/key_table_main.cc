// key-table-<case> <manifest> <signature>: runs VerifyManifestSignature with this program's key
// table and prints "verified=<0|1>", "crypto_objects=<n>" and one "refused=<reason>" line per
// reason given.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/refusal.h"
#include "fs/file_io.h"
#include "manifest/signed_manifest.h"
#include "platform/fault.h"

namespace {

// Counts kCryptoOpen calls alone, through the int that main passes as context, and returns false
// whatever the call is.
bool CountCall(vornix::platform::FaultCall call, void* context) {
  if (call == vornix::platform::FaultCall::kCryptoOpen) ++*static_cast<int*>(context);
  return false;
}

void PrintReason(void*, const std::string& reason) { std::printf("refused=%s\n", reason.c_str()); }

bool ReadAll(const char* path, vornix::ByteBuffer& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves failbit set without eofbit, so the result is false; an
  // empty file gives true and no bytes.
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 means bad usage or an unreadable input. A refused manifest still exits with 0, so the
  // caller must read the printed lines.
  if (argc != 3) return 2;
  vornix::ByteBuffer manifest, signature;
  if (!ReadAll(argv[1], manifest) || !ReadAll(argv[2], signature)) return 2;
  int crypto_objects = 0;
  vornix::platform::SetFaultHook(&CountCall, &crypto_objects);
  vornix::SetRefusalSink(&PrintReason, nullptr);
  bool verified = vornix::VerifyManifestSignature(manifest, signature);
  std::printf("verified=%d\ncrypto_objects=%d\n", verified ? 1 : 0, crypto_objects);
  return 0;
}
