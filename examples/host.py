#!/usr/bin/env python3
"""A minimal host: runs voxline, shows the words as they come, and sends "stop"
when the user presses Enter. The standard library only.

    python3 examples/host.py [path/to/voxline]
"""
import json
import shutil
import subprocess
import sys
import termios
import threading

FAILURES = {
    2: "permission refused",
    3: "no speech recognition model for this language",
    5: "the microphone cannot be used",
}

program = sys.argv[1] if len(sys.argv) > 1 else "voxline"
try:
    voxline = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
except OSError as error:
    sys.exit(f"cannot start {program}: {error}")


def stop_on_enter():
    # Enter, or the end of our own input, ends listening.
    sys.stdin.readline()
    try:
        voxline.stdin.write("stop\n")
        voxline.stdin.close()
    except BrokenPipeError:
        pass  # it has ended already


shown = ""  # the partial text on the screen


def draw(text, final):
    """Draws the text over the partial text shown, all the rows it wrapped onto."""
    global shown
    rows = max(len(shown) - 1, 0) // shutil.get_terminal_size().columns
    up = f"\033[{rows}A" if rows else ""
    print(f"\r{up}\033[J{text}", end="\n" if final else "", flush=True)
    shown = "" if final else text


# Enter would echo a line break and leave the partial text behind it on the
# screen: the keys are not echoed while voxline listens.
terminal = sys.stdin.isatty()
if terminal:
    echoing = termios.tcgetattr(sys.stdin)
    quiet = termios.tcgetattr(sys.stdin)
    quiet[3] &= ~termios.ECHO
try:
    for line in voxline.stdout:
        event = json.loads(line)
        if event.get("state") == "listening":
            print("listening; press Enter to stop", file=sys.stderr)
            if terminal:
                termios.tcsetattr(sys.stdin, termios.TCSANOW, quiet)
            threading.Thread(target=stop_on_enter, daemon=True).start()
        elif "error" in event:
            print(f"voxline failed: {event['error']}", file=sys.stderr)
        else:
            # Each partial line is the whole text so far, not just the new
            # words; the final line replaces the last one and may differ from it.
            draw(event["text"], event["final"])
    status = voxline.wait()
except KeyboardInterrupt:
    status = voxline.wait()
finally:
    if terminal:
        termios.tcsetattr(sys.stdin, termios.TCSANOW, echoing)

if status < 0:
    sys.exit(f"voxline was ended by signal {-status}")
if status != 0:
    print(FAILURES.get(status, f"voxline exited with status {status}"), file=sys.stderr)
sys.exit(status)
