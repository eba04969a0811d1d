/*
 * Hands the command line to RunEntry, whose result becomes the exit code.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return vornix::RunEntry(argc, argv); }
