#!/usr/bin/env node
// A launcher in Node.js: once it is up, it runs vornix-ready, which signals the bootstrap's launch
// event (named in VORNIX_LAUNCHER_EVENT, which the child inherits); the bootstrap then exits
// while the launcher runs on.
// vornix-ready lies in the install root, two levels above this version's directory.
const { execFile } = require("node:child_process");
const path = require("node:path");

function reportReady() {
  return new Promise((resolve) => {
    execFile(path.join(__dirname, "..", "..", "vornix-ready"), (error, _stdout, stderr) => {
      if (error) process.stderr.write(stderr || `launcher: ${error.message}\n`);
      resolve(!error);
    });
  });
}

async function main() {
  // ... open the window here; then:
  const ready = await reportReady();
  // ... run the game client, updates and so on.
  process.exitCode = ready ? 0 : 1;
}

main();
