// The encoding of one event, apart from the writer so that it can be fuzzed on
// its own.

#include <nlohmann/json.hpp>
#include <string>

#include "events/event_stream.h"

namespace voxline {

std::string encodeEvent(const Event& event) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& entry : event) {
    std::visit([&](const auto& value) { object[entry.first] = value; }, entry.second);
  }
  std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

}  // namespace voxline
