/* An updater's last step: after writing version N into versions/N, check it as the bootstrap will
 * and record it as the current version, keeping the old one to roll back to.
 * Usage: record_version INSTALL_ROOT N */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <vornix/client.h>

static int promote(vornix_state* state, void* user) {
  uint64_t version = *(const uint64_t*)user;
  if (state->current != version) state->previous = state->current;
  state->current = version;
  state->pending = 0;
  state->attempts = 0;
  if (state->highest < version) state->highest = version;
  return 0; /* save it */
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: record_version INSTALL_ROOT N\n");
    return 2;
  }
  const char* root = argv[1];
  uint64_t version = strtoull(argv[2], NULL, 10);

  vornix_state before;
  vornix_status status = vornix_state_read(root, VORNIX_STATE_LOCK_TIMEOUT_MS, &before);
  if (status == VORNIX_OK) {
    printf("was: current=%" PRIu64 " previous=%" PRIu64 "\n", before.current, before.previous);
  }

  status = vornix_verify_version(root, version);
  if (status != VORNIX_OK) {
    fprintf(stderr, "version %" PRIu64 ": %s\n", version, vornix_status_text(status));
    return 1;
  }
  vornix_state saved;
  status = vornix_state_update(root, VORNIX_STATE_LOCK_TIMEOUT_MS, promote, &version, &saved);
  if (status != VORNIX_OK) {
    fprintf(stderr, "recording version %" PRIu64 ": %s\n", version, vornix_status_text(status));
    return 1;
  }
  printf("now: current=%" PRIu64 " previous=%" PRIu64 " highest=%" PRIu64 "\n", saved.current,
         saved.previous, saved.highest);
  return 0;
}
