/* A launcher: once it is up, it tells the bootstrap, which then exits while the launcher runs on.
 * A launcher started by hand (no bootstrap waiting) carries on all the same. */
#include <stdio.h>

#include <vornix/client.h>

int main(void) {
  /* ... start the user interface here; then: */
  vornix_status status = vornix_report_launcher_ready();
  if (status != VORNIX_OK) fprintf(stderr, "launcher: %s\n", vornix_status_text(status));
  /* ... run the game client, updates and so on. */
  return status == VORNIX_OK ? 0 : 1;
}
