#pragma once
// One connection of a speech stream, from opening to its outcome. Internal to the stream.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <string_view>

#include "speech/chunk_queue.hpp"
#include "speech/speech_stream.hpp"
#include "speech/supervisor.hpp"

namespace vocaro {

struct ConnectionContext {
  std::string_view label;
  EventEmitter& emitter;
  ChunkReceiver& chunks;
  const std::atomic<bool>& stop;
  const StreamOptions& options;  // with every seam filled in
  // Made on first use: most streams are wss, but loading the certificate store is not free.
  std::function<boost::asio::ssl::context&()> tls;
};

// Runtime thread. Throws operation_aborted when the task is aborted.
boost::asio::awaitable<ConnectionOutcome> run_connection(ConnectionContext& context, std::string_view address,
                                                         std::string_view token);

// Ends the calling coroutine (operation_aborted) once its task has been aborted.
boost::asio::awaitable<void> throw_if_aborted();

// First `limit` characters of UTF-8 text, never splitting a character.
std::string_view first_characters(std::string_view text, std::size_t limit);

// A header value may hold tab but no other control byte.
bool usable_header_value(std::string_view value);

}  // namespace vocaro
