/*
 * Turns each event into a list of actions while tracking the phase (disconnected, streaming,
 * closing) and the one write in flight. Chunks enter the backlog in any phase, and next_write
 * picks what goes out whenever writing_ is none. Setting writing_ reserves the link until
 * WriteDone clears it and asks for the next write. The driver must therefore report each write's
 * end and deliver Timer at next_deadline(), or the stream stalls.
 */
#include "speech/stream_machine.hpp"

#include <algorithm>

namespace vocaro {
namespace {

constexpr std::string_view close_stream_message = R"({"type":"CloseStream"})";
constexpr std::string_view keep_alive_message = R"({"type":"KeepAlive"})";
constexpr std::size_t service_text_limit = 160;

}  // namespace

// With limit 2, "aéb" (4 bytes) is cut at offset 3, where the third lead byte is found, giving
// "aé". Text with no more than limit characters comes back whole.
std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; continuation bytes look like 10xxxxxx.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

using namespace stream;

StreamMachine::StreamMachine(std::string label, StreamLimits limits) : label_(std::move(label)), limits_(limits) {}

std::vector<Action> StreamMachine::handle(Event event, TimePoint now) {
  std::vector<Action> out;
  // Chunks and the end of audio belong to the stream, not to a connection, so they are handled
  // before the disconnected check discards the rest.
  if (auto* chunk = std::get_if<ChunkAvailable>(&event)) {
    on_chunk(std::move(chunk->chunk), now, out);
    return out;
  }
  if (std::holds_alternative<AudioEnded>(event)) {
    audio_ended_ = true;
    if (phase_ == Phase::streaming) next_write(now, out);
    return out;
  }
  if (phase_ == Phase::disconnected) {
    if (std::holds_alternative<Connected>(event)) on_connected(now, out);
    // Anything else belongs to a connection that has already ended.
    return out;
  }
  if (auto* message = std::get_if<MessageReceived>(&event)) {
    heard(now);
    out.emplace_back(
        Log{"[vo-diag] " + label_ + " dg: " + std::string(first_characters(message->text, service_text_limit))});
    out.emplace_back(Deliver{std::move(message->text)});
  } else if (std::holds_alternative<Pong>(event)) {
    heard(now);
  } else if (std::holds_alternative<ServiceClosed>(event)) {
    end(Close{ConnectionOutcome::Kind::closed_by_service}, out);
  } else if (auto* failed = std::get_if<ReceiveFailed>(&event)) {
    end(Fail{"receive: " + failed->error}, out);
  } else if (std::holds_alternative<Timer>(event)) {
    on_timer(now, out);
  } else if (std::holds_alternative<WriteDone>(event)) {
    on_write_done(now, out);
  } else if (auto* write_failed = std::get_if<WriteFailed>(&event)) {
    end(Fail{"send: " + write_failed->error}, out);
  } else if (std::holds_alternative<WriteTimedOut>(event)) {
    // A timeout that arrives after its write has finished is ignored.
    if (writing_ != Write::none) end(Fail{"send: timed out after " + compact_duration(limits_.write_limit)}, out);
  } else if (std::holds_alternative<Stop>(event)) {
    if (phase_ == Phase::streaming) {
      // Remembered rather than acted on at once: a write may be in flight, and CloseStream has to
      // wait for its WriteDone. While closing, a stop changes nothing.
      stop_owed_ = true;
      next_write(now, out);
    }
  }
  return out;
}

// The earliest of the limits that apply now. With the default limits, silence since 0 s, a tick
// due at 5 s and a write begun at 1 s, the candidates are the ping at 10 s, the tick at 5 s and
// the write limit at 11 s, so 5 s is returned. Once the ping has been requested, the silence
// candidate moves to 20 s.
std::optional<TimePoint> StreamMachine::next_deadline() const {
  if (phase_ == Phase::disconnected) return std::nullopt;
  TimePoint due = TimePoint::max();
  if (silent_since_) {
    due = *silent_since_ + limits_.silence_limit;
    if (limits_.can_ping && !pinged_) due = std::min(due, *silent_since_ + limits_.silence_limit / 2);
  }
  if (phase_ == Phase::streaming) due = std::min(due, next_tick_);
  if (writing_ != Write::none) due = std::min(due, write_started_ + limits_.write_limit);
  return due;
}

void StreamMachine::on_connected(TimePoint now, std::vector<Action>& out) {
  phase_ = Phase::streaming;
  out.emplace_back(Log{"[vo-diag] " + label_ + " deepgram socket connected"});
  // Audio captured while (re)connecting never reaches the service.
  std::uint64_t total = dropped_bytes_ + backlog_bytes_;
  backlog_.clear();
  backlog_bytes_ = 0;
  dropped_bytes_ = 0;
  if (total > 0) {
    out.emplace_back(Log{"[vo-diag] " + label_ + " dropped " + std::to_string(total) + " backlog bytes on reconnect"});
  }
  bytes_sent_ = 0;
  chunks_sent_ = 0;
  audio_since_tick_ = false;
  // The first tick is due at once and consumed here.
  next_tick_ = now + limits_.keepalive_period;
  // With pings, silence counts from the moment of connecting; without them it starts at the first
  // audio sent.
  silent_since_ = limits_.can_ping ? std::optional(now) : std::nullopt;
  pinged_ = false;
  ping_owed_ = false;
  stop_owed_ = false;
  writing_ = Write::none;
  // If the audio ended while disconnected, this sends CloseStream straight away, as the backlog is
  // now empty.
  next_write(now, out);
}

void StreamMachine::on_chunk(Bytes chunk, TimePoint now, std::vector<Action>& out) {
  backlog_bytes_ += chunk.size();
  backlog_.push_back({std::move(chunk), now});
  // Runs in every phase, so the backlog stays bounded by age even while disconnected or while a
  // write stalls.
  drop_stale(now);
  if (phase_ == Phase::streaming) next_write(now, out);
}

void StreamMachine::on_timer(TimePoint now, std::vector<Action>& out) {
  // The watchdog comes first and looks past a pending write: a dead link stalls writes too.
  if (silent_since_ && now - *silent_since_ >= limits_.silence_limit) {
    end(Fail{"receive: nothing from the service for " + compact_duration(limits_.silence_limit)}, out);
    return;
  }
  if (writing_ != Write::none && now - write_started_ >= limits_.write_limit) {
    end(Fail{"send: timed out after " + compact_duration(limits_.write_limit)}, out);
    return;
  }
  drop_stale(now);
  // While closing, only the two limits above matter; no ping or KeepAlive may follow CloseStream.
  if (phase_ != Phase::streaming) return;
  // silent_since_ holds a value here: with can_ping, both on_connected and heard set it.
  if (limits_.can_ping && !pinged_ && now - *silent_since_ >= limits_.silence_limit / 2) {
    pinged_ = true;
    ping_owed_ = true;
  }
  if (now >= next_tick_) {
    // A late tick pushes the following ones back rather than bunching them up.
    next_tick_ = now + limits_.keepalive_period;
    if (audio_since_tick_) {
      audio_since_tick_ = false;
    } else if (writing_ == Write::none) {
      // Takes the link before next_write runs. If a ping falls due at the same moment, it stays
      // owed and goes out after this KeepAlive's WriteDone.
      writing_ = Write::text;
      write_started_ = now;
      out.emplace_back(SendText{std::string(keep_alive_message)});
    }
    // While a message is still going out the link is in use; no KeepAlive is queued behind it.
  }
  next_write(now, out);
}

void StreamMachine::on_write_done(TimePoint now, std::vector<Action>& out) {
  if (writing_ == Write::none) return;
  writing_ = Write::none;
  // The write that just finished was CloseStream, so the connection ends with the reason stored by
  // close_stream.
  if (phase_ == Phase::closing) {
    end(Close{closing_kind_}, out);
    return;
  }
  next_write(now, out);
}

// The order of the branches is the priority. A stop overtakes queued audio, which is then not
// sent; a ping goes ahead of audio, so a backlog can't delay the link check; the end of audio
// waits until the backlog is empty.
void StreamMachine::next_write(TimePoint now, std::vector<Action>& out) {
  if (phase_ != Phase::streaming || writing_ != Write::none) return;
  drop_stale(now);
  if (stop_owed_) {
    close_stream(ConnectionOutcome::Kind::stop_requested, now, out);
  } else if (ping_owed_) {
    ping_owed_ = false;
    writing_ = Write::ping;
    write_started_ = now;
    out.emplace_back(Ping{});
  } else if (!backlog_.empty()) {
    Bytes chunk = std::move(backlog_.front().chunk);
    backlog_.pop_front();
    backlog_bytes_ -= chunk.size();
    if (backlog_.empty() && dropped_bytes_ > 0) {
      // One line per stall, once it is over, so a long one does not flood the log.
      out.emplace_back(Log{"[vo-diag] " + label_ + " dropped " + std::to_string(dropped_bytes_) +
                           " backlog bytes older than " + compact_duration(limits_.backlog_limit) +
                           " while sending stalled"});
      dropped_bytes_ = 0;
    }
    bytes_sent_ += chunk.size();
    ++chunks_sent_;
    audio_since_tick_ = true;
    // Matters without pings, where heard() clears the value: silence then counts from the first
    // audio after the last message, and later chunks don't push it back.
    if (!silent_since_) silent_since_ = now;
    if (chunks_sent_ % 200 == 0) {
      out.emplace_back(Log{"[vo-diag] " + label_ + " sent " + std::to_string(bytes_sent_) + " bytes to deepgram"});
    }
    writing_ = Write::audio;
    write_started_ = now;
    out.emplace_back(Send{std::move(chunk)});
  } else if (audio_ended_) {
    close_stream(ConnectionOutcome::Kind::audio_ended, now, out);
  }
}

// Call only with no write in flight, as it claims writing_ for itself.
void StreamMachine::close_stream(ConnectionOutcome::Kind kind, TimePoint now, std::vector<Action>& out) {
  phase_ = Phase::closing;
  closing_kind_ = kind;
  writing_ = Write::text;
  write_started_ = now;
  out.emplace_back(SendText{std::string(close_stream_message)});
}

// Leaves the backlog and its counters alone, since they outlive the connection. From here on
// handle() ignores late events of the old connection.
void StreamMachine::end(Action ending, std::vector<Action>& out) {
  phase_ = Phase::disconnected;
  writing_ = Write::none;
  ping_owed_ = false;
  stop_owed_ = false;
  out.push_back(std::move(ending));
}

void StreamMachine::drop_stale(TimePoint now) {
  // Chunks are queued in time order, so the loop can stop at the first fresh one. Age equal to the
  // limit counts as stale: with 2000 ms, a chunk queued at 0 goes at exactly 2000.
  while (!backlog_.empty() && now - backlog_.front().since >= limits_.backlog_limit) {
    dropped_bytes_ += backlog_.front().chunk.size();
    backlog_bytes_ -= backlog_.front().chunk.size();
    backlog_.pop_front();
  }
}

void StreamMachine::heard(TimePoint now) {
  // Anything heard restarts the silence count and cancels a ping not yet sent, as the link has
  // just proved itself.
  silent_since_ = limits_.can_ping ? std::optional(now) : std::nullopt;
  pinged_ = false;
  ping_owed_ = false;
}

}  // namespace vocaro
