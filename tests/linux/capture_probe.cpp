// Captures from the microphone exactly as voxline does, through the same
// Linux backend, and writes the samples it received to standard output once
// standard input ends. Lets the tests compare what the program hears with
// what was played.

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/main_queue.h"
#include "platform/speech_services.h"

namespace platform = voxline::platform;

namespace {

platform::AudioEngine* engine = nullptr;
// Filled by the audio thread only, read once capture has stopped. Reserved
// for two minutes: the probe never runs that long.
std::vector<int16_t>& captured = *new std::vector<int16_t>;

void onBuffer(const platform::AudioBuffer& buffer, const platform::AudioTime&) {
  const auto* samples = static_cast<const int16_t*>(buffer.data);
  captured.insert(captured.end(), samples, samples + buffer.frameLength);
}

void stopAndWrite() {
  platform::stopEngine(engine);
  std::fwrite(captured.data(), sizeof(int16_t), captured.size(), stdout);
  platform::exitProcess(0);
}

void start(bool granted) {
  platform::InputNode* input = platform::inputNode(engine);
  platform::AudioFormat format = platform::outputFormatForBus(input, 0);
  if (!granted || format.channelCount == 0) platform::exitProcess(5);
  platform::installTapOnBus(input, 0, 1024, format, onBuffer);
  platform::prepareEngine(engine);
  if (!platform::startEngine(engine)) platform::exitProcess(5);
  platform::runOnBackgroundWorker([] {
    char buffer[256];
    while (platform::readStandardInput(buffer, sizeof buffer) > 0) {
    }
    platform::postToMainQueue(stopAndWrite);
  });
}

}  // namespace

int main() {
  captured.reserve(16000 * 120);
  engine = platform::createAudioEngine();
  platform::requestMicrophoneAccess(
      [](bool granted) { platform::postToMainQueue([granted] { start(granted); }); });
  platform::runMainLoop();
}
