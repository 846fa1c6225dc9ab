#!/usr/bin/env python3
"""A microphone for a private sound server: feeds the server's pipe source as
a microphone hears a room, a quiet noise floor with recordings played into
it, written a little ahead of the clock so that the server never finds the
pipe empty. PulseAudio passes on what the pipe holds as it comes, PipeWire at
its own clock; either way every sample of a recording reaches the listener,
in order. Sample i is heard at start + i / RATE.

As a program (for the shell scripts): `microphone.py FIFO` reads one
recording's path a line from standard input and answers "played" once it has
all been heard.
"""
import array
import fcntl
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import wave

RATE = 16000
AHEAD = RATE // 4  # 250 ms


def samples_of(path):
    """A 16 kHz mono 16-bit recording, raw or WAV, as an array of samples."""
    if path.endswith(".wav"):
        with wave.open(path) as recording:
            data = recording.readframes(recording.getnframes())
    else:
        with open(path, "rb") as recording:
            data = recording.read()
    return array.array("h", data[:len(data) // 2 * 2])


class Microphone:
    def __init__(self, fifo, floor=3):
        self.fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.floor = floor
        self.queued = array.array("h")
        self.lock = threading.Condition()
        self.written = 0
        self.start = time.monotonic()
        self.stopping = False
        self.noise = random.Random(20261212)
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def _write(self, data):
        """Writes the data, unless stopping or the pipe stays full for a
        second: the server is gone, and what it no longer hears goes unheard."""
        view = memoryview(data)
        give_up = time.monotonic() + 1
        while view and not self.stopping and time.monotonic() < give_up:
            try:
                view = view[os.write(self.fd, view):]
                give_up = time.monotonic() + 1
            except BlockingIOError:
                select.select([], [self.fd], [], 0.05)

    def _feed(self):
        while not self.stopping:
            now = time.monotonic()
            due = int((now - self.start) * RATE) + AHEAD
            in_pipe = array.array("i", [0])
            fcntl.ioctl(self.fd, termios.FIONREAD, in_pipe)
            with self.lock:
                # A source nobody records from may not read its pipe (PipeWire
                # suspends it): the room sound of that time goes unheard
                # instead of piling up ahead of the next recording.
                if not self.queued and in_pipe[0] // 2 >= AHEAD:
                    self.written = due
                count = due - self.written
                block = self.queued[:count]
                del self.queued[:count]
                if len(block) < count:
                    floor = self.floor
                    block.extend(self.noise.randint(-floor, floor)
                                 for _ in range(count - len(block)))
                self.written = due
                self.lock.notify_all()
            self._write(block.tobytes())
            time.sleep(max(0, now + 0.01 - time.monotonic()))

    def play(self, samples):
        """Plays the samples and returns once they have all been heard, with
        the moment the first of them was heard."""
        with self.lock:
            first = self.written + len(self.queued)
            self.queued.extend(samples)
            self.lock.wait_for(lambda: not self.queued)
            end = self.written
        time.sleep(max(0, self.start + end / RATE - time.monotonic()))
        return self.start + first / RATE

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.fd)


class SoundServer:
    """A private PulseAudio server whose default source "mic" is a pipe fed by
    a Microphone: no system or user configuration, a folder of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="voxline-sound-")
        os.makedirs(os.path.join(self.folder, "home"))
        script = os.path.join(self.folder, "server.pa")
        with open(script, "w") as out:
            out.write(f"load-module module-native-protocol-unix auth-anonymous=1 "
                      f"socket={self.folder}/native\n"
                      f"load-module module-pipe-source source_name=mic file={self.folder}/mic.fifo "
                      f"format=s16le rate={RATE} channels=1\n"
                      f"set-default-source mic\n")
        home = os.path.join(self.folder, "home")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--log-target=stderr"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env={**os.environ, "HOME": home, "XDG_RUNTIME_DIR": self.folder,
                 "XDG_CONFIG_HOME": home, "PULSE_RUNTIME_PATH": self.folder,
                 "PULSE_STATE_PATH": home})
        fifo = os.path.join(self.folder, "mic.fifo")
        for _ in range(400):
            if os.path.exists(fifo) and os.path.exists(os.path.join(self.folder, "native")):
                break
            time.sleep(0.025)
        self.microphone = Microphone(fifo)
        # What a client of this server runs with.
        self.environment = {**os.environ, "PULSE_SERVER": f"unix:{self.folder}/native"}

    def close(self):
        self.microphone.close()
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    microphone = Microphone(sys.argv[1])
    for line in sys.stdin:
        microphone.play(samples_of(line.strip()))
        print("played", flush=True)
    microphone.close()


if __name__ == "__main__":
    main()
