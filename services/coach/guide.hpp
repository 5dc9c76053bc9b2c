#pragma once
// The built-in guide: a short onboarding interview read from the conversation alone (the service keeps
// no state between requests), and the seller profile extracted from it. Any thread.

#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

struct GuideMessage {
  std::string role;  // "assistant" or "user"
  std::string content;
};

// Reads `messages` from a request body: an array of {role, content} objects with string members.
Expected<std::vector<GuideMessage>> parse_guide_messages(const Json& body);

// `Correction` is the app's "what looked off" question after a summary; `Update` its opening line of the
// profile update dialog, and the guide's own request to say the change again.
enum class GuideTopic {
  Name,
  Business,
  Offer,
  Price,
  Target,
  Experience,
  Challenges,
  Goals,
  Availability,
  Tone,
  Summary,
  Correction,
  Update
};

// What the conversation has told the guide so far.
struct GuideFacts {
  std::string first_name;
  std::string business;
  std::string product;
  std::string price;
  std::string target;
  std::string experience;  // the answer as given
  std::string challenges;
  std::string goals;
  std::string availability;  // when the seller can meet, as answered ("weekday afternoons")
  std::string tone;
  std::vector<std::string> corrections;  // answers to a correction or update that changed something
  bool last_change_applied = false;      // the latest such answer changed a member
  bool updating_saved_profile = false;   // the change was asked for by the profile update dialog
  std::vector<GuideTopic> asked;         // topics the guide has asked, in order
  std::optional<GuideTopic> last_question;
  std::optional<GuideTopic> just_answered;
};

GuideFacts read_guide_facts(const std::vector<GuideMessage>& messages);

// The guide's next reply: one question, or the closing summary with "<<READY>>".
std::string guide_reply(const std::vector<GuideMessage>& messages);

// "first_time", "beginner", "intermediate" or "experienced" from a free-text answer.
std::string experience_level(const std::string& answer);

// Every member of the seller profile the app reads, filled from the conversation.
OrderedJson extract_profile(const std::vector<GuideMessage>& messages);

}  // namespace vocaro::services
