#pragma once

#include <optional>
#include <set>
#include <sys/types.h>

namespace serveraccess {

// The TCP socket a login inside the driver opened. No ODBC driver hands its socket out,
// so it is found as the one connected TCP socket that appeared while the login ran; when
// another thread opened one at the same time, it is not known. Used to end a link at once
// when the server stops answering: shutdown() wakes the driver's wait on it, and the
// driver then reports the link lost and closes the descriptor itself.
class LinkSocket {
  public:
    // The sockets this process has open now (their inode numbers).
    static std::set<ino_t> openSockets();
    // The one connected TCP socket open now that was not among those before.
    static std::optional<LinkSocket> openedSince(const std::set<ino_t>& before);

    // Shuts the socket down in both directions, without waiting on the network. Does
    // nothing (false) when the descriptor no longer holds the same socket.
    bool shutDown() const;

  private:
    LinkSocket(int fd, ino_t inode) : fd_(fd), inode_(inode) {}
    int fd_;
    ino_t inode_;
};

} // namespace serveraccess
