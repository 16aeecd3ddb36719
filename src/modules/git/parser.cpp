/*
 * Turns raw git output into the typed records of parser.hpp. It reads porcelain v2 status split at
 * NUL bytes, log lines with fields split by 0x1f plus their shortstat lines, name-status and
 * numstat output for a commit's files, branch and worktree listings, and a file's bytes. Status
 * decodes each non-UTF-8 name lossily and flags that entry, while the other parsers return nothing
 * when their whole input is not UTF-8. parse_commit_files reads name-status first and then lays
 * numstat counts over those entries by path. merge_branches joins the outputs of parse_branch_list
 * and parse_worktree_list into one sorted list.
 */
#include "modules/git/parser.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "support/text.hpp"

namespace vorn::modules::git {
namespace {

// A fixed set that does not depend on the locale; vertical tab is not in it.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Runs of spaces collapse and no empty token is produced, so "  +3  -1 " gives "+3" and "-1".
std::vector<std::string_view> split_ascii_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A decimal number that fits the type, with an optional leading "+".
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The check comes after every digit, so for uint32_t the input "4294967296" reaches 4294967296
    // on its last digit and is refused. A lone "+" becomes empty and is refused as well.
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(v);
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Nineteen digits cover every int64 magnitude, and 19 nines still fit in uint64, so the loop
  // below cannot overflow before the range checks.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative side allows one more than INT64_MAX, so "-9223372036854775808" is accepted.
  if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  // The unsigned subtraction wraps modulo 2^64, so a v of 2^63 turns into INT64_MIN once it is
  // cast.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Splits at NUL bytes, dropping empty fields.
std::vector<std::string_view> nul_fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    // For example, "a\0\0b\0" gives "a" and "b": the empty field between the NULs is dropped.
    size_t j = s.find('\0', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Lines split at "\n", every trailing "\r" removed.
template <class F>
void for_each_line(std::string_view s, F&& f) {
  size_t i = 0;
  // A final "\n" yields no extra empty line because the loop stops at the end, but "a\n\nb" does
  // yield an empty middle line.
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view line = s.substr(i, j - i);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    i = j + 1;
  }
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  // Counts code points rather than bytes, so a short sha or a status letter never ends inside a
  // multi-byte character. When n exceeds the length, the whole string is returned.
  for (size_t k = 0; k < n && i < s.size(); ++k) text::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

}  // namespace

// ---- status

ChangedFile make_changed_file(char x, char y, std::string path, std::optional<std::string> original_path) {
  ChangedFile f;
  f.path = std::move(path);
  f.original_path = std::move(original_path);
  f.index_status = x;
  f.worktree_status = y;
  f.staged = x != ' ' && x != '?';
  f.unstaged = y != ' ';
  f.untracked = x == '?' && y == '?';
  auto either = [&](char c) { return x == c || y == c; };
  // The order sets priority: "AM" is labelled Added, because the index-only A test comes before
  // the M test, and "MD" is labelled Modified.
  if (f.untracked)
    f.status_label = "Untracked";
  else if (x == 'A')
    f.status_label = "Added";
  else if (either('M'))
    f.status_label = "Modified";
  else if (either('D'))
    f.status_label = "Deleted";
  else if (either('R'))
    f.status_label = "Renamed";
  else if (either('C'))
    f.status_label = "Copied";
  else if (either('U'))
    f.status_label = "Unmerged";
  else
    f.status_label = "Changed";
  return f;
}

std::optional<std::string_view> porcelain_field_rest(std::string_view rest, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n; ++k) {
    // Skips exactly n single spaces and keeps everything after them as the path, so a path
    // containing spaces stays whole. Fewer than n spaces means the record has no path.
    const size_t sp = rest.find(' ', pos);
    if (sp == std::string_view::npos) return std::nullopt;
    pos = sp + 1;
  }
  return rest.substr(pos);
}

std::pair<char, char> porcelain_status_letters(std::string_view field) {
  // Porcelain v2 writes '.' for an unchanged side. Mapping it to a space lets make_changed_file's
  // space tests apply, and a missing letter also becomes a space.
  auto letter = [](char c) { return c == '.' ? ' ' : c; };
  return {letter(field.size() > 0 ? field[0] : ' '), letter(field.size() > 1 ? field[1] : ' ')};
}

StatusData parse_porcelain_status(std::string_view out) {
  StatusData d;
  // Each record is judged on its own: a name that is not UTF-8 must not hide the others.
  auto decode = [](std::string_view bytes, bool& lossy) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    lossy = true;
    return text::utf8_lossy(bytes);
  };
  size_t i = 0;
  // Shares the cursor i with the main loop, so a rename record can consume its following record,
  // the earlier path, before the loop moves on. Empty records are skipped.
  auto next_record = [&]() -> std::optional<std::string_view> {
    while (i < out.size()) {
      size_t j = out.find('\0', i);
      if (j == std::string_view::npos) j = out.size();
      std::string_view rec = out.substr(i, j - i);
      i = j + 1;
      if (!rec.empty()) return rec;
    }
    return std::nullopt;
  };
  // An ordinary, rename or unmerged record: the status field, then `fields` fields before the path.
  auto entry = [&](std::string_view rest, size_t fields, std::optional<std::string_view> original) {
    // The status field is two ASCII letters; anything else is not a record git writes.
    if (rest.size() < 2 || static_cast<unsigned char>(rest[0]) >= 0x80 || static_cast<unsigned char>(rest[1]) >= 0x80)
      return;
    auto path = porcelain_field_rest(rest, fields);
    if (!path) return;
    const auto [x, y] = porcelain_status_letters(rest.substr(0, 2));
    // The path and the earlier path share one flag, so a non-UTF-8 byte in either one marks the
    // entry.
    bool lossy = false;
    std::optional<std::string> from;
    if (original) from = decode(*original, lossy);
    auto f = make_changed_file(x, y, decode(*path, lossy), std::move(from));
    f.lossy_path = lossy;
    d.files.push_back(std::move(f));
  };
  while (auto rec = next_record()) {
    const std::string_view r = *rec;
    // Header values are decoded lossily too, but whether they were lossy is not kept.
    bool ignored = false;
    if (text::starts_with(r, "# branch.head ")) {
      // 14 is the length of "# branch.head ", and 18 below is the length of "# branch.upstream ".
      d.branch = decode(r.substr(14), ignored);
      d.detached = d.branch == "(detached)";
    } else if (text::starts_with(r, "# branch.upstream ")) {
      d.upstream = decode(r.substr(18), ignored);
    } else if (text::starts_with(r, "# branch.ab ")) {
      // The header reads "+A -B": "# branch.ab +3 -1" gives ahead 3 and behind 1, and an
      // unparsable count becomes 0.
      auto pieces = split_ascii_space(r.substr(12));
      if (pieces.size() > 0) {
        std::string_view a = pieces[0];
        while (!a.empty() && a.front() == '+') a.remove_prefix(1);
        d.ahead = parse_unsigned<uint32_t>(a).value_or(0);
      }
      if (pieces.size() > 1) {
        std::string_view b = pieces[1];
        while (!b.empty() && b.front() == '-') b.remove_prefix(1);
        d.behind = parse_unsigned<uint32_t>(b).value_or(0);
      }
    } else if (text::starts_with(r, "# ") || r.size() == 1) {
      continue;
    } else if (text::starts_with(r, "1 ")) {
      // In v2, an ordinary record has 7 fields between its status letters and the path, a rename
      // record 8 and an unmerged record 9. So after "1 " the rest "M. N... 100644 100644 100644 h1
      // h2 src/a b.c" yields the path "src/a b.c".
      entry(r.substr(2), 7, std::nullopt);
    } else if (text::starts_with(r, "2 ")) {
      // The previous path is the next record, taken even when this one turns out malformed.
      entry(r.substr(2), 8, next_record().value_or(std::string_view()));
    } else if (text::starts_with(r, "u ")) {
      entry(r.substr(2), 9, std::nullopt);
    } else if (text::starts_with(r, "? ")) {
      bool lossy = false;
      auto f = make_changed_file('?', '?', decode(r.substr(2), lossy), std::nullopt);
      f.lossy_path = lossy;
      d.files.push_back(std::move(f));
    }
  }
  return d;
}

// ---- short queries

std::optional<std::string> first_output_line(std::string_view out) {
  // Any invalid UTF-8 anywhere in the output gives none, not just in the first line. For example,
  // "main\r\nother" gives "main".
  if (out.empty() || !text::is_valid_utf8(out)) return std::nullopt;
  std::string_view line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::vector<std::string> output_lines(std::string_view out) {
  std::vector<std::string> lines;
  // Non-UTF-8 output yields the same empty list as no output at all.
  if (!text::is_valid_utf8(out)) return lines;
  for_each_line(out, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

bool is_unborn_head_error(std::string_view err) {
  // Lowercasing lets git's "HEAD" match the 'head' phrases, and decoding lossily first lets any
  // stderr bytes be searched.
  const std::string lower = text::to_lower_ascii(text::utf8_lossy(err));
  for (std::string_view phrase :
       {"ambiguous argument 'head'", "unknown revision", "does not have any commits yet", "bad revision 'head'"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

Upstream split_upstream(std::string_view upstream) {
  // Splits at the first slash, so "origin/feature/x" gives the remote "origin" and the branch
  // "feature/x". Without a slash there is no remote part and the whole text is the branch.
  const size_t slash = upstream.find('/');
  if (slash == std::string_view::npos) return {std::nullopt, std::string(upstream)};
  return {std::string(upstream.substr(0, slash)), std::string(upstream.substr(slash + 1))};
}

bool is_valid_commit_sha(std::string_view s) {
  // Accepts 1 to 64 hex digits in either case, so abbreviated names and full 40- or 64-digit names
  // all pass.
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_valid_remote_name(std::string_view s) {
  // Accepts 1 to 64 characters, each a letter, digit, '-', '.' or '_'.
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_';
  });
}

// ---- history

Shortstat parse_shortstat(std::string_view line) {
  Shortstat s;
  line = text::trim(line);
  size_t i = 0;
  // Works through comma parts, so " 3 files changed, 10 insertions(+), 2 deletions(-)" gives 3, 10
  // and 2. A count missing from the line keeps the value Shortstat starts with, and an empty part
  // is read as "0".
  while (i <= line.size()) {
    size_t j = line.find(',', i);
    if (j == std::string_view::npos) j = line.size();
    const std::string_view part = text::trim(line.substr(i, j - i));
    i = j + 1;
    const auto tokens = split_ascii_space(part);
    const uint32_t n = parse_unsigned<uint32_t>(tokens.empty() ? std::string_view("0") : tokens[0]).value_or(0);
    if (part.find("file") != std::string_view::npos)
      s.files = n;
    else if (part.find("insertion") != std::string_view::npos)
      s.insertions = n;
    else if (part.find("deletion") != std::string_view::npos)
      s.deletions = n;
    if (j == line.size()) break;
  }
  return s;
}

std::vector<CommitSummary> parse_log_output(std::string_view text) {
  std::vector<CommitSummary> out;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return;
    // A line with 0x1f is a commit header, in the order sha, author, email, timestamp, parents,
    // subject. Any other line that mentions files changed is that commit's shortstat.
    if (line.find('\x1f') != std::string_view::npos) {
      std::string_view f[6];
      std::string_view rest = line;
      for (int k = 0; k < 6; ++k) {
        // The sixth field is never split, so a subject that contains 0x1f keeps it. When a line
        // has fewer fields, the missing ones are set empty.
        const size_t sep = k < 5 ? rest.find('\x1f') : std::string_view::npos;
        f[k] = rest.substr(0, sep);
        if (sep == std::string_view::npos) {
          rest = {};
          for (int m = k + 1; m < 6; ++m) f[m] = {};
          break;
        }
        rest = rest.substr(sep + 1);
      }
      // A line whose first field is not a valid sha is dropped whole, so one bad line cannot shift
      // the fields of the next commit.
      if (!is_valid_commit_sha(f[0])) return;
      CommitSummary c;
      c.sha = std::string(f[0]);
      c.short_sha = first_chars(c.sha, 7);
      c.author = std::string(f[1]);
      c.author_email = std::string(f[2]);
      // An empty or unparsable timestamp becomes 0. The parents are space-separated, so a root
      // commit has none.
      c.timestamp_secs = parse_i64(f[3].empty() ? std::string_view("0") : f[3]).value_or(0);
      for (auto p : split_ascii_space(f[4])) c.parents.emplace_back(p);
      c.subject = std::string(f[5]);
      out.push_back(std::move(c));
    } else if (!out.empty() && (line.find("file changed") != std::string_view::npos ||
                                line.find("files changed") != std::string_view::npos)) {
      // A shortstat line attaches to the most recent commit; one seen before any commit is
      // ignored.
      const Shortstat s = parse_shortstat(line);
      out.back().files_changed = s.files;
      out.back().insertions = s.insertions;
      out.back().deletions = s.deletions;
    }
  });
  return out;
}

// ---- files of a commit

std::string commit_status_label(std::string_view letter) {
  if (letter == "A") return "Added";
  if (letter == "C") return "Copied";
  if (letter == "D") return "Deleted";
  if (letter == "M") return "Modified";
  if (letter == "R") return "Renamed";
  if (letter == "T") return "Type changed";
  if (letter == "U") return "Unmerged";
  // An unknown letter keeps its own text, so "X" gives "Status X".
  return "Status " + std::string(letter);
}

std::vector<CommitFile> parse_name_status(std::string_view out) {
  std::vector<CommitFile> files;
  const auto fields = nul_fields(out);
  size_t i = 0;
  while (i < fields.size()) {
    CommitFile f;
    // Rename and copy fields carry a score, as in "R100"; taking the first character reduces it to
    // "R".
    f.status = first_chars(fields[i], 1);
    ++i;
    // For example, "M\0a.txt\0R100\0old\0new\0" gives a.txt as Modified and new as Renamed from
    // old. A record cut short at the end stops the loop.
    if (f.status == "C" || f.status == "R") {
      if (i + 1 >= fields.size()) break;
      f.original_path = std::string(fields[i]);
      f.path = std::string(fields[i + 1]);
      i += 2;
    } else {
      if (i >= fields.size()) break;
      f.path = std::string(fields[i]);
      ++i;
    }
    f.status_label = commit_status_label(f.status);
    files.push_back(std::move(f));
  }
  return files;
}

void apply_numstat(std::vector<CommitFile>& files, std::string_view out) {
  const auto fields = nul_fields(out);
  // The first record of each path, as the lookup wants.
  std::unordered_map<std::string_view, size_t> by_path;
  // Walking backwards means the lowest index is assigned last and wins. The keys view strings
  // inside files, which is not resized while the map is in use.
  for (size_t k = files.size(); k-- > 0;) by_path[files[k].path] = k;
  size_t i = 0;
  while (i < fields.size()) {
    const std::string_view field = fields[i];
    const size_t t1 = field.find('\t');
    const std::string_view added = field.substr(0, t1);
    std::string_view removed = "0";
    std::optional<std::string_view> path;
    // A numstat field reads "added\tremoved\tpath". Binary files show "-" for both counts. A
    // rename has an empty path here and then gives its old and new paths as the next two fields.
    if (t1 != std::string_view::npos) {
      const size_t t2 = field.find('\t', t1 + 1);
      removed = field.substr(t1 + 1, t2 == std::string_view::npos ? std::string_view::npos : t2 - t1 - 1);
      if (t2 != std::string_view::npos) path = field.substr(t2 + 1);
    }
    const bool binary = added == "-" && removed == "-";
    const uint32_t a = binary ? 0 : parse_unsigned<uint32_t>(added).value_or(0);
    const uint32_t r = binary ? 0 : parse_unsigned<uint32_t>(removed).value_or(0);
    std::string_view key;
    std::optional<std::string_view> old_path;
    if (!path || path->empty()) {
      // A rename whose new path is missing at the end of the output consumes its fields and
      // updates nothing.
      old_path = i + 1 < fields.size() ? fields[i + 1] : std::string_view();
      const bool has_new = i + 2 < fields.size();
      if (has_new) key = fields[i + 2];
      i += 3;
      if (!has_new) continue;
    } else {
      key = *path;
      i += 1;
    }
    auto it = by_path.find(key);
    if (it == by_path.end()) continue;
    CommitFile& f = files[it->second];
    f.added = a;
    f.removed = r;
    f.is_binary = binary;
    // The earlier path from numstat is used only when name-status gave none and the two paths
    // differ.
    if (old_path && !f.original_path && !old_path->empty() && *old_path != f.path)
      f.original_path = std::string(*old_path);
  }
}

std::vector<CommitFile> parse_commit_files(std::string_view name_status_out, std::string_view numstat_out) {
  // If name-status is not UTF-8, the result has no files. If only numstat is not UTF-8, the files
  // keep their default counts.
  if (!text::is_valid_utf8(name_status_out)) return {};
  auto files = parse_name_status(name_status_out);
  if (text::is_valid_utf8(numstat_out)) apply_numstat(files, numstat_out);
  return files;
}

// ---- branches and worktrees

std::vector<BranchEntry> parse_branch_list(std::string_view out, bool head_detached) {
  std::vector<BranchEntry> entries;
  if (!text::is_valid_utf8(out)) return entries;
  for_each_line(out, [&](std::string_view line) {
    // Each line is a name, a NUL and a marker, where "*" marks the checked-out branch. Lines with
    // an empty name are skipped.
    const size_t nul = line.find('\0');
    const std::string_view name = line.substr(0, nul);
    if (name.empty()) return;
    std::string_view marker;
    if (nul != std::string_view::npos) {
      marker = line.substr(nul + 1);
      marker = marker.substr(0, marker.find('\0'));
    }
    BranchEntry e;
    e.name = std::string(name);
    e.kind = "local";
    e.is_head = marker == "*";
    // Only the head entry can be detached, and only when the caller says HEAD is detached.
    e.is_detached = e.is_head && head_detached;
    entries.push_back(std::move(e));
  });
  return entries;
}

std::vector<BranchEntry> parse_worktree_list(const std::vector<std::string>& lines) {
  struct Block {
    std::string folder;
    std::optional<std::string> head, branch;
    bool bare = false;
  };
  std::vector<BranchEntry> entries;
  std::optional<Block> block;
  // Bare worktrees are skipped, and so is a block with neither a branch nor a HEAD. A block with
  // only a HEAD is named like "(detached @ abc1234)".
  auto push = [&](const Block& b) {
    if (b.bare) return;
    BranchEntry e;
    e.kind = "worktree";
    e.worktree_path = b.folder;
    if (b.branch) {
      e.name = *b.branch;
    } else if (b.head) {
      e.name = "(detached @ " + first_chars(*b.head, 7) + ")";
      e.is_detached = true;
    } else {
      return;
    }
    entries.push_back(std::move(e));
  };
  Block before;  // values before the first "worktree " line, dropped when it comes
  for (const auto& line : lines) {
    std::string_view l(line);
    Block& cur = block ? *block : before;
    // Each "worktree" line closes the block before it, and the block still open at the end is
    // pushed once the loop finishes.
    if (text::starts_with(l, "worktree ")) {
      if (block) push(*block);
      block = Block{std::string(text::trim(l.substr(9))), std::nullopt, std::nullopt, false};
    } else if (text::starts_with(l, "HEAD ")) {
      cur.head = std::string(text::trim(l.substr(5)));
    } else if (text::starts_with(l, "branch ")) {
      std::string_view b = text::trim(l.substr(7));
      // "branch refs/heads/feat" gives "feat"; other refs keep their full name.
      if (text::starts_with(b, "refs/heads/")) b.remove_prefix(11);
      cur.branch = std::string(b);
    } else if (text::starts_with(l, "bare")) {
      cur.bare = true;
    }
  }
  if (block) push(*block);
  return entries;
}

std::vector<BranchEntry> merge_branches(std::vector<BranchEntry> local, std::vector<BranchEntry> worktrees) {
  std::vector<BranchEntry> result;
  std::unordered_map<std::string, size_t> pos;
  auto take = [&](BranchEntry e) {
    auto it = pos.find(e.name);
    if (it == pos.end()) {
      pos.emplace(e.name, result.size());
      result.push_back(std::move(e));
      return;
    }
    BranchEntry& in_place = result[it->second];
    // A worktree entry replaces a local one with the same name only when the local entry is not
    // head and has no worktree path. Otherwise, only the head flag is carried over. So a non-head
    // local "feat" becomes the worktree entry, while a head local "main" stays local.
    if (e.kind == "worktree" && in_place.kind == "local" && !in_place.worktree_path && !in_place.is_head)
      in_place = std::move(e);
    else if (e.is_head && !in_place.is_head)
      in_place.is_head = true;
  };
  for (auto& e : local) take(std::move(e));
  for (auto& e : worktrees) take(std::move(e));
  // Local entries come first and the other entries follow, each group sorted by name.
  std::stable_sort(result.begin(), result.end(), [](const BranchEntry& a, const BranchEntry& b) {
    const bool ao = a.kind != "local", bo = b.kind != "local";
    if (ao != bo) return !ao;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  return result;
}

// ---- file versions

FileVersion decode_file_version(std::string_view bytes) {
  FileVersion v;
  // A NUL byte in the first kBinaryProbe bytes marks the file as binary and no text is kept.
  // substr clamps for shorter input, so the whole file is checked.
  if (bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) {
    v.kind = FileVersion::Kind::Binary;
    return v;
  }
  v.kind = FileVersion::Kind::Text;
  // Text that is not UTF-8 is decoded lossily rather than refused.
  v.text = text::is_valid_utf8(bytes) ? std::string(bytes) : text::utf8_lossy(bytes);
  return v;
}

}  // namespace vorn::modules::git
