#include "core/history_commands.hpp"

#include "core/command_args.hpp"
#include "core/history_index.hpp"
#include "core/history_store.hpp"

namespace vocaro {

void register_history_index_commands(Bridge& bridge, HistoryStore& history, HistoryIndex& index) {
  // Answered from the worker once the index has caught up with the folder; the window keeps painting.
  bridge.add_async("list_call_summaries",
                   [&index](const Json&, CommandDone done) { index.summaries(std::move(done)); });

  // The file save_call names after the id, read on the spot; a record kept under another name (copied or
  // renamed by hand) is found through the index, as the summaries list it.
  bridge.add_async("get_call", [&history, &index](const Json& a, CommandDone done) {
    auto id = args::Decoder("get_call", a).string("id");
    if (!id) return done(std::move(id).take_error());
    auto read = history.read(*id);
    if (read || read.error() != "call not found") return done(std::move(read));
    index.find_file(*id, [&history, id = *id, done = std::move(done)](std::optional<std::string> file) {
      if (!file || *file == id) return done(fail("call not found"));
      done(history.read(id, *file));
    });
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
