/*
 * Picks the injected fault, if any, for a request. FaultBook::replace installs a rule list with a
 * parallel list of use counts starting at zero; FaultBook::take walks the rules in order and
 * charges the first that fits the method, the path glob, the uses left and the presence of a body.
 * One mutex covers both lists, so concurrent requests cannot overspend a count.
 */
#include "tools/devservice/faults.h"

namespace tamberol::devtools {

bool glob_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // Backtracks: the latest star takes one more character. For "/a*c" and "/abcc" it takes "b",
      // then "bc", before the final "c" fits.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::status: return "status";
    case FaultKind::drop: return "drop";
    case FaultKind::truncate: return "truncate";
    case FaultKind::extend: return "extend";
    case FaultKind::corrupt: return "corrupt";
    case FaultKind::slow: return "slow";
  }
  return "unknown";
}

void FaultBook::replace(std::vector<FaultRule> rules) {
  std::lock_guard lock(mu_);
  rules_ = std::move(rules);
  used_.assign(rules_.size(), 0);
}

std::optional<FaultRule> FaultBook::take(std::string_view method, std::string_view path, bool has_body) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& r = rules_[i];
    if (r.method && *r.method != method) continue;
    if (!glob_match(r.path, path)) continue;
    // A spent rule is passed over, so a later rule for the same path gets its turn.
    if (r.count && used_[i] >= *r.count) continue;
    if (r.kind != FaultKind::status && !has_body) continue;
    ++used_[i];
    return r;
  }
  return std::nullopt;
}

}  // namespace tamberol::devtools
