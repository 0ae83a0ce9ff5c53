// Test faults: rules that make the next N matching requests fail in a chosen way.
#pragma once

#include <json/json.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kyvo {

struct FaultRule {
  std::string match;   // substring of the request target (path and query)
  std::string method;  // "" = any
  int remaining = 1;
  std::string action;  // "status", "delay", "not_json", "drop"
  int status = 503;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;
  std::string drop_mode = "reset";  // "reset" (TCP RST) or "close" (FIN, no answer)
};

class FaultInjector {
 public:
  static constexpr size_t kMaxRulesPerRequest = 100;
  static constexpr size_t kMaxRules = 1000;  // active at once

  // Parses one rule from its JSON form; false with `error` when it is malformed.
  static bool parse(const Json::Value &v, FaultRule &out, std::string &error);
  // Adds every rule, or none when they would pass kMaxRules.
  bool add(std::vector<FaultRule> rules);
  void reset();
  // The rule for this request, if any, counted as used.
  std::optional<FaultRule> take(const std::string &method, const std::string &target);
  Json::Value list() const;

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
};

}  // namespace kyvo
