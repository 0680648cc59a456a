// Socket options on Linux.

#include <sys/socket.h>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

template <class Socket>
void allow_port_reuse(Socket socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A socket here is a descriptor.
template void allow_port_reuse<int>(int socket);

}  // namespace parvex_lib::platform
