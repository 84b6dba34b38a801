// The host side of ws2_32 (see ws2_32_host.h).
#include "platform/win/ws2_32_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ws2host {
namespace {

// Turns Windows socket arguments into host ones, makes the host call and turns the answer back.
// Address bytes go in through ToHost and come out through FromHost, while families, message flags
// and shutdown modes pass through small mapping functions. The socket calls report failure through
// errno even when a check fails before the system call is reached, so callers handle both cases
// alike; name lookups hand out resolver or WSA codes instead. Nothing is remembered between calls.
// Poll and Wake share one eventfd, which lets a waiting thread be woken from elsewhere.
constexpr int kWinInet = 2, kWinInet6 = 23, kWinUnspec = 0;

// A Windows-layout address as a host address (the family field differs for IPv6 only).
bool ToHost(const void* address, int length, sockaddr_storage& out, socklen_t& outLength) {
  // The two family bytes are the least that can be read, and the upper bound keeps the copy inside
  // sockaddr_storage.
  if (!address || length < 2 || static_cast<size_t>(length) > sizeof(out)) {
    errno = EFAULT;
    return false;
  }
  // Clearing first leaves zeros behind a short address instead of stack leftovers.
  std::memset(&out, 0, sizeof(out));
  std::memcpy(&out, address, static_cast<size_t>(length));
  // The copy avoids a misaligned read, since the caller's buffer is plain bytes. A family of 23
  // read here ends up as AF_INET6 in the result.
  uint16_t family;
  std::memcpy(&family, address, 2);
  int host = HostFamily(family);
  if (host < 0) {
    errno = EAFNOSUPPORT;
    return false;
  }
  out.ss_family = static_cast<sa_family_t>(host);
  // The length is not compared with the family's own size; an address too short for it is left for
  // the host call to refuse.
  outLength = static_cast<socklen_t>(length);
  return true;
}

// Back to the caller's buffer with the Windows family; length in/out as Windows does.
void FromHost(const sockaddr_storage& address, socklen_t length, void* out, int* outLength) {
  // With either pointer null the address is simply not delivered, and the length is not written
  // either.
  if (!out || !outLength) return;
  sockaddr_storage copy = address;
  uint16_t family = static_cast<uint16_t>(WindowsFamily(address.ss_family));
  std::memcpy(&copy, &family, 2);
  // A negative length counts as no room. If a 16-byte IPv4 address meets a buffer of 8, eight
  // bytes are copied and 16 is stored, which tells the caller the full size.
  size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(*outLength > 0 ? *outLength : 0));
  std::memcpy(out, &copy, n);
  *outLength = static_cast<int>(length);
}

}  // namespace

// Unspecified is a valid result because GetAddrInfo accepts it as a hint; Socket has to turn it
// down separately.
int HostFamily(int windowsFamily) {
  switch (windowsFamily) {
    case kWinUnspec: return AF_UNSPEC;
    case kWinInet: return AF_INET;
    case kWinInet6: return AF_INET6;
    default: return -1;
  }
}

int WindowsFamily(int hostFamily) {
  switch (hostFamily) {
    case AF_INET: return kWinInet;
    case AF_INET6: return kWinInet6;
    default: return kWinUnspec;
  }
}

// Maps the low four bits one by one; a higher bit only sets *unknown, so callers test that before
// using the result. For example, 0x12 gives MSG_PEEK and MSG_NOSIGNAL, with *unknown true.
int HostMessageFlags(int windowsFlags, bool* unknown) {
  int flags = MSG_NOSIGNAL;  // a closed peer is an error code, not a signal
  if (windowsFlags & 0x1) flags |= MSG_OOB;
  if (windowsFlags & 0x2) flags |= MSG_PEEK;
  if (windowsFlags & 0x4) flags |= MSG_DONTROUTE;
  if (windowsFlags & 0x8) flags |= MSG_WAITALL;
  *unknown = (windowsFlags & ~0xF) != 0;
  return flags;
}

int HostShutdown(int windowsHow) {
  switch (windowsHow) {
    case 0: return SHUT_RD;
    case 1: return SHUT_WR;
    case 2: return SHUT_RDWR;
    default: return -1;
  }
}

int Socket(int windowsFamily, int type, int protocol) {
  int family = HostFamily(windowsFamily);
  if (family < 0 || family == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  // Close-on-exec keeps the descriptor out of programs the process starts.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int Close(int fd) { return ::close(fd); }

int Bind(int fd, const void* address, int length) {
  sockaddr_storage host;
  socklen_t hostLength;
  if (!ToHost(address, length, host, hostLength)) return -1;
  return ::bind(fd, reinterpret_cast<sockaddr*>(&host), hostLength);
}

// A negative backlog asks for the host's own maximum.
int Listen(int fd, int backlog) { return ::listen(fd, backlog < 0 ? SOMAXCONN : backlog); }

int Accept(int fd, void* address, int* length) {
  sockaddr_storage host;
  socklen_t hostLength = sizeof(host);
  // The peer address lands in local storage first, so the caller's buffer changes only after
  // success. Close-on-exec is not inherited from the listening socket and has to be asked for
  // again.
  int result = ::accept4(fd, reinterpret_cast<sockaddr*>(&host), &hostLength, SOCK_CLOEXEC);
  if (result >= 0) FromHost(host, hostLength, address, length);
  return result;
}

int Connect(int fd, const void* address, int length) {
  sockaddr_storage host;
  socklen_t hostLength;
  if (!ToHost(address, length, host, hostLength)) return -1;
  return ::connect(fd, reinterpret_cast<sockaddr*>(&host), hostLength);
}

int Shutdown(int fd, int windowsHow) {
  int how = HostShutdown(windowsHow);
  if (how < 0) {
    errno = EINVAL;
    return -1;
  }
  return ::shutdown(fd, how);
}

long Send(int fd, const void* data, size_t length, int windowsFlags) {
  bool unknown;
  int flags = HostMessageFlags(windowsFlags, &unknown);
  // A flag without a mapping fails the call rather than being dropped, so nothing is sent with a
  // different meaning than requested.
  if (unknown) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::send(fd, data, length, flags);
}

long Recv(int fd, void* data, size_t length, int windowsFlags) {
  bool unknown;
  // MSG_NOSIGNAL concerns sending only, so it is taken off again for a receive.
  int flags = HostMessageFlags(windowsFlags, &unknown) & ~MSG_NOSIGNAL;
  if (unknown) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::recv(fd, data, length, flags);
}

long SendTo(int fd, const void* data, size_t length, int windowsFlags, const void* to, int toLength) {
  bool unknown;
  int flags = HostMessageFlags(windowsFlags, &unknown);
  if (unknown) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // Without a destination this behaves like Send and relies on the socket being connected.
  if (!to) return ::send(fd, data, length, flags);
  sockaddr_storage host;
  socklen_t hostLength;
  if (!ToHost(to, toLength, host, hostLength)) return -1;
  return ::sendto(fd, data, length, flags, reinterpret_cast<sockaddr*>(&host), hostLength);
}

long RecvFrom(int fd, void* data, size_t length, int windowsFlags, void* from, int* fromLength) {
  bool unknown;
  int flags = HostMessageFlags(windowsFlags, &unknown) & ~MSG_NOSIGNAL;
  if (unknown) {
    errno = EOPNOTSUPP;
    return -1;
  }
  sockaddr_storage host;
  socklen_t hostLength = sizeof(host);
  long result = ::recvfrom(fd, data, length, flags, reinterpret_cast<sockaddr*>(&host), &hostLength);
  if (result >= 0 && from && fromLength) FromHost(host, hostLength, from, fromLength);
  return result;
}

int GetSockName(int fd, void* address, int* length) {
  sockaddr_storage host;
  socklen_t hostLength = sizeof(host);
  int result = ::getsockname(fd, reinterpret_cast<sockaddr*>(&host), &hostLength);
  if (result == 0) {
    // Unlike Accept and RecvFrom, which cut the address to fit, a buffer that is too small is an
    // error here and nothing is written to it.
    if (!length || *length < static_cast<int>(hostLength)) {
      errno = EFAULT;
      return -1;
    }
    FromHost(host, hostLength, address, length);
  }
  return result;
}

int SetNonBlocking(int fd, bool on) {
  // The current flags are read first so that changing O_NONBLOCK leaves the other status flags as
  // they were.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int BytesReadable(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  // Reading SO_ERROR also clears it, so a second call returns 0 unless a new error has come up. If
  // the query itself fails, its errno is returned as the error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

bool IsListening(int fd) {
  int listening = 0;
  socklen_t length = sizeof(listening);
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  // Only success matters: the query fails for a closed descriptor and for one that is a file or a
  // pipe.
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool IsConnected(int fd) {
  sockaddr_storage peer;
  socklen_t length = sizeof(peer);
  // A peer name exists only once the connection is made, so a connect still in progress gives
  // false. A datagram socket gives true after a connect.
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

bool IsDatagram(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

int GetAddrInfo(const char* node, const char* service, bool haveHints, int flags, int windowsFamily, int socktype,
                int protocol, std::vector<AddressInfo>& out) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  if (haveHints) {
    int family = HostFamily(windowsFamily);
    if (family < 0) return EAI_FAMILY;
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    // Three hint bits are translated and the others are ignored; 0x3 becomes AI_PASSIVE with
    // AI_CANONNAME.
    hints.ai_flags = (flags & 0x1 ? AI_PASSIVE : 0) | (flags & 0x2 ? AI_CANONNAME : 0) | (flags & 0x4 ? AI_NUMERICHOST : 0);
  }
  addrinfo* list = nullptr;
  int result = ::getaddrinfo(node, service, haveHints ? &hints : nullptr, &list);
  if (result != 0) return result;
  for (addrinfo* p = list; p; p = p->ai_next) {
    AddressInfo info;
    // The entry repeats the caller's Windows flags, not the host's ai_flags, whose bit values
    // differ.
    info.flags = flags;
    info.family = WindowsFamily(p->ai_family);
    info.socktype = p->ai_socktype;
    info.protocol = p->ai_protocol;
    if (p->ai_addr && p->ai_addrlen >= 2) {
      info.address.assign(reinterpret_cast<unsigned char*>(p->ai_addr),
                          reinterpret_cast<unsigned char*>(p->ai_addr) + p->ai_addrlen);
      uint16_t family = static_cast<uint16_t>(info.family);
      // The family is rewritten in the copied bytes, so the resolver's own list stays intact until
      // it is freed. Entries are appended to out, which is not cleared first.
      std::memcpy(info.address.data(), &family, 2);
    }
    if (p->ai_canonname) info.canonicalName = p->ai_canonname;
    out.push_back(info);
  }
  ::freeaddrinfo(list);
  return 0;
}

int AddrInfoErrorToWsa(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;     // WSATRY_AGAIN
    case EAI_BADFLAGS: return 10022;  // WSAEINVAL
    case EAI_FAIL: return 11003;      // WSANO_RECOVERY
    case EAI_FAMILY: return 10047;    // WSAEAFNOSUPPORT
    case EAI_MEMORY: return 8;        // WSA_NOT_ENOUGH_MEMORY
    case EAI_NONAME: return 11001;    // WSAHOST_NOT_FOUND
    case EAI_SERVICE: return 10109;   // WSATYPE_NOT_FOUND
    case EAI_SOCKTYPE: return 10044;  // WSAESOCKTNOSUPPORT
    // Other codes, such as EAI_SYSTEM, are reported as an unrecoverable lookup failure.
    default: return 11003;
  }
}

int GetHostName(char* name, size_t length) { return ::gethostname(name, length); }

bool HostByName(const char* name, std::vector<uint32_t>& addresses, std::string& canonical, int* wsaError) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  // Naming one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int result = ::getaddrinfo(name, nullptr, &hints, &list);
  if (result != 0) {
    *wsaError = AddrInfoErrorToWsa(result);
    return false;
  }
  // A null name cannot get here, because getaddrinfo fails when name and service are both null.
  canonical = list->ai_canonname ? list->ai_canonname : name;
  for (addrinfo* p = list; p; p = p->ai_next) {
    uint32_t address = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    // Duplicates are dropped while the resolver's order is kept.
    for (uint32_t a : addresses) seen |= a == address;
    if (!seen) addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  return true;
}

bool HostByAddress(uint32_t networkAddress, std::string& name, int* wsaError) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = networkAddress;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail instead of coming back as dotted digits.
  int result = ::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), host, sizeof(host), nullptr, 0,
                             NI_NAMEREQD);
  if (result != 0) {
    *wsaError = AddrInfoErrorToWsa(result);
    return false;
  }
  name = host;
  return true;
}

bool ParseIPv4(const char* text, uint32_t* networkAddress) {
  in_addr address;
  if (!text || ::inet_aton(text, &address) == 0) return false;
  *networkAddress = address.s_addr;
  return true;
}

int Poll(std::vector<PollItem>& items, int wakeFd, int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(items.size() + 1);
  // The wake descriptor takes slot 0, so item i sits at fds[i + 1].
  fds.push_back(pollfd{wakeFd, POLLIN, 0});
  for (const PollItem& item : items)
    fds.push_back(pollfd{item.fd, static_cast<short>((item.wantRead ? POLLIN : 0) | (item.wantWrite ? POLLOUT : 0)), 0});
  int result = ::poll(fds.data(), fds.size(), timeoutMs);
  // On failure the ready fields keep their old values. On success the count includes the wake
  // descriptor, so a positive result may come with no item ready.
  if (result < 0) return result;
  if (fds[0].revents & POLLIN) {
    // Reading resets the eventfd counter to zero, so several wake-ups collapse into one; left
    // unread, it would end the next poll at once.
    uint64_t value;
    if (::read(wakeFd, &value, sizeof(value)) < 0) {
      // Nothing to drain: another wake-up took it.
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    short r = fds[i + 1].revents;
    // Errors and hang-ups are reported even when neither direction was wanted. Data followed by a
    // hang-up gives 1 + 4 = 5.
    items[i].ready = ((r & POLLIN) ? 1 : 0) | ((r & POLLOUT) ? 2 : 0) | ((r & (POLLHUP | POLLERR | POLLNVAL)) ? 4 : 0);
  }
  return result;
}

// Non-blocking matters for the read in Poll: when another poller has emptied the counter, the read
// fails at once instead of hanging.
int MakeWakeFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void Wake(int wakeFd) {
  // An eventfd takes exactly eight bytes. The count stays until it is read, so a Wake that comes
  // before Poll is not lost.
  uint64_t one = 1;
  if (::write(wakeFd, &one, sizeof(one)) < 0) {
    // A full counter still wakes the poll.
  }
}

}  // namespace ws2host
