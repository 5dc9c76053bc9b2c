#pragma once
// Word checks the call state is built from (the state itself is `CallState` in coach_engine.hpp).
// Inputs in match form where named `*_form`. Pure functions; any thread.

#include <string>
#include <string_view>

#include "coach/coach_engine.hpp"

namespace vocaro::services {

// How the prospect wants details: "text" or "email"; empty when the words name neither.
std::string channel_in(std::string_view form);

// The time names a day of the month ("the fourteenth at two"), as `time_phrase` gives it.
bool names_date(std::string_view time);

// The user's line repeats an agreed step back ("I'll put you down for Friday", "you'll get a text").
bool confirms_step(std::string_view user_form);

// The prospect's words include a yes ("fine", "works", "I can do that").
bool says_yes(std::string_view prospect_form);

// The prospect lets a concern go ("that's fine", "fair enough", "I can live with that").
bool settles(std::string_view prospect_form);

// The user's words take leave ("I'll let you go", "good luck with the move", "sorry for the interruption");
// whether the line also asks something is for the caller to weigh.
bool takes_leave(std::string_view user_form);

// The prospect is saying goodbye ("thanks for calling", "talk to you then").
bool ends_the_call(std::string_view prospect_form);

}  // namespace vocaro::services
