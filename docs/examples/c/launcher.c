/* A launcher: once it is up, it tells the bootstrap, which then exits while the launcher runs on.
 * Once the game client has run well, it confirms its own version, so that no later recovery
 * marks it bad. A launcher started by hand (no bootstrap waiting) carries on all the same. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vornix/client.h>

/* The bootstrap starts the launcher in its version directory, <install root>/versions/<n>. */
static int confirm_this_version(void) {
  char directory[4096];
  if (getcwd(directory, sizeof directory) == NULL) return 1;
  /* Its last component names the version; Windows separates components with '\\' too. */
  const char* name = directory;
  for (const char* c = directory; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  uint64_t version = strtoull(name, NULL, 10);
  vornix_status status = vornix_state_confirm("../..", VORNIX_STATE_LOCK_TIMEOUT_MS, version, NULL);
  if (status != VORNIX_OK)
    fprintf(stderr, "launcher: confirming: %s\n", vornix_status_text(status));
  return status == VORNIX_OK ? 0 : 1;
}

int main(void) {
  /* ... start the user interface here; then: */
  vornix_status status = vornix_report_launcher_ready();
  if (status != VORNIX_OK) fprintf(stderr, "launcher: %s\n", vornix_status_text(status));
  /* ... start the game client; once it has run for a minute, or ended with exit code 0: */
  int confirmed = confirm_this_version();
  /* ... run on: updates and so on. */
  return status == VORNIX_OK && confirmed == 0 ? 0 : 1;
}
