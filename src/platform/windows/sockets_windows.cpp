// Socket options on Windows.

#include "platform/windows/windows_util.hpp"

#include <winsock2.h>

namespace parvex_lib::platform {

// On Windows a port held by closed connections can be taken again without
// any option, and SO_REUSEADDR would let another socket take over a port we
// listen on: the listening socket claims its port exclusively instead.
template <class Socket>
void allow_port_reuse(Socket socket) {
  BOOL yes = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

template void allow_port_reuse<SOCKET>(SOCKET socket);

}  // namespace parvex_lib::platform
