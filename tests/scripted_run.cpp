/*
 * Launches the scripted program through runHost with a JSON scenario and a temporary trace file
 * path in its environment, then parses the trace it wrote into timed entries that ScriptedRun's
 * queries search by name. The last three functions build scenario JSON fragments.
 */
#include "scripted_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace voxline::testing {

std::vector<std::string> ScriptedRun::calls() const {
  std::vector<std::string> names;
  for (const TraceEntry& entry : trace) names.push_back(entry.what);
  return names;
}

int ScriptedRun::count(const std::string& what) const {
  return static_cast<int>(std::count_if(trace.begin(), trace.end(),
                                        [&](const TraceEntry& e) { return e.what == what; }));
}

// Returns the position of the first matching entry, or -1 if none matches; timeOf relies on that
// -1.
int ScriptedRun::indexOf(const std::string& what) const {
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].what == what) return static_cast<int>(i);
  }
  return -1;
}

double ScriptedRun::timeOf(const std::string& what) const {
  int index = indexOf(what);
  return index < 0 ? -1 : trace[static_cast<size_t>(index)].time;
}

ScriptedRun runScripted(const nlohmann::json& scenario, const std::string& input, Input mode,
                        OnLine onLine) {
  char tracePath[] = "/tmp/voxline-trace-XXXXXX";
  int fd = mkstemp(tracePath);
  close(fd);
  Launch launch;
  launch.program = VOXLINE_SCRIPTED_PATH;
  nlohmann::json script = scenario.is_null() ? nlohmann::json::object() : scenario;
  // Tells the script how many input bytes to expect when input is streamed.
  if (mode == Input::keepOpen || mode == Input::closeAfter) script["inputBytes"] = input.size();
  if (mode == Input::closeAfter) script["inputCloses"] = true;
  launch.environment = {{"VOXLINE_SCENARIO", script.dump()}, {"VOXLINE_TRACE", tracePath}};
  launch.input = input;
  launch.mode = mode;
  launch.onLine = std::move(onLine);
  ScriptedRun run;
  // Assigns only the HostRun part, so trace stays empty until the file is read below.
  static_cast<HostRun&>(run) = runHost(launch);
  std::ifstream file(tracePath);
  std::string line;
  // Each line is a number, one separator skipped by get(), then the name to line end: "1.5 start"
  // gives time 1.5, what "start".
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    TraceEntry entry;
    fields >> entry.time;
    fields.get();
    std::getline(fields, entry.what);
    run.trace.push_back(entry);
  }
  unlink(tracePath);
  return run;
}

nlohmann::json result(double at, const std::string& text, bool isFinal) {
  return {{"at", at}, {"text", text}, {"final", isFinal}};
}

nlohmann::json failure(double at) {
  return {{"at", at}, {"error", true}};
}

std::vector<nlohmann::json> errorLine(const std::string& code) {
  return {nlohmann::json{{"error", code}}};
}

}  // namespace voxline::testing
