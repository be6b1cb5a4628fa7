#pragma once

// The scenario's injected faults and how often each has been used. Its own lock: faults
// touch nothing else in the state.

#include "standin/state/Scenario.h"

#include <mutex>
#include <string>
#include <vector>

namespace standin {

class FaultBook {
  public:
    explicit FaultBook(std::vector<FaultConfig> faults);

    // Faults whose pattern occurs in the text, counting each use against its "times".
    std::vector<FaultConfig> take(const std::string& text);

  private:
    std::mutex mutex_;
    std::vector<FaultConfig> faults_;
    std::vector<int> uses_;
};

} // namespace standin
