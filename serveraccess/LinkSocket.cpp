#include "serveraccess/LinkSocket.h"

#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

namespace serveraccess {

namespace {

// Every descriptor of the process that is a socket, with its inode number.
std::vector<std::pair<int, ino_t>> socketDescriptors() {
    std::vector<std::pair<int, ino_t>> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return found;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(int(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            found.emplace_back(int(fd), st.st_ino);
    }
    ::closedir(dir);
    return found;
}

bool connectedTcp(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    return peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
}

} // namespace

std::set<ino_t> LinkSocket::openSockets() {
    std::set<ino_t> inodes;
    for (const auto& [fd, inode] : socketDescriptors())
        inodes.insert(inode);
    return inodes;
}

std::optional<LinkSocket> LinkSocket::openedSince(const std::set<ino_t>& before) {
    std::optional<LinkSocket> opened;
    for (const auto& [fd, inode] : socketDescriptors()) {
        if (before.count(inode) || !connectedTcp(fd))
            continue;
        if (opened)
            return std::nullopt; // two new links: which is the login's cannot be told
        opened = LinkSocket(fd, inode);
    }
    return opened;
}

bool LinkSocket::shutDown() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != inode_)
        return false;
    return ::shutdown(fd_, SHUT_RDWR) == 0;
}

} // namespace serveraccess
