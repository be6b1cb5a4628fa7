#include "standin/net/ServingThread.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace standin {

ServingThread::~ServingThread() {
    stop();
}

void ServingThread::start(int fd, std::function<void()> onReadable, std::function<void()> onTick,
                          int tickMs) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("pipe: " + why);
    }
    fd_ = fd;
    onReadable_ = std::move(onReadable);
    onTick_ = std::move(onTick);
    tickMs_ = tickMs;
    thread_ = std::thread([this] { loop(); });
}

void ServingThread::stop() {
    if (!thread_.joinable())
        return;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    fd_ = -1;
    wake_[0] = wake_[1] = -1;
}

void ServingThread::loop() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, tickMs_) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        // A waiting client first, the housekeeping after it.
        if (fds[0].revents & POLLIN)
            onReadable_();
        if (onTick_)
            onTick_();
    }
}

} // namespace standin
