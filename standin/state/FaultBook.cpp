#include "standin/state/FaultBook.h"

#include "standin/base/Text.h"

namespace standin {

FaultBook::FaultBook(std::vector<FaultConfig> faults)
    : faults_(std::move(faults)), uses_(faults_.size(), 0) {}

std::vector<FaultConfig> FaultBook::take(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::vector<FaultConfig> out;
    for (size_t i = 0; i < faults_.size(); ++i) {
        const FaultConfig& f = faults_[i];
        if (f.times >= 0 && uses_[i] >= f.times)
            continue;
        if (!containsNoCase(text, f.match))
            continue;
        ++uses_[i];
        out.push_back(f);
    }
    return out;
}

} // namespace standin
