// The Linux bootstrap's main: everything it does is in RunEntry, so that both platforms' images run
// the same code.

#include "app/entry.h"

int main(int argc, char** argv) { return vornix::RunEntry(argc, argv); }
