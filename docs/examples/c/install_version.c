/* An updater's last steps: version N has been downloaded into STAGING, a directory in the install
 * root beside versions/ (so on the same file system). Check it there, move it into place as
 * versions/N, and promote it: current and pending (not yet confirmed), the old current kept to
 * roll back to. Its launcher confirms it once it has run well (launcher.c).
 * Usage: install_version INSTALL_ROOT STAGING N */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <vornix/client.h>

/* The library keeps why the calling thread's last call failed, in the words of its tools: the file
 * and what is wrong with it, or the status's own text when there is nothing more to say. */
static int fail(const char* step, vornix_status status) {
  char reason[512];
  vornix_last_failure_reason(reason, sizeof reason);
  fprintf(stderr, "install_version: %s: %s (%s)\n", step, vornix_status_text(status), reason);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: install_version INSTALL_ROOT STAGING N\n");
    return 2;
  }
  const char* root = argv[1];
  const char* staging = argv[2];
  uint64_t version = strtoull(argv[3], NULL, 10);

  vornix_status status = vornix_verify_staged_version(staging, version);
  if (status != VORNIX_OK) return fail("checking the staged version", status);
  status = vornix_place_staged_version(root, staging, version);
  /* versions/N exists already: an earlier run got this far, or something else is there. Only a
   * directory that passes the bootstrap's check is used; anything else is left for the updater
   * to move aside (see docs/sdk.md) before it tries again. */
  if (status == VORNIX_ERROR_VERSION_EXISTS) status = vornix_verify_version(root, version);
  if (status != VORNIX_OK) return fail("moving it into place", status);

  vornix_state saved;
  status = vornix_state_promote(root, VORNIX_STATE_LOCK_TIMEOUT_MS, version, &saved);
  if (status != VORNIX_OK) return fail("promoting it", status);
  printf("now: current=%" PRIu64 " previous=%" PRIu64 " pending=%" PRIu64 " highest=%" PRIu64 "\n",
         saved.current, saved.previous, saved.pending, saved.highest);
  return 0;
}
