// A small reader of "--name value" and "--flag" command lines.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text_rules.h"

namespace tarv::cli {

// A whole unsigned number and nothing else.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
  return ParseWhole(text, value);
}

// A number of seconds: a finite decimal above 0 and at most `limit`, and nothing else.
inline bool ParseSeconds(const std::string& text, double limit, double& value) {
  if (text.empty() || text.front() == ' ') return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || !(v > 0) || v > limit) return false;
  value = v;
  return true;
}

// The longest a capture or a send may be told to last: 30 days.
inline constexpr double kMaxDurationSeconds = 30.0 * 24 * 3600;

class Args {
 public:
  // Takes args; `flags` are the options without a value, `valued` the ones with one.
  Args(const std::vector<std::string>& args, const std::set<std::string>& flags,
       const std::set<std::string>& valued) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (flags.count(a)) {
        values_[a] = "";
      } else if (valued.count(a)) {
        if (i + 1 >= args.size()) {
          error_ = a + " needs a value";
          return;
        }
        values_[a] = args[++i];
        all_.emplace_back(a, values_[a]);
      } else if (!a.starts_with("--")) {
        positional_.push_back(a);
      } else {
        error_ = "unknown option " + a;
        return;
      }
    }
  }

  const std::string& Error() const { return error_; }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  // A whole unsigned number, or false.
  template <typename T>
  bool Number(const std::string& name, T& value) const {
    const auto it = values_.find(name);
    return it == values_.end() || ParseNumber(it->second, value);
  }
  const std::vector<std::string>& Positional() const { return positional_; }
  // Every value an option given more than once took, in order.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, value] : all_) {
      if (option == name) values.push_back(value);
    }
    return values;
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::pair<std::string, std::string>> all_;
  std::vector<std::string> positional_;
  std::string error_;
};

}  // namespace tarv::cli
