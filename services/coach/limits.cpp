/*
 * Bounds what a client may send and how often. A raw body goes through read_request_body, which
 * parses it, refuses it with a status and a reason when it breaks a bound, and otherwise returns
 * it with control characters blanked. RateLimiter stands apart from that path: it keeps one token
 * bucket per client in a map behind a mutex and works out the refill by arithmetic when a bucket
 * is looked at, so no timer runs.
 */
#include "coach/limits.hpp"

#include "core/json_depth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vocaro::services {

Status check_body_limits(const Json& body) {
  // A body of another shape passes, as does a missing list or an item that is no object: only
  // sizes are judged here.
  if (!body.is_object()) return ok_status();
  struct List {
    const char* name;
    std::size_t max_items;
    const char* text_member;
  };
  for (const List& list : {List{"messages", BodyLimits::kGuideMessages, "content"},
                           List{"transcript", BodyLimits::kTranscriptLines, "text"}}) {
    auto it = body.find(list.name);
    if (it == body.end() || !it->is_array()) continue;
    // Exactly the bound still passes: 200 messages are accepted, 201 are refused.
    if (it->size() > list.max_items) {
      return fail(std::string("`") + list.name + "` has more than " + std::to_string(list.max_items) + " entries");
    }
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      auto text = item.find(list.text_member);
      if (text != item.end() && text->is_string() &&
          text->get_ref<const std::string&>().size() > BodyLimits::kTextBytes) {
        return fail(std::string("a `") + list.text_member + "` is longer than " +
                    std::to_string(BodyLimits::kTextBytes) + " bytes");
      }
    }
  }
  return ok_status();
}

RequestBody read_request_body(std::string_view text) {
  RequestBody out;
  out.value = parse_json(text, DeepParts::Mark);
  if (out.value.is_discarded()) return {Json(), 400, "body is not JSON"};
  if (!within_depth_limit(out.value))
    return {Json(), 400, "body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  if (auto bounded = check_body_limits(out.value); !bounded) return {Json(), 413, bounded.error()};
  blank_control_characters(out.value);
  return out;
}

void blank_control_characters(Json& body) {
  std::vector<Json*> todo{&body};
  while (!todo.empty()) {
    Json* node = todo.back();
    todo.pop_back();
    if (node->is_string()) {
      for (char& c : node->get_ref<std::string&>()) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are left alone, so multi-byte UTF-8 text survives.
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) c = ' ';
      }
    } else if (node->is_structured()) {
      for (auto& child : *node) todo.push_back(&child);
    }
  }
}

double RateLimiter::tokens_at(const Bucket& b, Clock::time_point now) const {
  // A `now` earlier than the stamp counts as no time passed, so it takes no tokens away.
  double elapsed = std::max(0.0, std::chrono::duration<double>(now - b.at).count());
  return std::min<double>(burst_, b.tokens + elapsed * per_minute_ / 60.0);
}

std::optional<std::chrono::seconds> RateLimiter::take(const std::string& client, Clock::time_point now) {
  if (per_minute_ <= 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Buckets that have filled up again hold nothing worth keeping; dropping them bounds the map by the
  // clients active in the last burst/rate minutes.
  if (buckets_.size() >= 4096) {
    std::erase_if(buckets_, [&](const auto& entry) { return tokens_at(entry.second, now) >= burst_; });
  }
  Bucket& b = buckets_.try_emplace(client, Bucket{static_cast<double>(burst_), now}).first->second;
  b.tokens = tokens_at(b, now);
  b.at = now;
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return std::nullopt;
  }
  // With 0.25 tokens left at 20 a minute, the missing 0.75 takes 2.25 seconds, rounded up to 3;
  // rounding down would send the client back too early.
  double wait = (1.0 - b.tokens) * 60.0 / per_minute_;
  return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait))));
}

}  // namespace vocaro::services
