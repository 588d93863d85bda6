/*
 * Keeps one entry per peer address and decides from it whether a login may be checked. Callers ask
 * Admit before checking a password and report a wrong one through RecordFailure, which sets the
 * end of the wait that Admit then compares with the clock. A successful login is not reported
 * here, so a count ends only after a quiet forget_ms or by eviction. Log lines are built under the
 * mutex and written after it is released.
 */
#include "server/session/login_guard.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "foundation/text/text_number.h"
#include "server/service/service_log.h"

namespace {

std::string AddressText(uint32_t peer) {
  char text[kIpTextSize];
  IpToText(peer, text);
  return text;
}

}  // namespace

void LoginGuard::Configure(const LoginGuardConfig& config, Clock* clock) {
  std::lock_guard<std::mutex> guard(mutex_);
  config_ = config;
  config_.free_failures = std::max(config_.free_failures, 1);
  // At least one, because EntryLocked evicts from a full map and must find an entry to erase.
  config_.max_addresses = std::max<size_t>(config_.max_addresses, 1);
  clock_ = clock != nullptr ? clock : &SystemClock();
}

bool LoginGuard::Admit(uint32_t peer) {
  std::string summary;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(peer);
    if (it == entries_.end()) return true;
    Entry& e = it->second;
    const uint64_t now = Now();
    if (now >= e.locked_until_ms) return true;
    ++e.refused;
    // RecordFailure also sets last_summary_ms, so refusals soon after a lockout line are only
    // counted; the next summary or lockout line reports them.
    if (now - e.last_summary_ms < config_.summary_interval_ms) return false;
    char line[200];
    snprintf(line, sizeof line,
             "Login refused from %s: %d attempts while locked out (%" PRIu64 " s left, %d failed logins)",
             AddressText(peer).c_str(), e.refused, (e.locked_until_ms - now + 999) / 1000, e.failures);
    summary = line;
    e.refused = 0;
    e.last_summary_ms = now;
  }
  Write(summary);
  return false;
}

bool LoginGuard::RecordFailure(uint32_t peer) {
  std::string summary;
  bool own_line;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t now = Now();
    Entry& e = EntryLocked(peer, now);
    // Only an address that is no longer waiting starts afresh, and this failure then counts as its
    // first.
    if (e.failures > 0 && now >= e.locked_until_ms && now - e.last_failure_ms >= config_.forget_ms) e = Entry{};
    ++e.failures;
    e.last_failure_ms = now;
    // With 5 free failures the fifth gets both the caller's line and the lockout line below; from
    // the sixth on, only the latter.
    own_line = e.failures <= config_.free_failures;
    if (e.failures < config_.free_failures) return own_line;
    // Each failure past the free ones doubles the wait, up to the cap.
    const int shift = std::min(e.failures - config_.free_failures, 40);
    // With the defaults, failure 5 waits 2 s, failure 6 waits 4 s and failure 14 reaches the 900 s
    // cap. The shift limit of 40 keeps the doubling from overflowing.
    const uint64_t wait = std::min(config_.first_lock_ms << shift, config_.max_lock_ms);
    e.locked_until_ms = now + wait;
    char line[200];
    snprintf(line, sizeof line, "Login locked out for %s: %d failed logins, %" PRIu64 " s to wait",
             AddressText(peer).c_str(), e.failures, (wait + 999) / 1000);
    summary = line;
    if (e.refused > 0) summary += ", " + std::to_string(e.refused) + " attempts refused before";
    e.refused = 0;
    e.last_summary_ms = now;
  }
  Write(summary);
  return own_line;
}

size_t LoginGuard::Size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

uint64_t LoginGuard::WaitLeftMs(uint32_t peer) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(peer);
  const uint64_t now = Now();
  if (it == entries_.end() || now >= it->second.locked_until_ms) return 0;
  return it->second.locked_until_ms - now;
}

// The caller holds mutex_ and uses the reference only while holding it, since a later call may
// evict the entry.
LoginGuard::Entry& LoginGuard::EntryLocked(uint32_t peer, uint64_t now) {
  auto it = entries_.find(peer);
  if (it != entries_.end()) return it->second;
  if (entries_.size() >= config_.max_addresses) {
    std::erase_if(entries_, [&](const auto& item) {
      const Entry& e = item.second;
      return now >= e.locked_until_ms && now - e.last_failure_ms >= config_.forget_ms;
    });
  }
  if (entries_.size() >= config_.max_addresses) {
    // Still full: an address that is not waiting goes first, then the oldest.
    auto victim = std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
      const bool a_waits = now < a.second.locked_until_ms, b_waits = now < b.second.locked_until_ms;
      // An address that is not waiting sorts as smaller, so a running lockout is evicted only when
      // every entry is waiting.
      if (a_waits != b_waits) return !a_waits;
      return a.second.last_failure_ms < b.second.last_failure_ms;
    });
    entries_.erase(victim);
  }
  return entries_[peer];
}

void LoginGuard::Write(const std::string& line) const {
  ServiceLog* log = log_.load();
  if (log != nullptr && !line.empty()) log->WriteText(line);
}
