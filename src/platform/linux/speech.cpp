// Speech recognition on Linux: PocketSphinx with an installed model, on this
// machine only.
//
// A recognizer is an installed model; its decoder loads on a thread of its own
// as soon as the recognizer is made. Nothing waits for that load but the
// task's decoder thread: capture starts and the request buffers audio while
// the model is still loading, and the decoder catches up once it is there.
// The request is a preallocated single-producer, single-consumer ring of 16 kHz
// mono samples: the audio thread writes it without a lock or an allocation,
// and the task's decoder thread reads it. The decoder thread feeds PocketSphinx
// as audio arrives, so little is left to decode when the audio ends, and posts
// every change of the transcription to the main queue.

#include <linux/futex.h>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/decoding_plan.h"
#include "platform/linux/digital_silence.h"
#include "platform/linux/display_text.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/model_files.h"
#include "platform/linux/speech_mean.h"
#include "platform/main_queue.h"
#include "platform/speech_services.h"

namespace voxline::platform {

struct Recognizer {
  bool available = false;
  // Null when the model could not be loaded after all. Only the task's
  // decoder thread waits for it.
  std::shared_future<ps_decoder_t*> decoder;
};

struct RecognitionError {};

struct RecognitionRequest {
  bool reportPartialResults = false;
  bool requiresOnDevice = false;

  // 2^20 samples: more than the whole listening limit and the grace at 16 kHz,
  // so even a decoder that fell far behind loses nothing.
  static constexpr size_t capacity = size_t{1} << 20;
  std::unique_ptr<int16_t[]> ring{new int16_t[capacity]};
  std::atomic<uint64_t> written{0};  // only the audio thread stores it
  std::atomic<uint64_t> taken{0};    // only the decoder thread stores it
  std::atomic<bool> ended{false};
  // When the audio ended, in nanoseconds on the steady clock; stored before
  // `ended`.
  std::atomic<int64_t> endedAt{0};
  // A recording handed over whole rather than heard live (decodeWhole).
  bool whole = false;
  // Bumped after every append and at the end; the decoder thread sleeps on it
  // as a futex, so it wakes when audio arrives rather than on a timer.
  std::atomic<uint32_t> arrivals{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

struct RecognitionTask {};

namespace {
// The process's one request, for the sound-server side to end when capture is
// lost.
std::atomic<RecognitionRequest*> currentRequest{nullptr};
}  // namespace

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Where the program keeps what it derives from a model at build time: in
// ../share/voxline once installed, beside the program in the build tree.
std::string derivedDictionary(const std::string& name) {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return "";
  std::string folder(executable, static_cast<size_t>(length));
  folder.erase(folder.rfind('/') + 1);
  std::string installed = folder + "../share/voxline/" + name + ".dict";
  return access(installed.c_str(), R_OK) == 0 ? installed : folder + name + ".dict";
}

// The promise of the load running on this thread, if any.
thread_local std::promise<ps_decoder_t*>* loading = nullptr;

// PocketSphinx ends the whole process (exit with status 1) on some damaged
// models instead of failing the load. Here that exit is turned back into a
// failed load: the loading thread answers "no decoder" and never returns, so
// the exit never completes, and the main queue ends the process the
// recognition's own way.
void failLoadInsteadOfExit() {
  if (loading == nullptr) return;
  loading->set_value(nullptr);
  for (;;) pause();
}

void loadDecoder(std::promise<ps_decoder_t*> decoder, linux_backend::ModelFiles model) {
  static const bool guarded = std::atexit(failLoadInsteadOfExit) == 0;
  // PocketSphinx logs to standard error unless told otherwise; the program's
  // standard error stays silent.
  err_set_logfp(nullptr);
  // A word insertion penalty of 0.2 rather than the library's 0.65: with the
  // run's own mean (see decode) it makes fewer errors on each half of the
  // development set's speakers, clean and with noise 20 dB under the speech.
  // No second, flat-lexicon pass over each utterance: it is what decoding the
  // run's first seconds again pays for. It costs a seventh of the decoding
  // and all of it lands when an utterance ends, most of all at "stop", for
  // about a thirtieth fewer errors on clean speech and none fewer in noise.
  // Voice activity only where a frame stands 3.0 rather than 2.0 above the
  // room sound (a log ratio): in a noisy room the library's threshold takes
  // bursts of noise for speech, and the decoder makes words of them. It makes
  // fewer errors on each half of the development set's speakers with noise
  // 20 dB under the speech, as many on clean speech, and less to decode. It is
  // near its limit: at 3.5 the quietest words of the cleanest speakers are
  // lost, and at 4.0 half of all words are.
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                  model.language.c_str(), "-dict", model.dictionary.c_str(), "-wip", "0.2",
                  "-fwdflat", "no", "-vad_threshold", "3.0", "-logfn", "/dev/null", nullptr);
  if (config == nullptr) return decoder.set_value(nullptr);
  if (guarded) loading = &decoder;
  ps_decoder_t* loaded = ps_init(config);
  loading = nullptr;
  decoder.set_value(loaded);
}

// PocketSphinx's hypothesis as lexical words: single spaces, without fillers,
// noise markers or pronunciation variants.
std::string lexicalWords(const char* hypothesis) {
  std::string text;
  if (hypothesis == nullptr) return text;
  std::istringstream words(hypothesis);
  for (std::string word; words >> word;) {
    if (word.front() == '<' || word.front() == '[' || word.front() == '+') continue;
    if (size_t variant = word.find('('); variant != std::string::npos && variant > 0) {
      word.erase(variant);
    }
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  return text;
}

std::string joined(const std::string& earlier, const std::string& current) {
  if (earlier.empty()) return current;
  if (current.empty()) return earlier;
  return earlier + " " + current;
}

void post(ResultHandler handler, std::string text, bool isFinal) {
  postToMainQueue([handler, text = std::move(text), isFinal] {
    RecognitionResult result{text, isFinal};
    handler(&result, nullptr);
  });
}

void postError(ResultHandler handler) {
  postToMainQueue([handler] {
    RecognitionError error;
    handler(nullptr, &error);
  });
}

uint32_t* futexWord(std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps until an arrival after `seen`: every append and the end signal one.
void waitForArrival(RecognitionRequest* request, uint32_t seen) {
  syscall(SYS_futex, futexWord(request->arrivals), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Nanoseconds on the steady clock; no lock, so the audio thread may read it.
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A single system call and no lock, so the audio thread may make it.
void signalArrival(RecognitionRequest* request) {
  request->arrivals.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, futexWord(request->arrivals), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The decoder's cepstral mean. PocketSphinx has no call to read or set it, so
// these two are the only code that touches its normaliser's fields (cmn_t):
// the mean it starts from (the model's guess), and setting it to the run's
// own estimate as its running mean of that weight would be set, which holds
// until the next call or until an utterance ends.
std::vector<float> decoderMean(ps_decoder_t* decoder) {
  cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
  return std::vector<float>(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
}

void setDecoderMean(ps_decoder_t* decoder, const std::vector<float>& mean) {
  cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
  for (int32 j = 0; j < cmn->veclen; ++j) {
    cmn->cmn_mean[j] = mean[j];
    cmn->sum[j] = mean[j] * CMN_WIN;
  }
  cmn->nframe = CMN_WIN;
}

// A front end of the task's own beside the decoder's, with the decoder's
// settings: the same frames and the same voice activity detection. Null when
// it could not be made; what it was for then goes without.
struct FrontEnd {
  fe_t* fe = nullptr;
  mfcc_t** cepstra = nullptr;  // what one call lets out
  static constexpr int32 room = 64;
};

// With `everyFrame`, the frames the voice activity detection calls silence
// are let out too.
FrontEnd frontEndFor(ps_decoder_t* decoder, bool everyFrame) {
  FrontEnd frontEnd;
  cmd_ln_t* config = ps_get_config(decoder);
  long removeSilence = cmd_ln_boolean_r(config, "-remove_silence");
  if (everyFrame) cmd_ln_set_boolean_r(config, "-remove_silence", FALSE);
  frontEnd.fe = fe_init_auto_r(config);
  cmd_ln_set_boolean_r(config, "-remove_silence", removeSilence);
  if (frontEnd.fe != nullptr) {
    frontEnd.cepstra = static_cast<mfcc_t**>(
        ckd_calloc_2d(FrontEnd::room, fe_get_output_size(frontEnd.fe), sizeof(mfcc_t)));
  }
  return frontEnd;
}

void release(FrontEnd& frontEnd) {
  if (frontEnd.cepstra != nullptr) ckd_free_2d(frontEnd.cepstra);
  if (frontEnd.fe != nullptr) fe_free(frontEnd.fe);
  frontEnd = {};
}

// Frames, noise estimate and voice activity start afresh at the next sample,
// as the decoder's do at the start of a stream.
void restart(FrontEnd& frontEnd) {
  if (frontEnd.fe == nullptr) return;
  fe_start_stream(frontEnd.fe);
  fe_start_utt(frontEnd.fe);
}

// The run's own cepstral mean (speech_mean.h), kept by a front end that sees
// every sample the decoder sees, every frame kept (which frames are speech is
// the estimate's to tell), and handed to the decoder before each block: the
// decoder's running mean would fit the run only after several seconds, and
// the first words would be heard through the model's guess.
struct RunMean {
  FrontEnd frontEnd;
  linux_backend::SpeechMean mean;
};

RunMean runMeanFor(ps_decoder_t* decoder) {
  return {frontEndFor(decoder, true), linux_backend::speechMeanFrom(decoderMean(decoder))};
}

// Takes in the samples the decoder is about to get.
void hear(RunMean& run, const int16_t* samples, size_t count) {
  if (run.frontEnd.fe == nullptr) return;
  while (count > 0) {
    int32 frames = FrontEnd::room;
    size_t before = count;
    fe_process_frames(run.frontEnd.fe, &samples, &count, run.frontEnd.cepstra, &frames, nullptr);
    linux_backend::addFrames(run.mean, run.frontEnd.cepstra[0], static_cast<size_t>(frames));
    if (frames == 0 && count == before) break;
  }
}

// Sets the decoder's mean to the run's estimate.
void normalise(ps_decoder_t* decoder, const RunMean& run) {
  setDecoderMean(decoder, linux_backend::currentMean(run.mean));
}

// How the task's thread cuts the audio. The decoder is fed one 10 ms frame at
// a time and its voice activity looked at after each, so that utterances end
// where the audio says, not where a buffer happened to end. The mean and the
// text are looked at once a block.
constexpr size_t frameSamples = 160;
constexpr size_t blockSamples = 12 * frameSamples;
// An utterance ends as soon as the decoder's voice activity detection, which
// waits half a second of quiet itself, says the speech is over
// (docs/benchmarks.md has the hangovers tried).
constexpr size_t hangoverFrames = 0;
// Decoding again replays at most this much audio, so that it takes a bounded
// time whenever it happens: about a sixth of a second of decoding for each
// second replayed (docs/benchmarks.md).
constexpr uint64_t decodeAgainCap = uint64_t{8} * linux_backend::decoderRate;
// Once the audio has ended, the task finishes within this much of the end,
// with the words it has by then. A decoder far behind (the backlog of a slow
// model load, a busy machine) would otherwise still be decoding when the
// host's grace runs out, and the final line would hold only the last partial
// text. Only there does the clock decide anything: a decoder that keeps up
// has finished long before.
constexpr std::chrono::milliseconds finishWithin{1500};

// Whether a live request's audio has ended: someone is now waiting for its
// final result.
bool awaited(const RecognitionRequest& request) {
  return !request.whole && request.ended.load(std::memory_order_acquire);
}

bool outOfTime(const RecognitionRequest& request) {
  if (!awaited(request)) return false;
  std::chrono::nanoseconds since(steadyNow() - request.endedAt.load(std::memory_order_relaxed));
  return since >= finishWithin;
}

// Whether decoding gives way where it stands: decoding again, which only
// makes words already there better, as soon as someone waits for the final
// result, so that what it has not decoded yet gets the time; anything else
// once the time after the end has run out.
bool givesWay(const RecognitionRequest& request, bool again) {
  return again ? awaited(request) : outOfTime(request);
}

// Where an utterance's frames start (decoding_plan.h): at the first peak of
// its speech, looked for from 0.3 s before to 0.4 s after where listening
// heard speech, less a second of lead (or the whole frames of it that the
// audio before holds), so that the decoder hears the room before the speech
// and the speech's start however soft. A peak is the loudest sample within a
// quarter of a second either side.
constexpr size_t anchorBefore = 4800;
constexpr size_t anchorAfter = 6400;
constexpr size_t anchorReach = 4000;
constexpr size_t anchorLead = 16000;
// The run's mean hears an utterance only from half a second before its
// anchor, which the room sound before speech mostly holds. Where the lead is
// cut to the start of the audio, the room sound before that is as long as
// where the capture began makes it, and the quietest frames it adds would
// move the estimate's floor with it (docs/benchmarks.md).
constexpr size_t meanLead = 8000;
// The voice activity detection needs half a second to learn the room whenever
// it starts afresh; what it calls speech before that is not.
constexpr size_t warmUpFrames = 50;
constexpr size_t listeningWarmUp = warmUpFrames * frameSamples;

// A stretch of the audio heard that the decoder took as one utterance, and
// the sample its frames and blocks fall on.
struct Span {
  size_t start = 0;
  size_t end = 0;
  size_t anchor = 0;
};

// What the decoder has made of the run so far: the text of the utterances it
// has finished, and where the current one stands. PocketSphinx wants each
// utterance ended before the next starts, and ending one is work, so whether
// one is open is kept here.
struct Transcript {
  std::string finished;
  bool open = false;
  linux_backend::UtteranceEnds ends{hangoverFrames, warmUpFrames};
};

std::string textOf(ps_decoder_t* decoder, const Transcript& transcript) {
  if (!transcript.open) return transcript.finished;
  return joined(transcript.finished, lexicalWords(ps_get_hyp(decoder, nullptr)));
}

// A new utterance whose frames, noise estimate and voice activity start
// afresh at the next sample the decoder gets. One left open is dropped.
void startUtterance(ps_decoder_t* decoder, Transcript& transcript) {
  if (transcript.open) ps_end_utt(decoder);
  ps_start_stream(decoder);
  ps_start_utt(decoder);
  transcript.open = true;
  transcript.ends = linux_backend::UtteranceEnds{hangoverFrames, warmUpFrames};
}

void endUtterance(ps_decoder_t* decoder, Transcript& transcript) {
  ps_end_utt(decoder);
  transcript.finished = textOf(decoder, transcript);
  transcript.open = false;
}

// Decodes from `at` up to `to` frame by frame, or until it gives way (`again`
// when decoding again); true when the utterance ends on the way, with `at`
// where it ended and its text in `finished`.
bool decodeUntilEnd(ps_decoder_t* decoder, const int16_t* samples, size_t& at, size_t to,
                    const RecognitionRequest& request, bool again, Transcript& transcript) {
  while (at < to && !givesWay(request, again)) {
    size_t count = std::min(frameSamples, to - at);
    ps_process_raw(decoder, samples + at, count, FALSE, FALSE);
    at += count;
    if (linux_backend::endsUtterance(transcript.ends, ps_get_in_speech(decoder) != 0)) {
      endUtterance(decoder, transcript);
      return true;
    }
  }
  return false;
}

// Between utterances only a front end of its own listens for speech, with the
// decoder's settings and so its voice activity detection: it tells roughly
// where speech begins, and the utterance is then decoded from a sample the
// speech itself decides, so that its frames fall the same way on the same
// speech however much came before it. Nothing is decoded while it listens.
struct Listener {
  FrontEnd frontEnd;
  size_t at = 0;  // where it listens for speech from
};

// Where the decoding stands over the audio heard.
struct Decoding {
  std::vector<Span> spans;  // the utterances finished
  size_t listened = 0;      // how far listening has gone
  bool heardSpeech = false;
  size_t speechAt = 0;  // where listening heard it
  bool inUtterance = false;
  Span current;
  bool decodedAgain = false;
};

// Listening learns the room from the half second before where it listens,
// where the audio holds it: after an utterance that is the quiet the decoder
// waited through to end it. Listening deaf for half a second after each
// utterance would learn the next speech as the room and hear it only later,
// at a louder syllable.
size_t learnsFrom(const Listener& listener) {
  return listener.at > listeningWarmUp ? listener.at - listeningWarmUp : 0;
}

// Listening starts afresh, knowing nothing of the room.
void listenFrom(Listener& listener, Decoding& d, size_t at) {
  listener.at = at;
  d.heardSpeech = false;
  d.listened = learnsFrom(listener);
  restart(listener.frontEnd);
}

// Listens frame by frame; true once it hears speech. Without a front end to
// listen with, everything is speech.
bool listenForSpeech(Listener& listener, const std::vector<int16_t>& heard, bool ended,
                     Decoding& d) {
  fe_t* fe = listener.frontEnd.fe;
  if (fe == nullptr && !d.heardSpeech) {
    d.heardSpeech = true;
    d.speechAt = listener.at;
  }
  while (!d.heardSpeech &&
         (heard.size() - d.listened >= frameSamples || (ended && d.listened < heard.size()))) {
    const int16_t* samples = heard.data() + d.listened;
    size_t count = std::min(frameSamples, heard.size() - d.listened);
    d.listened += count;
    int32 frames = FrontEnd::room;
    fe_process_frames(fe, &samples, &count, listener.frontEnd.cepstra, &frames, nullptr);
    size_t learned = d.listened - learnsFrom(listener);
    if (learned == listeningWarmUp) {
      // Whatever it took for speech while it learned, it now starts again
      // from quiet, knowing the room.
      fe_start_utt(fe);
    } else if (learned > listeningWarmUp && fe_get_vad_state(fe) != 0) {
      d.heardSpeech = true;
      d.speechAt = d.listened;
    }
  }
  return d.heardSpeech;
}

// Decodes a span again, block by block as the first time, up to its end or
// to where the utterance ends within it; false when it gave way first.
bool redecode(ps_decoder_t* decoder, const RunMean& mean, const std::vector<int16_t>& heard,
              Span span, const RecognitionRequest& request, Transcript& transcript) {
  startUtterance(decoder, transcript);
  for (size_t at = span.start; at < span.end;) {
    if (givesWay(request, true)) return false;
    normalise(decoder, mean);
    size_t to = std::min(span.end, linux_backend::blockEnd(at, span.anchor, blockSamples));
    if (decodeUntilEnd(decoder, heard.data(), at, to, request, true, transcript)) {
      break;
    }
  }
  return true;
}

// Decodes every utterance heard again, the current one last; false when it
// gave way first.
bool redecodeAll(ps_decoder_t* decoder, const RunMean& mean, const std::vector<int16_t>& heard,
                 const Decoding& d, const RecognitionRequest& request, Transcript& transcript) {
  for (const Span& span : d.spans) {
    if (!redecode(decoder, mean, heard, span, request, transcript)) return false;
    if (transcript.open) endUtterance(decoder, transcript);
  }
  return redecode(decoder, mean, heard, d.current, request, transcript);
}

// Decodes everything heard again. Cut short by the end of the audio, it
// leaves the words as they were before it, with no utterance open: only what
// it finishes replaces them.
bool decodeAgain(ps_decoder_t* decoder, const RunMean& mean, const std::vector<int16_t>& heard,
                 const Decoding& d, const RecognitionRequest& request, Transcript& transcript) {
  std::string before = textOf(decoder, transcript);
  transcript.finished.clear();
  if (redecodeAll(decoder, mean, heard, d, request, transcript)) return true;
  if (transcript.open) ps_end_utt(decoder);
  transcript.open = false;
  transcript.finished = before;
  return false;
}

// The task's thread, in stages: what the ring holds is taken out of it, less
// any digital silence, into the audio heard; the listener (above) listens to
// it for speech; each utterance is then decoded from its anchor, block by
// block, each block heard by the run's mean first and decoded with it; the
// text is posted when it changes. Every decision depends on the audio heard
// alone, never on how it arrived, and an utterance's frames on its own
// speech, never on how much came before it.
//
// Until the model has loaded, the ring fills with what is captured meanwhile;
// the backlog is decoded first, in the same blocks.
//
// Once the run's own mean has settled, the utterances so far are decoded
// again with it, so that the first words too are heard through the right
// mean. That happens once, at the block where the mean settles, only within
// the cap and only while nobody waits for the final result. Should the audio
// end while it runs, it gives way at once: the words stand as they were
// before it, and the decoding goes on from where it stood, in an utterance of
// its own, so that nothing heard is left out of the final text.
//
// After the end of the audio, what is left is decoded as long as
// `finishWithin` allows; the final text then holds what was decoded.
void decode(Recognizer* recognizer, RecognitionRequest* request, ResultHandler handler) {
  ps_decoder_t* decoder = recognizer->decoder.get();
  if (decoder == nullptr) return postError(handler);
  RunMean mean = runMeanFor(decoder);
  Transcript transcript;
  linux_backend::DigitalSilence silence;
  std::vector<int16_t> heard;
  heard.reserve(RecognitionRequest::capacity);
  Listener listener{frontEndFor(decoder, false)};
  Decoding d;
  listenFrom(listener, d, 0);
  std::string posted;
  bool late = false;
  for (bool ended = false; !ended && !late;) {
    // Read before the ring, so an arrival after the look cannot be slept
    // through; the end before the ring, so nothing written before it is left.
    uint32_t seen = request->arrivals.load(std::memory_order_acquire);
    ended = request->ended.load(std::memory_order_acquire);
    uint64_t taken = request->taken.load(std::memory_order_relaxed);
    uint64_t written = request->written.load(std::memory_order_acquire);
    if (written == taken && !ended) {
      waitForArrival(request, seen);
      continue;
    }
    while (taken < written) {
      size_t start = taken % RecognitionRequest::capacity;
      size_t count = std::min<uint64_t>(written - taken, RecognitionRequest::capacity - start);
      linux_backend::withoutDigitalSilence(silence, request->ring.get() + start, count, heard);
      taken += count;
    }
    request->taken.store(taken, std::memory_order_release);
    if (ended) linux_backend::endOfAudio(silence, heard);

    for (;;) {
      late = outOfTime(*request);
      if (late) break;
      if (!d.inUtterance) {
        if (!listenForSpeech(listener, heard, ended, d)) break;
        if (heard.size() < d.speechAt + anchorAfter + anchorReach && !ended) break;
        size_t from = d.speechAt > anchorBefore ? d.speechAt - anchorBefore : 0;
        size_t anchor = linux_backend::anchorSample(heard.data(), heard.size(), from,
                                                    d.speechAt + anchorAfter, anchorReach);
        // Not back into the utterance before: its speech is decoded.
        size_t earliest = d.spans.empty() ? 0 : d.spans.back().end;
        d.current.start = std::min(heard.size(), linux_backend::utteranceStart(
                                                     anchor, earliest, anchorLead, frameSamples));
        d.current.end = d.current.start;
        d.current.anchor = anchor;
        d.inUtterance = true;
        startUtterance(decoder, transcript);
        // The estimate's frames fall where the decoder's fall.
        restart(mean.frontEnd);
      }
      size_t block =
          linux_backend::blockEnd(d.current.end, d.current.anchor, blockSamples) - d.current.end;
      size_t count = std::min(block, heard.size() - d.current.end);
      if (count == 0 || (count < block && !ended)) break;
      size_t meanFrom = std::max(
          d.current.end,
          linux_backend::utteranceStart(d.current.anchor, d.current.start, meanLead, frameSamples));
      if (meanFrom < d.current.end + count) {
        hear(mean, heard.data() + meanFrom, d.current.end + count - meanFrom);
      }
      size_t first = d.spans.empty() ? d.current.start : d.spans.front().start;
      if (linux_backend::decodesAgain(linux_backend::hasSettled(mean.mean), d.decodedAgain,
                                      awaited(*request), d.current.end + count - first,
                                      decodeAgainCap)) {
        d.decodedAgain = true;
        if (!decodeAgain(decoder, mean, heard, d, *request, transcript)) {
          startUtterance(decoder, transcript);
        }
      }
      normalise(decoder, mean);
      if (decodeUntilEnd(decoder, heard.data(), d.current.end, d.current.end + count, *request,
                         false, transcript)) {
        // Back to listening for the next speech, from where this ended; never
        // back before where the speech was heard, so that listening moves on.
        d.spans.push_back(d.current);
        d.inUtterance = false;
        listenFrom(listener, d, std::max(d.current.end, d.speechAt));
      }
      if (request->reportPartialResults) {
        std::string text = linux_backend::displayText(textOf(decoder, transcript));
        if (text != posted) {
          posted = text;
          post(handler, text, false);
        }
      }
    }
  }
  release(mean.frontEnd);
  release(listener.frontEnd);
  if (transcript.open) endUtterance(decoder, transcript);
  post(handler, linux_backend::displayText(transcript.finished), true);
}

}  // namespace

Recognizer* recognizerForLocale(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  std::string name = lowerCase(identifier);
  linux_backend::ModelFiles model = linux_backend::installedModel(VOXLINE_MODEL_DIR, name);
  if (!linux_backend::isInstalled(model)) return nullptr;
  auto* recognizer = new Recognizer;
  recognizer->available = linux_backend::looksLoadable(model);
  if (recognizer->available) {
    std::promise<ps_decoder_t*> decoder;
    recognizer->decoder = decoder.get_future().share();
    try {
      std::thread(loadDecoder, std::move(decoder),
                  linux_backend::withDerivedDictionary(model, derivedDictionary(name)))
          .detach();
    } catch (const std::system_error&) {
      // A model that cannot be loaded is no model to recognize with.
      recognizer->available = false;
    }
  }
  return recognizer;
}

bool isAvailable(Recognizer* recognizer) {
  return recognizer->available;
}

bool supportsOnDeviceRecognition(Recognizer*) {
  return true;
}

void requestSpeechAuthorization(SpeechAuthorizationHandler handler) {
  // Recognition never leaves this machine, and Linux has no consent gate for
  // that: the answer is always yes, delivered as the contract says. Without a
  // thread to deliver it from, the caller's own thread does.
  try {
    std::thread([handler] { handler(authorized); }).detach();
  } catch (const std::system_error&) {
    handler(authorized);
  }
}

RecognitionRequest* createRecognitionRequest() {
  RecognitionRequest* request = new RecognitionRequest;
  currentRequest.store(request, std::memory_order_release);
  return request;
}

void setShouldReportPartialResults(RecognitionRequest* request, bool value) {
  request->reportPartialResults = value;
}

void setRequiresOnDeviceRecognition(RecognitionRequest* request, bool value) {
  request->requiresOnDevice = value;
}

bool requiresOnDeviceRecognition(RecognitionRequest* request) {
  return request->requiresOnDevice;
}

void appendAudioBuffer(RecognitionRequest* request, const AudioBuffer& buffer) {
  const auto* samples = static_cast<const int16_t*>(buffer.data);
  uint64_t written = request->written.load(std::memory_order_relaxed);
  uint64_t room =
      RecognitionRequest::capacity - (written - request->taken.load(std::memory_order_acquire));
  size_t count = std::min<uint64_t>(buffer.frameLength, room);
  size_t start = written % RecognitionRequest::capacity;
  size_t first = std::min(count, RecognitionRequest::capacity - start);
  std::memcpy(request->ring.get() + start, samples, first * sizeof(int16_t));
  std::memcpy(request->ring.get(), samples + first, (count - first) * sizeof(int16_t));
  request->written.store(written + count, std::memory_order_release);
  signalArrival(request);
}

void endAudio(RecognitionRequest* request) {
  request->endedAt.store(steadyNow(), std::memory_order_relaxed);
  request->ended.store(true, std::memory_order_release);
  signalArrival(request);
}

void linux_backend::decodeWhole(RecognitionRequest* request) {
  request->whole = true;
}

void linux_backend::captureLost() {
  if (RecognitionRequest* request = currentRequest.load(std::memory_order_acquire)) {
    endAudio(request);
  }
}

RecognitionTask* startRecognitionTask(Recognizer* recognizer, RecognitionRequest* request,
                                      ResultHandler handler) {
  try {
    std::thread(decode, recognizer, request, handler).detach();
  } catch (const std::system_error&) {
    // Nothing can be recognized without the task's thread.
    postError(handler);
  }
  return new RecognitionTask;
}

}  // namespace voxline::platform
