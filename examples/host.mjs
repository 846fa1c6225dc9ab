#!/usr/bin/env node
// A minimal host: runs voxline, shows the words as they come, and sends "stop"
// when the user presses Enter. Node's own modules only.
//
//   node examples/host.mjs [path/to/voxline]

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const program = process.argv[2] ?? "voxline";
const failures = {
  2: "permission refused",
  3: "no speech recognition model for this language",
  5: "the microphone cannot be used",
};

const voxline = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
voxline.on("error", (error) => {
  console.error(`cannot start ${program}: ${error.message}`);
  process.exit(1);
});
// voxline may end before it reads "stop"; a write to it must not end us.
voxline.stdin.on("error", () => {});

// Draws the text over the partial text shown, all the rows it wrapped onto.
let shown = "";
function draw(text, final) {
  const rows = Math.floor(Math.max(shown.length - 1, 0) / (process.stdout.columns ?? 80));
  const up = rows ? `\x1b[${rows}A` : "";
  process.stdout.write(`\r${up}\x1b[J${text}${final ? "\n" : ""}`);
  shown = final ? "" : text;
}

// Enter, or the end of our own input, ends listening.
const stop = () => voxline.stdin.end("stop\n");
let keys = null;
function listenForEnter() {
  if (!process.stdin.isTTY) {
    keys = createInterface({ input: process.stdin });
    keys.once("line", stop);
    keys.once("close", stop);
    return;
  }
  // Enter would echo a line break and leave the partial text behind it on
  // the screen: the keys are read raw, unechoed, while voxline listens.
  process.stdin.setRawMode(true);
  process.stdin.on("data", (pressed) => {
    if (pressed.includes(3)) voxline.kill("SIGINT"); // Ctrl-C
    else if (pressed.includes(13) || pressed.includes(4)) stop(); // Enter, Ctrl-D
  });
}

const events = createInterface({ input: voxline.stdout });
events.on("line", (line) => {
  const event = JSON.parse(line);
  if (event.state === "listening") {
    console.error("listening; press Enter to stop");
    listenForEnter();
  } else if ("error" in event) {
    console.error(`voxline failed: ${event.error}`);
  } else {
    // Each partial line is the whole text so far, not just the new words;
    // the final line replaces the last one and may differ from it.
    draw(event.text, event.final);
  }
});

voxline.on("close", (status, signal) => {
  keys?.close();
  if (process.stdin.isTTY) process.stdin.setRawMode(false);
  if (signal !== null) {
    console.error(`voxline was ended by ${signal}`);
    process.exit(1);
  }
  if (status !== 0) console.error(failures[status] ?? `voxline exited with status ${status}`);
  process.exit(status);
});
