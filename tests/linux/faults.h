// Faults injected into the real program from below (faults_preload.cpp).

#ifndef VOXLINE_TESTS_LINUX_FAULTS_H_
#define VOXLINE_TESTS_LINUX_FAULTS_H_

#include <cstdlib>
#include <string>

#include "host.h"

namespace voxline::testing {

// Runs the program with the fault library preloaded and the fault's setting,
// e.g. {"VOXLINE_FAIL_THREAD", "3"}.
inline void injectFault(Launch& launch, const std::string& setting, const std::string& value) {
  launch.environment.push_back({"LD_PRELOAD", VOXLINE_FAULTS_PRELOAD});
  launch.environment.push_back({setting, value});
  // A sanitizer's runtime otherwise insists on coming first.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  launch.environment.push_back(
      {"ASAN_OPTIONS",
       (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "verify_asan_link_order=0"});
}

}  // namespace voxline::testing

#endif  // VOXLINE_TESTS_LINUX_FAULTS_H_
