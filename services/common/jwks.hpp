#pragma once
// The public keys of a hosted auth project (a JSON Web Key Set), for access tokens signed with ES256 or
// RS256 instead of the shared HS256 secret. Any thread once built.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/jwt.hpp"
#include "core/expected.hpp"

namespace vocaro::services {

class JwkSet {
 public:
  // Reads `{"keys":[...]}`: EC keys on P-256 and RSA keys of 2048 bits or more; other keys are skipped.
  // Fails when nothing usable is left.
  static Expected<JwkSet> parse(std::string_view json);
  static Expected<JwkSet> load(const std::string& path);

  std::size_t size() const { return keys_.size(); }

  // Verifies an ES256 or RS256 token with the key its `kid` names (every key of the right type when it
  // names none), then its claims as `check` asks. The algorithm must match the key's type, so an RS256
  // header cannot be checked against an EC key or the other way round.
  Expected<Json> verify(std::string_view token, const JwtCheck& check) const;

  struct Key;

 private:
  std::vector<std::shared_ptr<const Key>> keys_;
};

}  // namespace vocaro::services
