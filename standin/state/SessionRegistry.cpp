#include "standin/state/SessionRegistry.h"

namespace standin {

uint16_t SessionRegistry::allocateSpid() {
    for (int tries = 0; tries < 32767 - 50; ++tries) {
        const uint16_t candidate = nextSpid_;
        nextSpid_ = nextSpid_ == 32767 ? 51 : nextSpid_ + 1;
        if (spidsInUse_.insert(candidate).second)
            return candidate;
    }
    return 0; // every id taken: the listener refuses far earlier
}

void SessionRegistry::remove(int id) {
    sessions_.erase(id);
    sessionDb_.erase(id);
    requests_.erase(id);
    lastRequest_.erase(id);
}

const std::string* SessionRegistry::databaseOf(int id) const {
    auto it = sessionDb_.find(id);
    return it == sessionDb_.end() ? nullptr : &it->second;
}

void SessionRegistry::beginRequest(int id, RequestInfo request) {
    lastRequest_[id].first = request.start;
    requests_[id] = std::move(request);
}

RequestInfo* SessionRegistry::request(int id) {
    auto it = requests_.find(id);
    return it == requests_.end() ? nullptr : &it->second;
}

void SessionRegistry::endRequest(int id, SqlDateTime end) {
    requests_.erase(id);
    lastRequest_[id].second = end;
}

SessionRow SessionRegistry::row(const Session& s) const {
    SessionRow r;
    r.spid = s.spid;
    r.login = s.user;
    r.host = s.host;
    r.program = s.program;
    r.library = s.library;
    r.hostProcess = s.clientPid;
    r.loginTime = s.loginTime;
    if (auto req = requests_.find(s.id); req != requests_.end())
        r.request = req->second;
    auto last = lastRequest_.find(s.id);
    r.lastRequestStart = last == lastRequest_.end() ? s.loginTime : last->second.first;
    r.lastRequestEnd = last == lastRequest_.end() ? s.loginTime : last->second.second;
    return r;
}

} // namespace standin
