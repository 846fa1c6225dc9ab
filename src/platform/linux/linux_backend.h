// What the parts of the Linux backend share with each other and with the
// tools and tests made for it alone; the program's logic never includes it.

#ifndef VOXLINE_PLATFORM_LINUX_LINUX_BACKEND_H_
#define VOXLINE_PLATFORM_LINUX_LINUX_BACKEND_H_

#include <cstdint>
#include <string>

namespace voxline::platform {
struct RecognitionRequest;
}

namespace voxline::platform::linux_backend {

// The decoder's input format. The sound server converts the microphone's audio
// to it, so nothing on our side resamples.
inline constexpr uint32_t decoderRate = 16000;
inline constexpr uint32_t decoderChannels = 1;

// Called by the sound-server side, on the audio thread, when capture ends
// without stopEngine (the server went away, the source was removed): no more
// audio will come, and the recognizer finishes what it heard, as after
// endAudio. Lock-free, like appendAudioBuffer.
void captureLost();

// For a request whose audio is a recording handed over whole, not heard
// live: nobody is waiting for its final result, so after the end of its audio
// the task decodes all of it, however long that takes, where a live one
// finishes soon after with what it has decoded by then. Called before the
// task starts.
void decodeWhole(RecognitionRequest* request);

// "en_US.UTF-8" -> "en-US"; "C", "POSIX", empty or malformed -> "".
std::string localeIdentifierFromSetting(const std::string& setting);

}  // namespace voxline::platform::linux_backend

#endif  // VOXLINE_PLATFORM_LINUX_LINUX_BACKEND_H_
