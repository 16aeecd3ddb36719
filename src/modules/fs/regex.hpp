#pragma once
// Regular expressions of the content search: PCRE2 with JIT, Unicode classes and case folding,
// the line feed as the only line terminator, and match, depth and heap limits so that a crafted
// pattern fails with an error text instead of pinning a thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vorn::modules::fs {

class Regex {
 public:
  // Fails with the compiler's text ("missing closing parenthesis at offset 3").
  static Result<Regex> compile(std::string_view pattern, bool caseless);

  // Per-thread matching state (match data, limits, JIT stack).
  class Scratch {
   public:
    explicit Scratch(const Regex& re);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

   private:
    friend class Regex;
    void* data_ = nullptr;     // pcre2_match_data_8
    void* context_ = nullptr;  // pcre2_match_context_8
    void* stack_ = nullptr;    // pcre2_jit_stack_8
  };

  struct Found {
    size_t start = 0, end = 0;
  };
  // The leftmost match in subject[from..] of a whole line (no line feed inside). Fails with
  // PCRE2's text when a limit is hit.
  Result<std::optional<Found>> find_in_line(std::string_view line, Scratch& s) const;
  // The leftmost match at or after `from` in a block of whole lines, with "^" and "$" at every line
  // boundary. Only a candidate: the line that holds it must be confirmed with find_in_line.
  Result<std::optional<Found>> find_in_block(std::string_view block, size_t from, Scratch& s) const;
  // False when the pattern uses assertions that see past a line's ends (\A, \z, lookaheads ...), so
  // a block scan could miss a line that matches by itself: such patterns are run line by line.
  bool block_scan() const { return block_scan_; }

  // A literal that every match contains (empty when none was found), to find candidate lines fast;
  // each candidate is still confirmed with find_in_line.
  const std::string& required_literal() const { return literal_; }
  bool literal_caseless() const { return literal_caseless_; }
  // The next occurrence of the required literal at or after `from`, or npos.
  size_t find_literal(std::string_view hay, size_t from) const;

  // The 14 metacharacters of "\.+*?()|[]{}^$" get a backslash; everything else is copied.
  static std::string escape(std::string_view literal);
  // Smart case: true when the text holds no upper-case letter.
  static bool all_lower(std::string_view text);

 private:
  struct Code;
  std::shared_ptr<const Code> line_;
  std::shared_ptr<const Code> block_;
  bool block_scan_ = false;
  std::string literal_;
  bool literal_caseless_ = false;
};

}  // namespace vorn::modules::fs
