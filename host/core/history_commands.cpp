#include "core/history_commands.hpp"

#include "core/command_args.hpp"
#include "core/history_index.hpp"
#include "core/history_store.hpp"

namespace vocaro {

void register_history_index_commands(Bridge& bridge, HistoryStore& history, HistoryIndex& index) {
  // Answered from the worker once the index has caught up with the folder; the window keeps painting.
  bridge.add_async("list_call_summaries",
                   [&index](const Json&, CommandDone done) { index.summaries(std::move(done)); });

  // One file, read on the spot: the record as list_calls gives it.
  bridge.add("get_call", [&history](const Json& a) -> CommandResult {
    auto id = args::Decoder("get_call", a).string("id");
    if (!id) return std::move(id).take_error();
    return history.read(*id);
  });

  bridge.add_async("search_calls", [&index](const Json& a, CommandDone done) {
    args::Decoder d("search_calls", a);
    auto query = d.string("query");
    if (!query) return done(std::move(query).take_error());
    auto limit = d.optional_integer("limit", 1, kMaxSearchLimit);
    if (!limit) return done(std::move(limit).take_error());
    index.search(std::move(*query), limit->value_or(kDefaultSearchLimit), std::move(done));
  });
}

}  // namespace vocaro
