// A host program of the shared client library that carries the tests' key as its own resource:
// prints the library's version and its verdict on version SEQUENCE of ROOT. The library must
// judge with the key built into itself, never with its host's.
#include <cstdio>
#include <cstdlib>

#include "vornix/client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: client-library-probe ROOT SEQUENCE\n");
    return 2;
  }
  const vornix_status status = vornix_verify_version(argv[1], std::strtoull(argv[2], nullptr, 10));
  std::printf("%s %s\n", vornix_client_version(), vornix_status_text(status));
  return status == VORNIX_OK ? 0 : 1;
}
