#!/usr/bin/env python3
"""Benchmarks of the real pipeline: a private sound server, recordings played
into it, build/voxline run as a host runs it, side by side with PocketSphinx's
own command-line decoder on the same audio.

Run through scripts/bench, which builds what is measured; the bench starts
its own sound servers and feeds their microphones (microphone.py). Prints a
table and writes the same figures to build/bench.json. Never fails on a missed
goal: these are measurements, not tests.
"""
import array
import json
import math
import os
import queue
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

from microphone import RATE as RATE_HZ
from microphone import SoundServer, samples_of

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VOXLINE = os.path.join(ROOT, "build", "voxline")
PROBE = os.path.join(ROOT, "build", "audio_thread_probe")
FAULTS = os.path.join(ROOT, "build", "tests", "libvoxline_faults_preload.so")
# BENCH_DECODE_FILE: another build's, to compare (the derived dictionary beside it).
DECODE_FILE = os.environ.get("BENCH_DECODE_FILE", os.path.join(ROOT, "build", "decode_file"))
DISPLAY_TEXT = os.path.join(ROOT, "build", "display_text")
DATA = "/usr/share/pocketsphinx/test/data"
LIBRIVOX = ["0870", "0880", "0890", "0920", "0930"]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def librivox_path(number):
    return f"{DATA}/librivox/sense_and_sensibility_01_austen_64kb-{number}.wav"


def transcripts():
    """The shipped transcripts, by recording name."""
    texts = {"goforward": "go forward ten meters", "something": "go somewhere and do something"}
    with open(f"{DATA}/librivox/transcription") as listing:
        for line in listing:
            words, name = line.rsplit("(", 1)
            number = name.strip().rstrip(")").rsplit("-", 1)[1]
            texts[number] = " ".join(w for w in words.split() if w not in ("<s>", "</s>"))
    return texts


def raw_recordings(folder):
    """16 kHz mono 16-bit raw files: the shipped ones, the librivox ones, and
    the five librivox ones joined (about 25 s)."""
    paths = {"goforward": f"{DATA}/goforward.raw", "something": f"{DATA}/something.raw"}
    joined = bytearray()
    for number in LIBRIVOX:
        with wave.open(librivox_path(number)) as recording:
            frames = recording.readframes(recording.getnframes())
        paths[number] = os.path.join(folder, number + ".raw")
        with open(paths[number], "wb") as out:
            out.write(frames)
        joined += frames
    paths["joined"] = os.path.join(folder, "joined.raw")
    with open(paths["joined"], "wb") as out:
        out.write(joined)
    return paths


def from_first_word(raw, folder):
    """The recording without the quiet before its first word: speech from the
    first sample on."""
    with open(raw, "rb") as recording:
        samples = array.array("h", recording.read())
    first = next(i for i, sample in enumerate(samples) if abs(sample) > 500)
    path = os.path.join(folder, "first-" + os.path.basename(raw))
    with open(path, "wb") as out:
        out.write(samples[first:].tobytes())
    return path


def wait_with_usage(process):
    """Waits for the process; returns (cpu seconds, peak memory in KiB)."""
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def pipeline(raw):
    """voxline's own recognition task on a file, fed as capture feeds it:
    text, cpu, peak memory. The same audio as the decoder gets, to the sample."""
    process = subprocess.Popen([DECODE_FILE, raw], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    text = process.stdout.read()
    cpu, memory = wait_with_usage(process)
    return {"text": " ".join(text.split()), "cpu": cpu, "memory": memory}


def decoder(raw, timed=False):
    """PocketSphinx's own decoder on a file: text, wall, cpu, peak memory, words
    with their end times."""
    arguments = ["pocketsphinx_continuous", "-infile", raw]
    if timed:
        arguments += ["-time", "yes"]
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    output = process.stdout.read()
    cpu, memory = wait_with_usage(process)
    wall = time.monotonic() - start
    text, ends = [], []
    for line in output.splitlines():
        fields = line.split()
        try:
            # A word line: the word, its start and end, its probability.
            start_time, end_time, _ = (float(f) for f in fields[1:])
            if not fields[0].startswith(("<", "[")):
                ends.append((fields[0], end_time))
        except ValueError:
            text += fields
    return {"text": " ".join(text), "wall": wall, "cpu": cpu, "memory": memory, "ends": ends}


class SpokenDecoder:
    """PocketSphinx's own decoder fed a recording at the speed it is spoken:
    the file through a pipe, written in 20 ms pieces on the clock, so it
    decodes in real time as a listener must. Started before a voxline run and
    fed while the same recording plays, it shares the run's machine, whose
    speed drifts, and its real-time pace; its CPU is what listening itself
    costs the decoder."""

    def __init__(self, raw):
        with open(raw, "rb") as recording:
            self.audio = recording.read()
        self.process = subprocess.Popen(["pocketsphinx_continuous", "-infile", "/dev/stdin"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.feeder = None

    def play(self):
        self.feeder = threading.Thread(target=self._feed)
        self.feeder.start()

    def _feed(self):
        piece = 640  # 20 ms of 16 kHz 16-bit samples
        start = time.monotonic()
        for at in range(0, len(self.audio), piece):
            delay = start + at / 32000 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.process.stdin.write(self.audio[at:at + piece])
            self.process.stdin.flush()
        self.process.stdin.close()

    def finish(self):
        self.feeder.join()
        text = self.process.stdout.read().decode()
        self.cpu, self.memory = wait_with_usage(self.process)
        self.text = " ".join(text.split())
        return self


class Run:
    """One voxline run as a host runs it: once listening, plays the recording
    into the server's microphone, waits, writes "stop"; every line is
    time-stamped on arrival."""

    def __init__(self, server, raw=None, pause=0.5, beside=None, samples=None, faults=None):
        self.lines = []
        self.start = time.monotonic()
        environment = dict(server.environment)
        if faults:
            environment.update(faults, LD_PRELOAD=FAULTS)
        self.process = subprocess.Popen([VOXLINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1,
                                        env=environment)
        listening = self._next_line()
        self.listening = listening[0] - self.start
        reader = threading.Thread(target=self._read_all)
        reader.start()
        self.onset = None
        if raw is not None or samples is not None:
            if beside is not None:
                beside.play()
            # The moment a word "has been played" is the moment the
            # recording's first sample was heard plus the word's end time in
            # the recording.
            self.onset = server.microphone.play(samples if samples is not None else
                                                samples_of(raw))
        time.sleep(pause)
        self.stop = time.monotonic()
        self.process.stdin.write("stop\n")
        self.process.stdin.flush()
        reader.join()
        self.cpu, self.memory = wait_with_usage(self.process)
        self.exit = time.monotonic()
        self.final_at, final = self.lines[-1]
        self.final = final["text"]
        self.stderr = self.process.stderr.read()

    def _next_line(self):
        line = self.process.stdout.readline()
        entry = (time.monotonic(), json.loads(line))
        self.lines.append(entry)
        return entry

    def _read_all(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic(), json.loads(line)))

    def first_holding(self, word, position):
        """When the first text line with the word at that position arrived."""
        for at, event in self.lines:
            words = event.get("text", "").split()
            if len(words) > position and words[position] == word:
                return at
        return None


class DisplayText:
    """The recognizer's own formatting, for texts that did not go through it
    (the references, PocketSphinx's decoder): like is compared with like."""

    def __init__(self):
        self.process = subprocess.Popen([DISPLAY_TEXT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)

    def __call__(self, lexical):
        self.process.stdin.write(lexical + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")


def comparable(text):
    """Display text compared case-insensitively and without punctuation."""
    return "".join(c for c in text.lower() if c.isalnum() or c in " '").split()


def word_error_rate(pairs):
    """Over display texts: both sides formatted alike before they come here."""
    errors = total = 0
    for hypothesis, reference in pairs:
        h, r = comparable(hypothesis), comparable(reference)
        row = list(range(len(h) + 1))
        for i, rw in enumerate(r, 1):
            previous, row[0] = row[0], i
            for j, hw in enumerate(h, 1):
                previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (rw != hw))
        errors += row[len(h)]
        total += len(r)
    return errors / total


def instructions(arguments, folder):
    """Instructions a command executes, counted by callgrind: unlike CPU time,
    the same on a busy machine as on an idle one."""
    out = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + arguments,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as counts:
        return next(int(line.split()[1]) for line in counts if line.startswith("summary:"))


# The accuracy section: the development set played live, with room sound,
# clean and mixed with real noise, side by side with the decoder on the same
# audio. Run on its own (scripts/bench --accuracy): it takes most of an hour.
DEVSET = os.environ.get("VOXLINE_DEVSET", os.path.join(ROOT, "..", "shared", "devset"))
ROOM_LEVEL = 30  # RMS of the room sound: about -61 dBFS, a quiet room
CONDITIONS = {"clean": None, "20 dB": 20, "10 dB": 10}


def rms(samples):
    return (sum(x * x for x in samples) / max(1, len(samples))) ** 0.5


def active_level(samples):
    """The speech's level: RMS over the 20 ms frames within 40 dB of the
    loudest, so that pauses do not count."""
    frames = [rms(samples[i:i + 320]) for i in range(0, len(samples) - 319, 320)]
    loud = [f for f in frames if f > max(frames) / 100]
    return (sum(f * f for f in loud) / len(loud)) ** 0.5


def noise_piece(noise, count, generator):
    """count samples of a noise recording from a random point, looped."""
    start = generator.randrange(len(noise))
    piece = array.array("h")
    while len(piece) < count:
        piece.extend(noise[start:start + count - len(piece)])
        start = 0
    return piece


def mixed(speech, noise, noise_level, snr, generator):
    """A second of room sound, the speech, a second of room sound; with snr,
    the same noise under the speech at that ratio to its active level."""
    pad = RATE_HZ
    body = array.array("h", bytes(2 * pad)) + speech + array.array("h", bytes(2 * pad))
    gain = ROOM_LEVEL / noise_level
    if snr is not None:
        gain += active_level(speech) / 10 ** (snr / 20) / noise_level
    bed = noise_piece(noise, len(body), generator)
    return array.array("h", (max(-32768, min(32767, round(s + n * gain)))
                             for s, n in zip(body, bed)))


def devset_utterances():
    """(file, source, reference) of every development utterance."""
    speech = os.path.join(DEVSET, "speech")
    with open(os.path.join(speech, "transcripts.tsv")) as listing:
        references = dict(line.rstrip("\n").split("\t") for line in listing)
    with open(os.path.join(speech, "manifest.tsv")) as listing:
        sources = {fields[0]: fields[1] for fields in
                   (line.split("\t") for line in list(listing)[1:])}
    utterances = [(os.path.join(speech, name), sources[name], references[name])
                  for name in sorted(references)]
    # BENCH_UTTERANCES=n: every so many, for a quick look.
    return utterances[::int(os.environ.get("BENCH_UTTERANCES_EVERY", "1"))]


def devset_jobs(conditions):
    """A queue of (condition, index, path, source, reference): every
    development utterance in every condition."""
    jobs = queue.Queue()
    for condition in conditions:
        for index, (path, source, reference) in enumerate(devset_utterances()):
            jobs.put((condition, index, path, source, reference))
    return jobs


def each_job(jobs):
    """The jobs left in the queue, one at a time, from whichever thread asks."""
    while True:
        try:
            yield jobs.get_nowait()
        except queue.Empty:
            return


def in_parallel(work, workers):
    """Runs work on that many threads at once, and returns when all are done."""
    threads = [threading.Thread(target=work) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def devset_noises():
    """The development noises, each with its active level."""
    folder = os.path.join(DEVSET, "noise")
    noises = [samples_of(os.path.join(folder, name))
              for name in sorted(os.listdir(folder)) if name.endswith(".wav")]
    return [(noise, active_level(noise)) for noise in noises]


def devset_audio(noises, condition, index, path):
    """The utterance as every accuracy run hears it, room sound around it and
    the condition's noise under it, and the random generator that mixed it."""
    generator = random.Random(os.path.basename(path) + condition)
    noise, level = noises[index % len(noises)]
    return mixed(samples_of(path), noise, level, CONDITIONS[condition], generator), generator


def accuracy(conditions, workers=2):
    folder = tempfile.mkdtemp(prefix="voxline-accuracy-")
    noises = devset_noises()
    jobs = devset_jobs(conditions)
    results = []
    lock = threading.Lock()

    def work():
        server = SoundServer()
        for condition, index, path, source, reference in each_job(jobs):
            name = os.path.basename(path)
            audio, generator = devset_audio(noises, condition, index, path)
            raw = os.path.join(folder, f"{condition.replace(' ', '')}-{name}.raw")
            with open(raw, "wb") as out:
                out.write(audio.tobytes())
            run = Run(server, samples=audio)
            theirs = decoder(raw)["text"]
            os.remove(raw)
            with lock:
                results.append({"condition": condition, "file": name, "source": source,
                                "reference": reference, "voxline": run.final,
                                "decoder": theirs,
                                "grace": run.exit - run.stop >= 2.5})
        server.close()

    in_parallel(work, workers)
    shutil.rmtree(folder, ignore_errors=True)

    display = DisplayText()
    table = {}
    for condition in conditions:
        rows = [r for r in results if r["condition"] == condition]
        for source in ["all"] + sorted({r["source"] for r in rows}):
            picked = [r for r in rows if source == "all" or r["source"] == source]
            ours = word_error_rate([(r["voxline"], display(r["reference"])) for r in picked])
            theirs = word_error_rate([(display(r["decoder"]), display(r["reference"]))
                                      for r in picked])
            table.setdefault(condition, {})[source] = {
                "utterances": len(picked), "voxline": ours, "decoder": theirs,
                "ratio": ours / theirs if theirs else None}
        table[condition]["graceFallbacks"] = sum(r["grace"] for r in rows)
    with open(os.path.join(ROOT, "build", "bench-accuracy.json"), "w") as out:
        json.dump({"table": table, "runs": results}, out, indent=2)
    for condition, sources in table.items():
        print(f"{condition}: {sources['graceFallbacks']} runs ended by the grace")
        for source, row in sources.items():
            if source == "graceFallbacks":
                continue
            ratio = "" if row["ratio"] is None else f"  ratio {row['ratio']:.2f}"
            print(f"  {source:12} {row['utterances']:4}  voxline {row['voxline']:.3f}  "
                  f"decoder {row['decoder']:.3f}{ratio}")


def offline(conditions, workers=2):
    """The development set decoded straight from the files by the program's
    own recognition task (decode_file), as the live bench mixes them, and
    again with 1 to 2047 samples more of the same room sound in front: where
    the speech falls against the capture's buffers must not change its words.
    Minutes rather than an hour, and no sound server: for choosing settings."""
    noises = devset_noises()
    folder = tempfile.mkdtemp(prefix="voxline-offline-")
    jobs = devset_jobs(conditions)
    results = []
    lock = threading.Lock()

    def decode(audio, name):
        raw = os.path.join(folder, name)
        with open(raw, "wb") as out:
            out.write(audio.tobytes())
        text = subprocess.run([DECODE_FILE, raw], capture_output=True, text=True).stdout.strip()
        os.remove(raw)
        return text

    def work():
        for condition, index, path, source, reference in each_job(jobs):
            name = os.path.basename(path)
            audio, generator = devset_audio(noises, condition, index, path)
            shift = generator.randrange(1, 2048)
            tag = f"{condition.replace(' ', '')}-{name}"
            first = decode(audio, tag + ".raw")
            # The room sound the recording opens with, a little more of it.
            shifted = decode(audio[:shift] + audio, tag + ".shifted.raw")
            with lock:
                results.append({"condition": condition, "file": name, "source": source,
                                "reference": reference, "voxline": first,
                                "shifted": shifted, "shift": shift})

    in_parallel(work, workers)
    shutil.rmtree(folder, ignore_errors=True)

    display = DisplayText()
    table = {}
    for condition in conditions:
        rows = sorted((r for r in results if r["condition"] == condition),
                      key=lambda r: r["file"])
        # Halves by speaker: a setting is kept only where both gain.
        speakers = sorted({r["file"].rsplit("_", 1)[0] if r["source"] == "VCTK" else r["source"]
                           for r in rows})
        halves = [set(speakers[0::2]), set(speakers[1::2])]

        def speaker(r):
            return r["file"].rsplit("_", 1)[0] if r["source"] == "VCTK" else r["source"]

        def wer(picked, key="voxline"):
            return word_error_rate([(r[key], display(r["reference"])) for r in picked])

        table[condition] = {
            "utterances": len(rows), "wer": wer(rows),
            "halves": [wer([r for r in rows if speaker(r) in half]) for half in halves],
            "werShifted": wer(rows, "shifted"),
            "sameWords": sum(r["voxline"] == r["shifted"] for r in rows) / len(rows)}
    with open(os.path.join(ROOT, "build", "bench-offline.json"), "w") as out:
        json.dump({"table": table, "runs": results}, out, indent=2)
    for condition, row in table.items():
        print(f"{condition}: {row['utterances']} utterances, word error rate {row['wer']:.3f} "
              f"(halves {row['halves'][0]:.3f}/{row['halves'][1]:.3f}), shifted "
              f"{row['werShifted']:.3f}; the same words shifted: {row['sameWords']:.1%}")


def agreement(runs=3):
    """Development utterances played live, clean, each `runs` times: how
    often all the finals agree. Where the speech lands against the capture's
    buffers must not change its words. BENCH_UTTERANCES_EVERY (default 17:
    ten utterances) picks them."""
    os.environ.setdefault("BENCH_UTTERANCES_EVERY", "17")
    noises = devset_noises()
    server = SoundServer()
    agreed, rows = 0, []
    for index, (path, source, reference) in enumerate(devset_utterances()):
        name = os.path.basename(path)
        audio, _ = devset_audio(noises, "clean", index, path)
        finals = [Run(server, samples=audio).final for _ in range(runs)]
        agreed += len(set(finals)) == 1
        rows.append({"file": name, "finals": finals})
    server.close()
    with open(os.path.join(ROOT, "build", "bench-agreement.json"), "w") as out:
        json.dump(rows, out, indent=2)
    print(f"{agreed} of {len(rows)} utterances: the same final in all {runs} live runs")


def busy(runs=3, loops=4):
    """The bench's recordings played live `runs` times each with nothing
    beside the program, then as often beside `loops` busy loops on the
    machine's cores: how busy the machine is must change no word, and every
    "stop" must end with the recognizer's own final line."""
    folder = tempfile.mkdtemp(prefix="voxline-busy-")
    raws = raw_recordings(folder)
    names = ["goforward", "something"] + LIBRIVOX + ["joined"]
    server = SoundServer()
    played = {}
    for beside in (0, loops):
        spinning = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(beside)]
        try:
            played[beside] = [(name, Run(server, raws[name])) for _ in range(runs)
                              for name in names]
        finally:
            for loop in spinning:
                loop.kill()
                loop.wait()
    server.close()
    shutil.rmtree(folder, ignore_errors=True)
    # Live, a recording's words may move with how much of the floor comes
    # before it: a final counts as kept if any run without the load wrote it.
    quiet = {}
    for name, run in played[0]:
        quiet.setdefault(name, set()).add(run.final)
    with open(os.path.join(ROOT, "build", "bench-busy.json"), "w") as out:
        json.dump({beside: [{"recording": name, "final": run.final, "stop": run.exit - run.stop}
                            for name, run in each] for beside, each in played.items()},
                  out, indent=2)
    for beside, each in played.items():
        stops = stops_of([run for _, run in each])
        kept = sum(run.final in quiet[name] for name, run in each)
        print(f"{beside} busy loops beside: {kept} of {len(each)} finals among those without "
              f"them; stop to exit median {stops['median'] * 1000:.0f} ms, slowest "
              f"{stops['slowest'] * 1000:.0f} ms, {stops['graceFallbacks']} by the grace")


def quiet_speech(raw):
    """The recording 30 dB quieter, over a quiet room's hum and hiss 20 dB
    under it, with two seconds of that room first."""
    generator = random.Random(7)
    speech = samples_of(raw)
    lead = 2 * RATE_HZ
    out = array.array("h")
    for i in range(lead + len(speech)):
        room = 1.3 * math.sin(2 * math.pi * 100 * i / RATE_HZ) + generator.gauss(0, 1.5)
        voice = speech[i - lead] * 0.0316 if i >= lead else 0
        out.append(max(-32768, min(32767, round(voice + room))))
    return out


def stops_of(runs):
    return {"median": statistics.median(r.exit - r.stop for r in runs),
            "slowest": max(r.exit - r.stop for r in runs),
            "graceFallbacks": sum(r.exit - r.stop >= 2.5 for r in runs),
            "runs": len(runs)}


def main():
    folder = tempfile.mkdtemp(prefix="voxline-bench-")
    raws = raw_recordings(folder)
    server = SoundServer()
    display = DisplayText()
    spoken = transcripts()
    references = {name: display(text) for name, text in spoken.items()}
    results = {}
    short = ["goforward", "something"] + LIBRIVOX

    # 1. Start-up against the decoder's own model load (0.1 s of silence),
    # side by side; "stop" written the moment listening begins, while the
    # model is still loading.
    silence = os.path.join(folder, "silence.raw")
    with open(silence, "wb") as out:
        out.write(b"\0" * 3200)
    startups, loads = [], []
    for _ in range(RUNS):
        startups.append(Run(server, pause=0))
        loads.append(decoder(silence)["wall"])
    results["startup"] = {"voxline": statistics.median(r.listening for r in startups),
                          "modelLoad": statistics.median(loads),
                          "ratio": statistics.median(r.listening / load
                                                     for r, load in zip(startups, loads))}
    results["stopAtOnce"] = {"median": statistics.median(r.exit - r.stop for r in startups),
                             "slowest": max(r.exit - r.stop for r in startups),
                             "allFinalResults": all(r.exit - r.stop < 2.5 for r in startups)}

    # Speech from the first sample, played the moment listening begins: is the
    # first word in the final line, in every run?
    first_words = []
    for name in ["goforward", "something"]:
        raw = from_first_word(raws[name], folder)
        for _ in range(RUNS):
            run = Run(server, raw)
            first_words.append(comparable(run.final)[:1] == comparable(references[name])[:1])
    results["firstWord"] = {"runs": len(first_words), "heard": sum(first_words)}

    # 2, 3, 5. Short utterances: stop latency, partial latency, accuracy.
    stops, partials, ours, theirs = {}, [], [], []
    for name in short:
        timed = decoder(raws[name], timed=True)
        plain = decoder(raws[name])
        for _ in range(max(1, RUNS // 2)):
            run = Run(server, raws[name])
            stops.setdefault(name, []).append(run.exit - run.stop)
            words = run.final.split()
            if words and timed["ends"]:
                last_word, last_end = timed["ends"][-1]
                heard = run.first_holding(words[-1], len(words) - 1)
                if heard is not None:
                    partials.append(heard - (run.onset + last_end))
            # Every run counts: where the audio lands against the decoder's
            # steps moves a live run's words a little either way.
            ours.append((run.final, references[name]))
            theirs.append((display(plain["text"]), references[name]))
    results["stopShort"] = statistics.median(s for each in stops.values() for s in each)
    # A stop while an utterance is still open waits for PocketSphinx's closing
    # passes over it; one after the utterance ended does not.
    results["stopShortEach"] = {n: statistics.median(v) for n, v in stops.items()}
    results["partialLatency"] = statistics.median(partials)
    results["wer"] = {"voxline": word_error_rate(ours), "decoder": word_error_rate(theirs)}

    # 2, 4. The long utterance: stop latency, whether the final result made it
    # inside the grace, and the cost of the whole run against the decoder's.
    # The machines are shared and their speed drifts: each voxline run is
    # paired with a decoder run right after it, and the ratios' median kept.
    reference = display(" ".join(spoken[n] for n in LIBRIVOX))
    longs, spokens, wholes = [], [], []
    for _ in range(RUNS):
        spoken = SpokenDecoder(raws["joined"])
        longs.append(Run(server, raws["joined"], beside=spoken))
        spokens.append(spoken.finish())
        wholes.append(decoder(raws["joined"]))
    results["stopLong"] = statistics.median(r.exit - r.stop for r in longs)
    results["longInsideGrace"] = all(r.exit - r.stop < 2.5 for r in longs)
    results["cost"] = {
        "voxlineCpu": statistics.median(r.cpu for r in longs),
        "decoderCpu": statistics.median(w["cpu"] for w in wholes),
        "cpuRatio": statistics.median(r.cpu / w["cpu"] for r, w in zip(longs, wholes)),
        # Against the decoder fed the same recording in real time, alongside.
        "spokenCpu": statistics.median(s.cpu for s in spokens),
        "cpuRatioSpoken": statistics.median(r.cpu / s.cpu for r, s in zip(longs, spokens)),
        "voxlineMemory": statistics.median(r.memory for r in longs),
        "decoderMemory": statistics.median(w["memory"] for w in wholes),
        # voxline decodes everything it hears while it listens, the silence
        # around the speech included: seconds listened against the file's.
        "voxlineListened": statistics.median(r.exit - r.start - r.listening for r in longs),
        "recordingSeconds": os.path.getsize(raws["joined"]) / 32000,
    }
    results["werLong"] = {
        "voxline": statistics.median(word_error_rate([(r.final, reference)]) for r in longs),
        "decoder": word_error_rate([(display(wholes[0]["text"]), reference)]),
    }
    # 4, 5 again, on the identical audio: the pipeline's task on the file.
    same = [(pipeline(raws["joined"]), decoder(raws["joined"])) for _ in range(RUNS)]
    results["sameFile"] = {
        "cpuRatio": statistics.median(p["cpu"] / d["cpu"] for p, d in same),
        "memoryRatio": statistics.median(p["memory"] / d["memory"] for p, d in same),
        "werShort": word_error_rate([(pipeline(raws[n])["text"], references[n]) for n in short]),
        "werLong": word_error_rate([(same[0][0]["text"], reference)]),
        # One librivox recording: callgrind runs some fifty times slower.
        "instructionRatio": instructions([DECODE_FILE, raws["0880"]], folder) /
        instructions(["pocketsphinx_continuous", "-infile", raws["0880"]], folder),
    }
    results["stderrEmpty"] = all(r.stderr == "" for r in longs)

    # 2 again: "stop" at random moments in quiet speech over room sound, 30 dB
    # under what the model expects, whose mean settles late; the speech goes
    # on to the stop. Decoding again must never cost the final result.
    quiet = quiet_speech(raws["joined"])
    generator = random.Random(20261213)
    moments = [generator.uniform(2, 20) for _ in range(2 * RUNS)]
    quiets = [Run(server, samples=quiet[:round(moment * RATE_HZ)], pause=0)
              for moment in moments]
    results["stopQuiet"] = stops_of(quiets)
    # The same after a 20 s backlog: the model takes 20 s more to load while
    # the quiet speech goes on, and "stop" comes at a random moment after it
    # has loaded, while the backlog is still being decoded or once it is.
    behind = [generator.uniform(20, len(quiet) / RATE_HZ) for _ in range(RUNS)]
    backlogs = [Run(server, samples=quiet[:round(moment * RATE_HZ)], pause=0,
                    faults={"VOXLINE_SLOW_LOAD": "20"})
                for moment in behind]
    results["stopBacklog"] = stops_of(backlogs)

    # 6. The audio thread, counted in the probe.
    results["audioThread"] = json.loads(subprocess.run([PROBE], capture_output=True, text=True,
                                                       check=True).stdout)

    server.close()
    with open(os.path.join(ROOT, "build", "bench.json"), "w") as out:
        json.dump(results, out, indent=2)
    report(results)


def stop_row(stops):
    return (f"{stops['median'] * 1000:.0f} ms",
            f"slowest {stops['slowest'] * 1000:.0f} ms, {stops['graceFallbacks']} "
            f"of {stops['runs']} by the grace", "<= 150 ms, none by the grace")


def report(r):
    cost = r["cost"]
    rows = [
        ("start-up to listening", f"{r['startup']['voxline'] * 1000:.0f} ms",
         f"{r['startup']['ratio']:.2f}x model load "
         f"({r['startup']['modelLoad'] * 1000:.0f} ms)", "<= 100 ms, <= 0.2x"),
        ("first word from the first sample", f"{r['firstWord']['heard']} of "
         f"{r['firstWord']['runs']} runs", "", "every run"),
        ("stop at the listening line to exit", f"{r['stopAtOnce']['median'] * 1000:.0f} ms",
         f"slowest {r['stopAtOnce']['slowest'] * 1000:.0f} ms, " +
         ("final result" if r["stopAtOnce"]["allFinalResults"] else "grace fallback"),
         "<= 600 ms"),
        ("stop to exit, 2-7 s speech", f"{r['stopShort'] * 1000:.0f} ms", "", "<= 150 ms"),
        ("stop to exit, 25 s speech", f"{r['stopLong'] * 1000:.0f} ms",
         "final result" if r["longInsideGrace"] else "grace fallback", "well inside 2.5 s"),
        ("stop to exit, quiet speech, random moments", *stop_row(r["stopQuiet"])),
        ("the same after a 20 s backlog", *stop_row(r["stopBacklog"])),
        ("last word played to its line", f"{r['partialLatency'] * 1000:.0f} ms", "", "<= 300 ms"),
        ("CPU, whole 25 s run", f"{cost['voxlineCpu']:.2f} s",
         f"{cost['cpuRatio']:.2f}x decoder on the file at once ({cost['decoderCpu']:.2f} s)",
         ""),
        ("audio decoded, whole 25 s run", f"{cost['voxlineListened']:.1f} s",
         f"recording {cost['recordingSeconds']:.1f} s", ""),
        ("peak memory, whole 25 s run", f"{cost['voxlineMemory'] / 1024:.0f} MiB",
         f"{cost['voxlineMemory'] / cost['decoderMemory']:.2f}x decoder "
         f"({cost['decoderMemory'] / 1024:.0f} MiB)", "<= 1.0x"),
        ("CPU, whole 25 s run, beside", f"{cost['voxlineCpu']:.2f} s",
         f"{cost['cpuRatioSpoken']:.2f}x decoder fed the file as spoken "
         f"({cost['spokenCpu']:.2f} s)", "<= 1.10x"),
        ("CPU, same 25 s file, task alone", f"{r['sameFile']['cpuRatio']:.2f}x decoder", "",
         "<= 1.05x"),
        ("instructions, same file", f"{r['sameFile']['instructionRatio']:.2f}x decoder", "", ""),
        ("word error rate, same files", f"{r['sameFile']['werShort']:.3f} short, "
         f"{r['sameFile']['werLong']:.3f} long",
         f"decoder {r['wer']['decoder']:.3f}, {r['werLong']['decoder']:.3f}", "no worse"),
        ("word error rate, short", f"{r['wer']['voxline']:.3f}",
         f"decoder {r['wer']['decoder']:.3f}", "no worse"),
        ("word error rate, 25 s", f"{r['werLong']['voxline']:.3f}",
         f"decoder {r['werLong']['decoder']:.3f}", "no worse"),
        ("audio thread, per buffer", f"{r['audioThread']['allocationsPerBuffer']:.0f} allocations, "
         f"{r['audioThread']['locksPerBuffer']:.0f} locks", "", "0"),
    ]
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    for row in [("measure", "voxline", "against", "goal")] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)))


if __name__ == "__main__":
    wanted = os.environ.get("BENCH_CONDITIONS", ",".join(CONDITIONS)).split(",")
    wanted = [c.strip() for c in wanted]
    if "--accuracy" in sys.argv[1:]:
        sys.exit(accuracy(wanted))
    if "--offline" in sys.argv[1:]:
        sys.exit(offline(wanted))
    if "--agreement" in sys.argv[1:]:
        sys.exit(agreement())
    if "--busy" in sys.argv[1:]:
        sys.exit(busy())
    sys.exit(main())
