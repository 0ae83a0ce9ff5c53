/*
 * Turns JSON fault descriptions into rules and hands them out to matching requests until their
 * counts run out. Parsing touches no shared state; adding, taking, listing and clearing share one
 * rule list under a mutex. Rules keep the order they were added in, and the earliest match wins.
 */
#include "fault_injection.hpp"

#include <algorithm>

namespace kyvo {

bool FaultInjector::parse(const Json::Value &v, FaultRule &r, std::string &error) {
  if (!v.isObject()) {
    error = "a fault is a JSON object";
    return false;
  }
  // An absent key keeps what the rule already holds, so defaults come from the caller's object; an
  // explicit null is refused. Fields are written as they pass, so a failed parse can leave the
  // rule partly filled.
  auto str = [&](const char *k, std::string &dst) {
    if (!v.isMember(k)) return true;
    if (!v[k].isString()) {
      error = std::string("\"") + k + "\" must be a string";
      return false;
    }
    dst = v[k].asString();
    return true;
  };
  auto num = [&](const char *k, int &dst, int lo, int hi) {
    if (!v.isMember(k)) return true;
    if (!v[k].isInt() || v[k].asInt() < lo || v[k].asInt() > hi) {
      error = std::string("\"") + k + "\" must be an integer from " + std::to_string(lo) + " to " +
              std::to_string(hi);
      return false;
    }
    dst = v[k].asInt();
    return true;
  };
  if (!str("match", r.match) || !str("method", r.method) || !str("action", r.action) ||
      !str("body", r.body) || !str("content_type", r.content_type) ||
      !str("drop_mode", r.drop_mode) || !num("count", r.remaining, 1, 1000000) ||
      !num("status", r.status, 100, 599) || !num("delay_ms", r.delay_ms, 0, 600000))
    return false;
  // A delay of 200 alone becomes "delay"; with a status given as well, it becomes "status".
  if (r.action.empty()) r.action = r.delay_ms > 0 && !v.isMember("status") ? "delay" : "status";
  static const char *const kActions[] = {"status", "delay", "not_json", "drop"};
  if (std::none_of(std::begin(kActions), std::end(kActions),
                   [&](const char *a) { return r.action == a; })) {
    error = "\"action\" must be status, delay, not_json or drop";
    return false;
  }
  if (r.drop_mode != "reset" && r.drop_mode != "close") {
    error = "\"drop_mode\" must be reset or close";
    return false;
  }
  // take() compares methods exactly, so its caller must pass upper case.
  for (auto &c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

bool FaultInjector::add(std::vector<FaultRule> rules) {
  std::lock_guard<std::mutex> g(mu_);
  // With 950 rules active, 50 more fit and 51 are all refused.
  if (rules_.size() + rules.size() > kMaxRules) return false;
  for (auto &r : rules) rules_.push_back(std::move(r));
  return true;
}

void FaultInjector::reset() {
  std::lock_guard<std::mutex> g(mu_);
  rules_.clear();
}

std::optional<FaultRule> FaultInjector::take(const std::string &method, const std::string &target) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    // An empty match is found in every target.
    if (target.find(it->match) == std::string::npos) continue;
    // Copied before the erase below destroys the rule; the copy's count still includes this use.
    FaultRule used = *it;
    if (--it->remaining <= 0) rules_.erase(it);
    return used;
  }
  return std::nullopt;
}

Json::Value FaultInjector::list() const {
  std::lock_guard<std::mutex> g(mu_);
  Json::Value a(Json::arrayValue);
  for (auto &r : rules_) {
    Json::Value v;
    v["match"] = r.match;
    v["method"] = r.method;
    v["remaining"] = r.remaining;
    v["action"] = r.action;
    v["status"] = r.status;
    v["delay_ms"] = r.delay_ms;
    v["drop_mode"] = r.drop_mode;
    a.append(v);
  }
  return a;
}

}  // namespace kyvo
