#include <algorithm>

#include "dbc/dbc.h"

namespace tarv {

std::vector<int> MuxSwitches(const DbcMessage& message) {
  const std::vector<DbcSignal>& signals = message.signalList;
  const int n = static_cast<int>(signals.size());
  if (std::none_of(signals.begin(), signals.end(),
                   [](const DbcSignal& s) { return s.multiplexed || !s.muxSwitch.empty(); })) {
    return std::vector<int>(signals.size(), kAlwaysOn);  // nothing is switched
  }
  // mN without a range list of its own answers to the message's top multiplexor: the M that
  // nothing switches, else the first M.
  int top = -1;
  for (int i = 0; i < n && top < 0; ++i) {
    const DbcSignal& s = signals[i];
    if (s.multiplexor && !s.multiplexed && s.muxSwitch.empty()) top = i;
  }
  for (int i = 0; i < n && top < 0; ++i) {
    if (signals[i].multiplexor) top = i;
  }
  std::vector<int> switches(signals.size(), kAlwaysOn);
  for (int i = 0; i < n; ++i) {
    const DbcSignal& s = signals[i];
    if (!s.muxSwitch.empty()) {
      const auto it = std::find_if(signals.begin(), signals.end(),
                                   [&](const DbcSignal& x) { return x.name == s.muxSwitch; });
      const int j = static_cast<int>(it - signals.begin());
      switches[i] = j < n && j != i ? j : kNeverOn;
    } else if (s.multiplexed) {
      switches[i] = top >= 0 && top != i ? top : kNeverOn;
    }
  }
  // A signal whose chain of switches comes back to itself is never on: each chain is followed
  // at most n steps.
  std::vector<int> result = switches;
  for (int i = 0; i < n; ++i) {
    int at = switches[i];
    for (int steps = 0; at >= 0 && steps <= n; ++steps) at = switches[at];
    if (at >= 0) result[i] = kNeverOn;
  }
  return result;
}

}  // namespace tarv
