/*
 * Compiles a regular expression into a small program and runs it without backtracking, by moving
 * all live alternatives through the text together, one byte at a time. The constructor has Parser
 * turn the pattern into a Node tree and fill sets_, emit flattens the tree into program_, and
 * first_bytes then derives which bytes can begin a match. search runs the program and replace
 * calls search repeatedly. A malformed or unsupported pattern throws std::invalid_argument from
 * the constructor. Searching keeps its state in local variables and leaves the compiled pattern
 * unchanged.
 */
#include "coach/linear_pattern.hpp"

#include <stdexcept>
#include <utility>

namespace vocaro::services {
namespace {

using Set = std::bitset<256>;

constexpr bool is_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Any name but 'd' and 'w' yields the whitespace set, so callers must pass only d, s or w in lower
// case.
Set class_set(char name) {
  Set s;
  for (int c = 0; c < 256; ++c) {
    const bool in = name == 'd'   ? c >= '0' && c <= '9'
                    : name == 'w' ? is_word(static_cast<unsigned char>(c))
                                  : c == ' ' || (c >= '\t' && c <= '\r');  // \t \n \v \f \r
    s[static_cast<std::size_t>(c)] = in;
  }
  return s;
}

// The one character in `s`.
char only(const Set& s) {
  for (int c = 0; c < 256; ++c) {
    if (s[static_cast<std::size_t>(c)]) return static_cast<char>(c);
  }
  return 0;
}

// Both cases of every ASCII letter in `s`.
Set both_cases(Set s) {
  constexpr std::size_t kCaseBit = 'a' - 'A';
  for (std::size_t lower = 'a'; lower <= 'z'; ++lower) {
    const std::size_t upper = lower - kCaseBit;
    if (s[lower] || s[upper]) s[lower] = s[upper] = true;
  }
  return s;
}

}  // namespace

struct LinearPattern::Node {
  enum class Kind { Set, Sequence, Either, Repeat, Group, Assert };
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  int set = -1;              // Set
  int group = -1;            // Group: its number, or -1 for (?:
  bool optional = false;     // Repeat: may be absent (? and *)
  bool repeats = false;      // Repeat: may come again (* and +)
  bool greedy = true;        // Repeat
  Op assertion = Op::Match;  // Assert
  std::vector<Node> parts;   // Sequence, Either; Repeat and Group: the one inside
};

// Recursive descent over the pattern (the program's own text, never what a user typed).
struct LinearPattern::Parser {
  std::string_view p;
  std::size_t at = 0;
  bool fold;
  // Refers to the pattern's own sets_, so the set numbers stored in nodes stay valid once the
  // parser is gone.
  std::vector<Set>& sets;
  int groups = 0;

  // Never returns, which is why the switch cases that end in it need no break or return.
  [[noreturn]] void bad(const char* what) const {
    throw std::invalid_argument("pattern \"" + std::string(p) + "\" at " + std::to_string(at) + ": " + what);
  }
  bool more() const { return at < p.size(); }
  char peek() const { return p[at]; }

  Node set_node(Set s) {
    sets.push_back(fold ? both_cases(s) : s);
    Node n(Node::Kind::Set);
    n.set = static_cast<int>(sets.size()) - 1;
    return n;
  }

  // Alternation binds loosest, so each branch is a whole sequence. A branch may be empty: `a|`
  // matches an "a" or nothing. A stray `)` ends the parse here and is left for the caller to
  // consume or reject.
  Node either() {
    Node n(Node::Kind::Either);
    n.parts.push_back(sequence());
    while (more() && peek() == '|') {
      ++at;
      n.parts.push_back(sequence());
    }
    return n.parts.size() == 1 ? std::move(n.parts.front()) : n;
  }

  Node sequence() {
    Node n(Node::Kind::Sequence);
    while (more() && peek() != '|' && peek() != ')') n.parts.push_back(repeated());
    return n;
  }

  Node repeated() {
    Node atom = single();
    if (!more() || (peek() != '?' && peek() != '*' && peek() != '+')) return atom;
    if (atom.kind == Node::Kind::Assert) bad("nothing to repeat");
    Node n(Node::Kind::Repeat);
    const char q = p[at++];
    // `?` is optional only, `+` repeats only, and `*` is both.
    n.optional = q != '+';
    n.repeats = q != '?';
    if (more() && peek() == '?') {
      n.greedy = false;
      ++at;
    }
    if (more() && (peek() == '?' || peek() == '*' || peek() == '+')) bad("a quantifier after a quantifier");
    n.parts.push_back(std::move(atom));
    return n;
  }

  Node single() {
    const char c = p[at++];
    switch (c) {
      case '(': {
        Node n(Node::Kind::Group);
        if (p.substr(at, 2) == "?:") {
          at += 2;
        } else if (more() && peek() == '?') {
          bad("only (?: groups are supported");
        } else {
          // Numbered before the inside is parsed, so groups count by their opening parenthesis: in
          // `((a)b)` the outer group is 1 and the inner one 2.
          n.group = ++groups;
        }
        n.parts.push_back(either());
        if (!more() || peek() != ')') bad("a group is not closed");
        ++at;
        return n;
      }
      case '[': return bracket();
      case '.': {
        Set s;
        s.set();
        s['\n'] = s['\r'] = false;  // as std::regex's ECMAScript dot
        return set_node(s);
      }
      case '^': return assertion(Op::LineStart);
      case '$': return assertion(Op::LineEnd);
      case '\\': {
        if (!more()) bad("a pattern ends in \\");
        const char e = p[at++];
        if (e == 'b') return assertion(Op::WordBoundary);
        if (e == 'B') return assertion(Op::NotWordBoundary);
        return set_node(escape(e));
      }
      case ')': bad("a ) with no group");
      case '*':
      case '+':
      case '?': bad("nothing to repeat");
      case '{':
      case '}': bad("counted repeats are not supported");
      default: {
        Set s;
        s[static_cast<unsigned char>(c)] = true;
        return set_node(s);
      }
    }
  }

  Node assertion(Op op) {
    Node n(Node::Kind::Assert);
    n.assertion = op;
    return n;
  }

  // After a backslash: a class or a character taken literally.
  Set escape(char e) {
    Set s;
    switch (e) {
      case 'd':
      case 's':
      case 'w': return class_set(e);
      case 'D':
      case 'S':
      case 'W': return ~class_set(static_cast<char>(e - 'A' + 'a'));
      case 'n': s['\n'] = true; return s;
      case 't': s['\t'] = true; return s;
      case 'r': s['\r'] = true; return s;
      case 'f': s['\f'] = true; return s;
      case 'v': s['\v'] = true; return s;
      default:
        // Letters without a meaning here, digits (so back-references such as \1) and the
        // underscore are refused; punctuation stands for itself.
        if (is_word(static_cast<unsigned char>(e))) bad("an unknown escape");
        s[static_cast<unsigned char>(e)] = true;
        return s;
    }
  }

  Node bracket() {
    Set s;
    const bool negated = more() && peek() == '^';
    if (negated) ++at;
    // A `]` closes the class even in first place, so `[]` matches no byte and `[^]` matches every
    // byte; a literal one must be written `\]`.
    while (more() && peek() != ']') {
      char c = p[at++];
      if (c == '\\') {
        if (!more()) bad("a pattern ends in \\");
        Set e = escape(p[at++]);
        if (e.count() > 1) {  // \d \s \w: no range from or to them
          s |= e;
          continue;
        }
        c = only(e);
      }
      // A `-` right before the closing bracket is an ordinary character: `[a-]` holds "a" and "-".
      if (at + 1 < p.size() && peek() == '-' && p[at + 1] != ']') {
        ++at;
        char last = p[at++];
        if (last == '\\') {
          if (!more()) bad("a pattern ends in \\");
          Set e = escape(p[at++]);
          if (e.count() > 1) bad("a range to a class");
          last = only(e);
        }
        if (static_cast<unsigned char>(last) < static_cast<unsigned char>(c)) bad("a range out of order");
        // An int counter lets a range end at 255, where an unsigned char would wrap round and
        // never stop.
        for (int k = static_cast<unsigned char>(c); k <= static_cast<unsigned char>(last); ++k)
          s[static_cast<std::size_t>(k)] = true;
      } else {
        s[static_cast<unsigned char>(c)] = true;
      }
    }
    if (!more()) bad("a class is not closed");
    ++at;
    // Letters of either case are in the class before it is negated, as with std::regex::icase.
    if (fold) s = both_cases(s);
    // Under folding, `[^k]` must exclude both k and K. Folding only after the negation would find
    // K in the set and put k back.
    if (negated) s = ~s;
    sets.push_back(s);
    Node n(Node::Kind::Set);
    n.set = static_cast<int>(sets.size()) - 1;
    return n;
  }
};

int LinearPattern::add(Step step) {
  program_.push_back(step);
  return static_cast<int>(program_.size()) - 1;
}

// Appends the steps for `node` so that control falls through to whatever is emitted next. Forward
// targets are filled in once the steps between are there. Steps are reached by index, since a
// nested emit can grow program_ and move its elements.
void LinearPattern::emit(const Node& node) {
  const int here = static_cast<int>(program_.size());
  switch (node.kind) {
    case Node::Kind::Set: add({Op::Class, node.set}); break;
    case Node::Kind::Assert: add({node.assertion}); break;
    case Node::Kind::Sequence:
      for (const Node& part : node.parts) emit(part);
      break;
    case Node::Kind::Group:
      // Group n uses slots 2n and 2n + 1. Slots 0 and 1 belong to the whole match, which is why
      // group numbers start at 1.
      if (node.group >= 0) add({Op::Save, 2 * node.group});
      emit(node.parts.front());
      if (node.group >= 0) add({Op::Save, 2 * node.group + 1});
      break;
    case Node::Kind::Either: {
      // split a, (split b, (… z)); each branch but the last jumps to the end.
      std::vector<int> to_end;
      // For `a|b` the program is 0 Save, 1 Split to 2 or 4, 2 a, 3 Jump to 5, 4 b, 5 Save, 6
      // Match. A split's `x` is the preferred way, so the left branch wins when both match.
      for (std::size_t i = 0; i < node.parts.size(); ++i) {
        const bool last = i + 1 == node.parts.size();
        const int split = last ? -1 : add({Op::Split});
        if (!last) program_[static_cast<std::size_t>(split)].x = split + 1;
        emit(node.parts[i]);
        if (!last) {
          to_end.push_back(add({Op::Jump}));
          program_[static_cast<std::size_t>(split)].y = static_cast<int>(program_.size());
        }
      }
      for (int jump : to_end) program_[static_cast<std::size_t>(jump)].x = static_cast<int>(program_.size());
      break;
    }
    case Node::Kind::Repeat: {
      // Greedy prefers another round (or the first); lazy prefers to go on.
      auto branch = [&](int split, int again, int on) {
        auto& s = program_[static_cast<std::size_t>(split)];
        s.x = node.greedy ? again : on;
        s.y = node.greedy ? on : again;
      };
      // For `a*`, starting at step 1: 1 Split to 2 or 4, 2 a, 3 Jump to 1. For `a+` the body comes
      // first: 1 a, 2 Split to 1 or 3. The lazy forms swap the two targets.
      if (node.optional) {
        const int split = add({Op::Split});
        emit(node.parts.front());
        if (node.repeats) {
          add({Op::Jump, split});
        }
        branch(split, split + 1, static_cast<int>(program_.size()));
      } else {
        emit(node.parts.front());
        const int split = add({Op::Split});
        branch(split, here, split + 1);
      }
      break;
    }
  }
}

LinearPattern::LinearPattern(std::string_view pattern, Case letter_case) {
  Parser parser{pattern, 0, letter_case == Case::Insensitive, sets_};
  Node root = parser.either();
  if (parser.more()) parser.bad("a ) with no group");
  slots_ = 2 * (static_cast<std::size_t>(parser.groups) + 1);
  add({Op::Save, 0});
  emit(root);
  add({Op::Save, 1});
  add({Op::Match});
  // Must come after the last step is added, since first_bytes walks the finished program.
  first_ = first_bytes(true);
  first_later_ = first_bytes(false);
}

// Every class the start reaches without consuming, assertions other than `^` taken as holding; `^` holds
// only at the start of the text.
std::bitset<256> LinearPattern::first_bytes(bool at_start) const {
  std::bitset<256> first;
  std::vector<bool> seen(program_.size());
  std::vector<int> todo{0};
  while (!todo.empty()) {
    const int pc = todo.back();
    todo.pop_back();
    // Loops that consume nothing, as in `(a*)*`, would otherwise keep this walk going for ever.
    if (seen[static_cast<std::size_t>(pc)]) continue;
    seen[static_cast<std::size_t>(pc)] = true;
    const Step& s = program_[static_cast<std::size_t>(pc)];
    switch (s.op) {
      case Op::Class: first |= sets_[static_cast<std::size_t>(s.x)]; break;
      // The end is reachable without consuming, so an empty match can begin anywhere. search reads
      // a full set as leave to start even at the end of the text.
      case Op::Match: first.set(); break;
      case Op::Jump: todo.push_back(s.x); break;
      case Op::Split:
        todo.push_back(s.x);
        todo.push_back(s.y);
        break;
      // For `^a` this leaves the later set empty, so search gives up on every start after position
      // 0 without running the program.
      case Op::LineStart:
        if (at_start) todo.push_back(pc + 1);
        break;
      // Taking the other assertions as holding can only make the set too large, which costs a
      // wasted start but loses no match; search tests them for real.
      default: todo.push_back(pc + 1); break;
    }
  }
  return first;
}

namespace {

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

// The threads alive at one position, in priority order, each with its capture slots; a sparse set, so
// adding and clearing cost nothing per step of the program.
class Threads {
 public:
  Threads(std::size_t steps, std::size_t slots) : slots_(slots), index_(steps), order_(steps), caps_(steps * slots) {}
  bool contains(int pc) const {
    // clear() leaves old entries in index_, so an entry counts only if it lies below size_ and
    // order_ points back to the same step.
    const std::size_t i = index_[static_cast<std::size_t>(pc)];
    return i < size_ && order_[i] == pc;
  }
  // Marks `pc` seen; answers its capture slots.
  std::size_t* insert(int pc) {
    // `pc` must not be in the set yet. With each step held once, size_ stays within the room
    // reserved for `steps` entries.
    index_[static_cast<std::size_t>(pc)] = size_;
    order_[size_] = pc;
    return &caps_[size_++ * slots_];
  }
  std::size_t size() const { return size_; }
  int pc(std::size_t i) const { return order_[i]; }
  const std::size_t* caps(std::size_t i) const { return &caps_[i * slots_]; }
  void clear() { size_ = 0; }

 private:
  std::size_t slots_;
  std::size_t size_ = 0;
  std::vector<std::size_t> index_;
  std::vector<int> order_;
  std::vector<std::size_t> caps_;
};

}  // namespace

std::optional<LinearPattern::Found> LinearPattern::search(std::string_view text, std::size_t from) const {
  // `from` equal to the length is still tried, for an empty match at the end. Text before `from`
  // stays visible to `^` and `\b`, so searching from an offset differs from searching a cut-off
  // substring.
  if (from > text.size()) return std::nullopt;
  const std::size_t steps = program_.size();
  Threads now(steps, slots_), next(steps, slots_);
  std::vector<std::size_t> work(slots_, kUnset);
  // The epsilon closure of `start` at `pos`, in priority order, with an explicit stack: a branch not taken
  // yet waits below the slot values to restore before it is taken.
  struct Pending {
    int pc;  // to visit, or -1: restore `slot` to `value`
    std::size_t slot;
    std::size_t value;
  };
  std::vector<Pending> stack;
  auto follow = [&](Threads& into, int start, const std::size_t* caps, std::size_t pos) {
    work.assign(caps, caps + slots_);
    const bool left_word = pos > 0 && is_word(static_cast<unsigned char>(text[pos - 1]));
    const bool right_word = pos < text.size() && is_word(static_cast<unsigned char>(text[pos]));
    stack.push_back({start, 0, 0});
    while (!stack.empty()) {
      Pending top = stack.back();
      stack.pop_back();
      if (top.pc < 0) {
        work[top.slot] = top.value;
        continue;
      }
      // The first path to reach a step has the highest priority, so later arrivals are dropped.
      // This also ends empty loops and limits the work at one position to one visit per step.
      for (int pc = top.pc; !into.contains(pc);) {
        std::size_t* mine = into.insert(pc);
        const Step& s = program_[static_cast<std::size_t>(pc)];
        bool go_on = true;
        switch (s.op) {
          case Op::Jump: pc = s.x; continue;
          case Op::Split:
            stack.push_back({s.y, 0, 0});
            pc = s.x;
            continue;
          case Op::Save:
            // The restore entry lands above any branch already waiting from an earlier split, so
            // it is popped first and that branch sees the slots as they were at its split.
            stack.push_back({-1, static_cast<std::size_t>(s.x), work[static_cast<std::size_t>(s.x)]});
            work[static_cast<std::size_t>(s.x)] = pos;
            break;
          case Op::LineStart: go_on = pos == 0; break;
          case Op::LineEnd: go_on = pos == text.size(); break;
          case Op::WordBoundary: go_on = left_word != right_word; break;
          case Op::NotWordBoundary: go_on = left_word == right_word; break;
          case Op::Class:
          case Op::Match:
            // Only these two kinds need their slots stored, since the main loop acts on no other
            // step.
            std::copy(work.begin(), work.end(), mine);
            go_on = false;
            break;
        }
        if (!go_on) break;
        ++pc;
      }
    }
  };

  const std::vector<std::size_t> fresh(slots_, kUnset);
  std::optional<std::vector<std::size_t>> best;
  auto can_start = [&](std::size_t at) {
    const auto& first = at == 0 ? first_ : first_later_;
    return first.all() || (at < text.size() && first[static_cast<unsigned char>(text[at])]);
  };
  for (std::size_t pos = from;; ++pos) {
    if (!best && now.size() == 0) {
      // Nothing under way: on to the next place a match can start.
      while (pos < text.size() && !can_start(pos)) ++pos;
      if (!can_start(pos)) break;
    }
    // A new start has the lowest priority, and none once a match is found further left.
    if (!best && can_start(pos)) follow(now, 0, fresh.data(), pos);
    if (now.size() == 0) break;
    // The round at the end of the text consumes nothing, but it is needed to notice threads that
    // have already reached Match.
    const bool at_end = pos == text.size();
    for (std::size_t i = 0; i < now.size(); ++i) {
      const Step& s = program_[static_cast<std::size_t>(now.pc(i))];
      if (s.op == Op::Match) {
        // Replaces an earlier match, because threads still alive had priority over it. For `a+` on
        // "aab", best is first 0 to 1, then 0 to 2, and then no thread is left.
        best.emplace(now.caps(i), now.caps(i) + slots_);
        break;  // threads after it have lower priority
      }
      if (s.op == Op::Class && !at_end && sets_[static_cast<std::size_t>(s.x)][static_cast<unsigned char>(text[pos])])
        follow(next, now.pc(i) + 1, now.caps(i), pos + 1);
    }
    std::swap(now, next);
    next.clear();
    if (at_end) break;
  }
  if (!best) return std::nullopt;
  Found found;
  found.begin = (*best)[0];
  found.end = (*best)[1];
  for (std::size_t g = 0; g < slots_; g += 2) {
    const std::size_t b = (*best)[g], e = (*best)[g + 1];
    // Entry 0 is the whole match. A group that took no part gives an empty view. The views point
    // into `text`, so the result must not outlive it.
    found.groups.push_back(b == kUnset || e == kUnset ? std::string_view() : text.substr(b, e - b));
  }
  return found;
}

// `with` is inserted literally, with no group references. Replacing `x*` by "-" in "abc" gives
// "-a-b-c-".
std::string LinearPattern::replace(std::string_view text, std::string_view with) const {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto found = search(text, at);
    if (!found) break;
    out.append(text.substr(at, found->begin - at));
    out.append(with);
    if (found->end == found->begin) {
      // An empty match: keep the next character and look again after it.
      if (found->end < text.size()) out += text[found->end];
      // Stepping past an empty match guarantees progress. After one at the end of the text, `at`
      // exceeds the length and the loop stops.
      at = found->end + 1;
    } else {
      at = found->end;
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace vocaro::services
