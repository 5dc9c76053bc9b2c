#pragma once
// Connection data for the speech service, handed over by the page with each call.

#include <string>
#include <utility>
#include <vector>

namespace vocaro {

struct SttConfig {
  std::string token;
  std::string websocket_url;
  // Query parameters in the order the decoder met them; the order carries no meaning.
  std::vector<std::pair<std::string, std::string>> params;
};

}  // namespace vocaro
