// ws2_32: WinSock over the host's sockets (host calls in ws2_32_host.cpp), the WSAAsyncSelect
// watcher, and the module table entries under the Windows names.
#include "platform/win/ws2_32.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/modules.h"
#include "platform/win/user32.h"
#include "platform/win/ws2_32_host.h"

namespace ws2 {
namespace {

// Implements the WinSock calls as thin wrappers: each checks that WinSock is started and the
// socket is valid, calls ws2host, and turns a host errno into a WSAE* code kept per thread.
// Sockets given to WSAAsyncSelect also get an entry in AsyncSelect, whose watcher thread polls
// them and posts window messages. A notification is disarmed when posted, and the wrappers for
// recv, send, accept, listen and connect arm it again. The g_started count gates the calls, and
// name look-ups build their results in per-thread or heap records.
std::atomic<int> g_started{0};
thread_local int t_error = 0;

// Several host codes share one result, and EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK.
// Codes not listed become WSAEINVAL.
int WsaFromErrno(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way, as Windows says it
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT:
    case EPROTOTYPE: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Sets both the WinSock error and the thread's GetLastError value; WSASetLastError changes only
// the first.
void Fail(int wsaError) {
  t_error = wsaError;
  SetLastError(static_cast<DWORD>(wsaError));
}

int FailErrno() {
  Fail(WsaFromErrno(errno));
  return SOCKET_ERROR;
}

bool Started() {
  if (g_started.load() > 0) return true;
  Fail(WSANOTINITIALISED);
  return false;
}

// SOCKET is unsigned and pointer-sized, so the range check comes before the cast to int, which
// could otherwise cut a large value down to some other valid descriptor. fd is written only on
// success.
bool ValidSocket(SOCKET s, int& fd) {
  if (s == INVALID_SOCKET || s > 0x7FFFFFFF || !ws2host::IsSocket(static_cast<int>(s))) {
    Fail(WSAENOTSOCK);
    return false;
  }
  fd = static_cast<int>(s);
  return true;
}

// ---- WSAAsyncSelect ----------------------------------------------------------------------
struct AsyncEntry {
  HWND window = nullptr;
  UINT message = 0;
  long events = 0;
  // Cleared when FD_READ is posted and set again by recv or recvfrom, so unread data does not
  // flood the window with messages.
  bool readEnabled = true;
  bool acceptEnabled = true;
  // Set by a finished connect or by a send that met a full buffer, and cleared when FD_WRITE is
  // posted.
  bool writeEnabled = false;
  bool connectPending = false;
  // Lets FD_CLOSE be posted once per registration, although the socket keeps polling as readable
  // after the peer closes.
  bool closeSent = false;
  // A stream socket that is neither connected nor listening has nothing to tell yet (the host
  // reports such a socket as hung up).
  bool active = false;
};

// A notification copied out of its entry, so that it can be posted after lock_ is released.
struct Post {
  HWND window;
  UINT message;
  SOCKET socket;
  long event;
  int error;
};

// Holds one entry per watched socket and the thread that polls them. Callers change entries under
// lock_ and then wake the thread, which rebuilds its poll list from the entries on each round.
class AsyncSelect {
 public:
  void Register(SOCKET s, HWND window, UINT message, long events) {
    std::lock_guard<std::mutex> guard(lock_);
    if (events == 0) {
      entries_.erase(s);
    } else {
      // A new registration replaces the old entry, so all flags start over. An already connected
      // or datagram socket starts with writeEnabled set and gets FD_WRITE as soon as it is
      // writable.
      AsyncEntry entry;
      entry.window = window;
      entry.message = message;
      entry.events = events;
      int fd = static_cast<int>(s);
      entry.active = ws2host::IsConnected(fd) || ws2host::IsDatagram(fd) || ws2host::IsListening(fd);
      entry.writeEnabled = entry.active && !ws2host::IsListening(fd);
      entries_[s] = entry;
      Start();
    }
    WakeLocked();
  }
  void Forget(SOCKET s) { Change(s, [](AsyncEntry&) { return true; }, true); }
  void ReenableRead(SOCKET s) { Change(s, [](AsyncEntry& e) { e.readEnabled = true; return false; }); }
  void ReenableAccept(SOCKET s) {
    Change(s, [](AsyncEntry& e) {
      e.acceptEnabled = true;
      e.active = true;  // listen() came after WSAAsyncSelect
      return false;
    });
  }
  void ReenableWrite(SOCKET s) { Change(s, [](AsyncEntry& e) { e.writeEnabled = true; return false; }); }
  void ConnectStarted(SOCKET s) { Change(s, [](AsyncEntry& e) { e.connectPending = true; return false; }); }
  bool Watched(SOCKET s) {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.count(s) != 0;
  }

 private:
  // Does nothing for a socket without an entry, so the wrappers can call the functions above
  // without asking whether the socket is watched. The wake is needed because the thread may be
  // polling with a list built before the change.
  template <class F>
  void Change(SOCKET s, F change, bool erase = false) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(s);
    if (it == entries_.end()) return;
    change(it->second);
    if (erase) entries_.erase(it);
    WakeLocked();
  }

  // Called with lock_ held. If no wake descriptor can be made, started_ stays false and the next
  // Register tries again.
  void Start() {
    if (started_) return;
    wakeFd_ = ws2host::MakeWakeFd();
    if (wakeFd_ < 0) return;
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }

  void WakeLocked() {
    if (started_) ws2host::Wake(wakeFd_);
  }

  // Each round builds the poll list under lock_, polls without it, takes it again to examine the
  // results, and posts without it. Holding it during the poll, which has no timeout, would block
  // every wrapper that touches an entry. A notification collected before Forget is still posted.
  void Run() {
    for (;;) {
      std::vector<ws2host::PollItem> items;
      std::vector<SOCKET> sockets;
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [s, e] : entries_) {
          int fd = static_cast<int>(s);
          ws2host::PollItem item{fd, false, false, 0};
          // Until it connects or listens, a socket is polled only for the outcome of a pending
          // connect.
          if (!e.active) {
            item.wantWrite = e.connectPending;
          } else if (ws2host::IsListening(fd)) {
            item.wantRead = e.acceptEnabled && (e.events & FD_ACCEPT);
          } else {
            // For FD_CLOSE alone, reading is polled only while no bytes are waiting. With unread
            // data and FD_READ disarmed, the poll would otherwise return at once, over and over.
            item.wantRead = (e.readEnabled && (e.events & FD_READ)) ||
                            ((e.events & FD_CLOSE) && !e.closeSent && ws2host::BytesReadable(fd) == 0);
            item.wantWrite = e.connectPending || (e.writeEnabled && (e.events & FD_WRITE));
          }
          // Sockets that want nothing are left out entirely, since poll reports errors and
          // hang-ups even when no event is asked for. The two vectors must stay parallel, as the
          // results are matched by index.
          if (item.wantRead || item.wantWrite) {
            items.push_back(item);
            sockets.push_back(s);
          }
        }
      }
      if (ws2host::Poll(items, wakeFd_, -1) < 0) continue;
      std::vector<Post> posts;
      {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < items.size(); ++i) {
          // The entry may have been removed or replaced during the poll, so it is looked up again
          // and its current flags decide.
          auto it = entries_.find(sockets[i]);
          if (it == entries_.end() || items[i].ready == 0) continue;
          Examine(sockets[i], it->second, items[i], posts);
        }
      }
      for (const Post& p : posts)
        PostMessageA(p.window, p.message, static_cast<WPARAM>(p.socket), WSAMAKESELECTREPLY(p.event, p.error));
    }
  }

  // Turns one poll result into posts, with lock_ held by Run. Bit 2 of ready allows FD_WRITE, bits
  // 2 or 4 settle a pending connect, and bits 1 or 4 lead to the accept, read and close checks.
  // The order matters: after a successful connect with ready 2, the same pass queues FD_CONNECT
  // and then FD_WRITE.
  void Examine(SOCKET s, AsyncEntry& e, const ws2host::PollItem& item, std::vector<Post>& posts) {
    int fd = item.fd;
    auto post = [&](long event, int error) { posts.push_back(Post{e.window, e.message, s, event, error}); };
    if (e.connectPending && (item.ready & 6)) {
      e.connectPending = false;
      int error = ws2host::PendingError(fd);
      if (e.events & FD_CONNECT) post(FD_CONNECT, error ? WsaFromErrno(error) : 0);
      // After a failed connect, nothing further is posted in this pass. A refused one reports
      // FD_CONNECT with 10061, and a socket that was not active drops out of the poll list.
      if (error) return;
      e.active = true;
      e.writeEnabled = true;
    }
    if (e.writeEnabled && (item.ready & 2) && (e.events & FD_WRITE)) {
      e.writeEnabled = false;
      post(FD_WRITE, 0);
    }
    if (item.ready & 5) {
      if (ws2host::IsListening(fd)) {
        if (e.acceptEnabled && (e.events & FD_ACCEPT)) {
          e.acceptEnabled = false;
          post(FD_ACCEPT, 0);
        }
        return;
      }
      // Data goes before the close. If the peer sends 100 bytes and closes, FD_READ is posted; a
      // recv of 60 leaves 40 and arms another FD_READ; once those are read, the count is 0 and
      // FD_CLOSE follows.
      int readable = ws2host::BytesReadable(fd);
      if (readable > 0) {
        if (e.readEnabled && (e.events & FD_READ)) {
          e.readEnabled = false;
          post(FD_READ, 0);
        }
      } else if (!e.closeSent && (e.events & FD_CLOSE)) {
        e.closeSent = true;
        int error = ws2host::PendingError(fd);
        post(FD_CLOSE, error ? WsaFromErrno(error) : 0);
      } else if (e.events & FD_READ) {
        e.readEnabled = false;  // nothing more to tell until the next recv
      }
    }
  }

  std::mutex lock_;
  std::map<SOCKET, AsyncEntry> entries_;
  bool started_ = false;
  int wakeFd_ = -1;
};

AsyncSelect& Async() {
  static AsyncSelect* async = new AsyncSelect;  // its thread runs until the process ends
  return *async;
}

// Records for gethostbyname/gethostbyaddr, one per thread as WinSock keeps them.
struct HostRecord {
  // Its pointers lead into the other members of the same record, so they hold only until this
  // thread's next look-up refills it.
  hostent entry;
  std::string name;
  std::vector<in_addr> addresses;
  std::vector<char*> addressList;
  char* aliases[1] = {nullptr};
};
thread_local HostRecord t_host;

// All addresses are stored before any pointer to them is taken, because growing the vector could
// move them. Two addresses give a list of three pointers, the last one null as the end mark.
hostent* FillHost(const std::string& name, const std::vector<uint32_t>& addresses) {
  HostRecord& r = t_host;
  r.name = name;
  r.addresses.clear();
  for (uint32_t a : addresses) r.addresses.push_back(in_addr{a});
  r.addressList.clear();
  for (in_addr& a : r.addresses) r.addressList.push_back(reinterpret_cast<char*>(&a));
  r.addressList.push_back(nullptr);
  r.entry.h_name = r.name.data();
  r.entry.h_aliases = r.aliases;
  r.entry.h_addrtype = static_cast<short>(AF_INET);
  r.entry.h_length = 4;
  r.entry.h_addr_list = r.addressList.data();
  return &r.entry;
}

}  // namespace

// The low byte is the major version. Versions 0.x and 1.0 are refused, those up to 2.2 are granted
// as asked, and later ones get 2.2: 1.1 stays 1.1 and 3.0 becomes 2.2. Errors are only returned,
// not stored for WSAGetLastError, and only success raises g_started.
int WSAStartup(WORD version, LPWSADATA data) {
  if (LOBYTE(version) == 0 || (LOBYTE(version) == 1 && HIBYTE(version) == 0)) return WSAVERNOTSUPPORTED;
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof(*data));
  WORD highest = MAKEWORD(2, 2);
  data->wVersion = (LOBYTE(version) > 2 || (LOBYTE(version) == 2 && HIBYTE(version) >= 2)) ? highest : version;
  data->wHighVersion = highest;
  data->iMaxSockets = 0;
  data->iMaxUdpDg = 0;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  g_started++;
  return 0;
}

int WSACleanup() {
  int count = g_started.load();
  // A failed exchange reloads count, so the loop retries with the current value and concurrent
  // calls cannot take g_started below zero. Two startups need two cleanups before calls fail
  // again.
  while (count > 0 && !g_started.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    Fail(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return t_error; }
void WSASetLastError(int error) { t_error = error; }

// The socket is made non-blocking even when events is 0. That call only ends the watching;
// blocking mode comes back through ioctlsocket with FIONBIO and 0.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (events != 0 && !window) {
    Fail(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (ws2host::SetNonBlocking(fd, true) != 0) return FailErrno();
  Async().Register(s, window, message, events);
  return 0;
}

SOCKET socket(int family, int type, int protocol) {
  if (!Started()) return INVALID_SOCKET;
  int fd = ws2host::Socket(family, type, protocol);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  // The entry goes first because the host may give the same descriptor number to a new socket as
  // soon as this one is closed, and that socket would inherit the old window and events.
  Async().Forget(s);
  return ws2host::Close(fd) == 0 ? 0 : FailErrno();
}

int bind(SOCKET s, const sockaddr* address, int length) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  return ws2host::Bind(fd, address, length) == 0 ? 0 : FailErrno();
}

int listen(SOCKET s, int backlog) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (ws2host::Listen(fd, backlog) != 0) return FailErrno();
  // A socket registered before listen has an inactive entry; this activates it, so that FD_ACCEPT
  // can be posted.
  Async().ReenableAccept(s);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return INVALID_SOCKET;
  int result = ws2host::Accept(fd, address, length);
  // Armed after the host call, whether it succeeded or not. If more connections are queued, the
  // next poll finds the socket ready and posts another FD_ACCEPT.
  Async().ReenableAccept(s);
  if (result < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(result);
}

int connect(SOCKET s, const sockaddr* address, int length) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  // Whether the connection is made at once (loopback may be) or later, a watched socket gets
  // its FD_CONNECT (and then FD_WRITE) from the watcher.
  if (ws2host::Connect(fd, address, length) == 0) {
    Async().ConnectStarted(s);
    return 0;
  }
  // A non-blocking connect under way returns SOCKET_ERROR with WSAEWOULDBLOCK, and the real
  // outcome arrives later in the error part of FD_CONNECT. Other failures are final and start no
  // watch.
  if (errno == EINPROGRESS) Async().ConnectStarted(s);
  return FailErrno();
}

int shutdown(SOCKET s, int how) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  return ws2host::Shutdown(fd, how) == 0 ? 0 : FailErrno();
}

int send(SOCKET s, const char* data, int length, int flags) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  // A negative length would turn into a huge size_t. A null buffer is accepted with length 0.
  if (length < 0 || (length > 0 && !data)) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  long sent = ws2host::Send(fd, data, static_cast<size_t>(length), flags);
  if (sent < 0) {
    // FD_WRITE is armed only by a full send buffer, so a caller should keep sending until
    // WSAEWOULDBLOCK and then wait for the message.
    if (errno == EAGAIN) Async().ReenableWrite(s);
    return FailErrno();
  }
  return static_cast<int>(sent);
}

int recv(SOCKET s, char* data, int length, int flags) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (length < 0 || (length > 0 && !data)) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  long got = ws2host::Recv(fd, data, static_cast<size_t>(length), flags);
  // Arming before the read could let the watcher post FD_READ for bytes that this call is about to
  // take. Done afterwards, it leads to a new message only if something is still left or the peer
  // has closed.
  Async().ReenableRead(s);
  if (got < 0) return FailErrno();
  return static_cast<int>(got);
}

int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (length < 0 || (length > 0 && !data)) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  long sent = ws2host::SendTo(fd, data, static_cast<size_t>(length), flags, to, toLength);
  if (sent < 0) {
    // As in send, a full buffer arms the next FD_WRITE.
    if (errno == EAGAIN) Async().ReenableWrite(s);
    return FailErrno();
  }
  return static_cast<int>(sent);
}

int recvfrom(SOCKET s, char* data, int length, int flags, sockaddr* from, int* fromLength) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (length < 0 || (length > 0 && !data)) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  long got = ws2host::RecvFrom(fd, data, static_cast<size_t>(length), flags, from, fromLength);
  // As in recv, any attempt arms FD_READ again, even a failed one.
  Async().ReenableRead(s);
  if (got < 0) return FailErrno();
  return static_cast<int>(got);
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  return ws2host::GetSockName(fd, address, length) == 0 ? 0 : FailErrno();
}

// Handles FIONBIO and FIONREAD only; other commands fail with WSAEINVAL. FIONREAD reports the same
// byte count that the watcher uses to tell data from a close.
int ioctlsocket(SOCKET s, long command, u_long* argument) {
  int fd;
  if (!Started() || !ValidSocket(s, fd)) return SOCKET_ERROR;
  if (!argument) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (command == FIONBIO) {
    if (*argument == 0 && Async().Watched(s)) {
      Fail(WSAEINVAL);  // a socket under WSAAsyncSelect stays non-blocking
      return SOCKET_ERROR;
    }
    return ws2host::SetNonBlocking(fd, *argument != 0) == 0 ? 0 : FailErrno();
  }
  if (command == FIONREAD) {
    int n = ws2host::BytesReadable(fd);
    if (n < 0) return FailErrno();
    *argument = static_cast<u_long>(n);
    return 0;
  }
  Fail(WSAEINVAL);
  return SOCKET_ERROR;
}

// Returns the error code itself, not SOCKET_ERROR. The result pointer is nulled before anything
// else can fail, so after an error the caller holds no stale list. Without hints, the family is
// AF_UNSPEC and the other fields are 0.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (!result) return WSAEINVAL;
  *result = nullptr;
  if (!Started()) return WSANOTINITIALISED;
  if (!node && !service) return WSAHOST_NOT_FOUND;
  std::vector<ws2host::AddressInfo> infos;
  int code = ws2host::GetAddrInfo(node, service, hints != nullptr, hints ? hints->ai_flags : 0,
                                  hints ? hints->ai_family : AF_UNSPEC, hints ? hints->ai_socktype : 0,
                                  hints ? hints->ai_protocol : 0, infos);
  if (code != 0) {
    int wsa = ws2host::AddrInfoErrorToWsa(code);
    Fail(wsa);
    return wsa;
  }
  addrinfo* head = nullptr;
  // tail points at the link to fill next, first head and then each record's ai_next, which keeps
  // the host's order without a special case for the first record.
  addrinfo** tail = &head;
  for (const ws2host::AddressInfo& info : infos) {
    auto* node_ = new addrinfo{};
    node_->ai_flags = info.flags;
    node_->ai_family = info.family;
    node_->ai_socktype = info.socktype;
    node_->ai_protocol = info.protocol;
    node_->ai_addrlen = info.address.size();
    if (!info.address.empty()) {
      // Allocated as an unsigned char array, and freeaddrinfo must release it as the same type. An
      // empty address leaves ai_addr null.
      auto* bytes = new unsigned char[info.address.size()];
      std::memcpy(bytes, info.address.data(), info.address.size());
      node_->ai_addr = reinterpret_cast<sockaddr*>(bytes);
    }
    if (!info.canonicalName.empty() && !head) {  // the first record carries the name
      node_->ai_canonname = new char[info.canonicalName.size() + 1];
      std::memcpy(node_->ai_canonname, info.canonicalName.c_str(), info.canonicalName.size() + 1);
    }
    *tail = node_;
    tail = &node_->ai_next;
  }
  *result = head;
  return 0;
}

// Accepts only lists built by getaddrinfo, since it relies on how that allocated each part. A null
// list is fine, and the next link is read before its record is deleted.
void freeaddrinfo(addrinfo* info) {
  while (info) {
    addrinfo* next = info->ai_next;
    delete[] reinterpret_cast<unsigned char*>(info->ai_addr);
    delete[] info->ai_canonname;
    delete info;
    info = next;
  }
}

hostent* gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  char local[256];
  // A null or empty name asks for this machine's own addresses. The local buffer stays in scope
  // until the look-up has finished.
  if (!name || !*name) {
    if (ws2host::GetHostName(local, sizeof(local)) != 0) {
      FailErrno();
      return nullptr;
    }
    name = local;
  }
  std::vector<uint32_t> addresses;
  std::string canonical;
  int error = 0;
  if (!ws2host::HostByName(name, addresses, canonical, &error)) {
    Fail(error);
    return nullptr;
  }
  return FillHost(canonical, addresses);
}

hostent* gethostbyaddr(const char* address, int length, int type) {
  if (!Started()) return nullptr;
  // A null address gives WSAEFAULT, and a wrong length or family gives WSAEAFNOSUPPORT. Only
  // 4-byte IPv4 addresses are handled.
  if (!address || length != 4 || type != AF_INET) {
    Fail(address ? WSAEAFNOSUPPORT : WSAEFAULT);
    return nullptr;
  }
  uint32_t value;
  // Copied bytewise because a char pointer need not be aligned for a uint32_t. The bytes stay in
  // network order.
  std::memcpy(&value, address, 4);
  std::string name;
  int error = 0;
  if (!ws2host::HostByAddress(value, name, &error)) {
    Fail(error);
    return nullptr;
  }
  return FillHost(name, {value});
}

int gethostname(char* name, int length) {
  if (!Started()) return SOCKET_ERROR;
  if (!name || length <= 0) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  char host[256];
  if (ws2host::GetHostName(host, sizeof(host)) != 0) return FailErrno();
  // The host may leave a truncated name without its terminator, and strlen needs one.
  host[sizeof(host) - 1] = '\0';
  size_t n = std::strlen(host);
  // The terminator counts too: a five-letter name needs length 6. With 5, the call fails with
  // WSAEFAULT and writes nothing, so no cut-off name is returned.
  if (n + 1 > static_cast<size_t>(length)) {
    Fail(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, host, n + 1);
  return 0;
}

// Swaps the two bytes, 0x1234 to 0x3412; the cast drops the high bits left by the shift in int. It
// swaps unconditionally, which suits a little-endian host, and being its own inverse it also
// serves as ntohs.
u_short htons(u_short value) { return static_cast<u_short>((value << 8) | (value >> 8)); }
u_short ntohs(u_short value) { return htons(value); }
// Reverses the four bytes: 0x12345678 becomes 0x78563412.
u_long htonl(u_long value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}
u_long ntohl(u_long value) { return htonl(value); }

ULONG inet_addr(const char* text) {
  uint32_t address;
  if (!text || !*text || !ws2host::ParseIPv4(text, &address)) return INADDR_NONE;
  return address;
}

}  // namespace ws2

void PlatformRegisterWs2_32Module() {
  using namespace ws2;
  // The functions are named with ws2:: because their plain names also belong to the host's socket
  // functions. The table is static, so it stays valid after registration returns.
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY_AS("WSAGetLastError", ws2::WSAGetLastError),
      KY_MODULE_ENTRY_AS("WSASetLastError", ws2::WSASetLastError),
      KY_MODULE_ENTRY_AS("WSAStartup", ws2::WSAStartup),
      KY_MODULE_ENTRY_AS("WSACleanup", ws2::WSACleanup),
      KY_MODULE_ENTRY_AS("WSAAsyncSelect", ws2::WSAAsyncSelect),
      KY_MODULE_ENTRY_AS("getaddrinfo", ws2::getaddrinfo),
      KY_MODULE_ENTRY_AS("freeaddrinfo", ws2::freeaddrinfo),
      KY_MODULE_ENTRY_AS("gethostbyaddr", ws2::gethostbyaddr),
      KY_MODULE_ENTRY_AS("gethostbyname", ws2::gethostbyname),
      KY_MODULE_ENTRY_AS("gethostname", ws2::gethostname),
      KY_MODULE_ENTRY_AS("ntohs", ws2::ntohs),
      KY_MODULE_ENTRY_AS("htons", ws2::htons),
      KY_MODULE_ENTRY_AS("ntohl", ws2::ntohl),
      KY_MODULE_ENTRY_AS("htonl", ws2::htonl),
      KY_MODULE_ENTRY_AS("connect", ws2::connect),
      KY_MODULE_ENTRY_AS("socket", ws2::socket),
      KY_MODULE_ENTRY_AS("send", ws2::send),
      KY_MODULE_ENTRY_AS("sendto", ws2::sendto),
      KY_MODULE_ENTRY_AS("recvfrom", ws2::recvfrom),
      KY_MODULE_ENTRY_AS("accept", ws2::accept),
      KY_MODULE_ENTRY_AS("closesocket", ws2::closesocket),
      KY_MODULE_ENTRY_AS("shutdown", ws2::shutdown),
      KY_MODULE_ENTRY_AS("listen", ws2::listen),
      KY_MODULE_ENTRY_AS("bind", ws2::bind),
      KY_MODULE_ENTRY_AS("inet_addr", ws2::inet_addr),
      KY_MODULE_ENTRY_AS("recv", ws2::recv),
      KY_MODULE_ENTRY_AS("getsockname", ws2::getsockname),
      KY_MODULE_ENTRY_AS("ioctlsocket", ws2::ioctlsocket),
  };
  PlatformRegisterModule("ws2_32.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
