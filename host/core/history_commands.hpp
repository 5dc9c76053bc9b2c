#pragma once
// The history commands served from the index: list_call_summaries, get_call and search_calls.

#include "core/bridge.hpp"

namespace vocaro {

class HistoryIndex;
class HistoryStore;

// Main thread only, once at start. `history` and `index` must outlive the bridge.
void register_history_index_commands(Bridge& bridge, HistoryStore& history, HistoryIndex& index);

}  // namespace vocaro
