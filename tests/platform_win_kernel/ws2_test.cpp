// WinSock through the module table, on the loopback address only: start-up rules, TCP and
// UDP round trips, Windows error codes, name look-ups and WSAAsyncSelect notifications.
#include <cstring>
#include <string>

#include "platform/win/ws2_32.h"
#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

// The functions as the library reaches them: by name from "ws2_32.dll".
struct WinSock {
  HMODULE module = LoadLibraryA("ws2_32.dll");
  template <class F>
  F Get(const char* name) {
    FARPROC entry = GetProcAddress(module, name);
    EXPECT_NE(entry, nullptr) << name;
    return PlatformProcAs<F>(entry);
  }
  ~WinSock() { FreeLibrary(module); }
};

ws2::sockaddr_in Loopback(ws2::u_short port) {
  ws2::sockaddr_in address{};
  address.sin_family = ws2::AF_INET;
  address.sin_port = ws2::htons(port);
  address.sin_addr.s_addr = ws2::inet_addr("127.0.0.1");
  return address;
}

const ws2::sockaddr* AsAddress(const ws2::sockaddr_in& a) { return reinterpret_cast<const ws2::sockaddr*>(&a); }

class WinSockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws2::WSADATA data;
    ASSERT_EQ(ws2::WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  }
  void TearDown() override { EXPECT_EQ(ws2::WSACleanup(), 0); }

  // A listening TCP socket on a free loopback port.
  ws2::SOCKET Listener(ws2::u_short& port) {
    ws2::SOCKET s = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, ws2::IPPROTO_TCP);
    EXPECT_NE(s, ws2::INVALID_SOCKET);
    ws2::sockaddr_in address = Loopback(0);
    EXPECT_EQ(ws2::bind(s, AsAddress(address), sizeof(address)), 0);
    EXPECT_EQ(ws2::listen(s, 4), 0);
    ws2::sockaddr_in bound{};
    int length = sizeof(bound);
    EXPECT_EQ(ws2::getsockname(s, reinterpret_cast<ws2::sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_family, ws2::AF_INET);
    port = ws2::ntohs(bound.sin_port);
    return s;
  }
};

TEST(WinSockStartTest, StartUpRulesAndTheModuleTable) {
  WinSock ws;
  for (const char* name : {"WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo",
                           "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect", "socket",
                           "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown", "listen", "bind",
                           "inet_addr", "recv"})
    EXPECT_NE(GetProcAddress(ws.module, name), nullptr) << name;
  auto socketFn = ws.Get<ws2::SOCKET (*)(int, int, int)>("socket");
  auto lastError = ws.Get<int (*)()>("WSAGetLastError");
  // Before WSAStartup nothing but the byte-order helpers works.
  EXPECT_EQ(socketFn(ws2::AF_INET, ws2::SOCK_STREAM, 0), ws2::INVALID_SOCKET);
  EXPECT_EQ(lastError(), ws2::WSANOTINITIALISED);
  EXPECT_EQ(ws2::WSACleanup(), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws.Get<ws2::u_short (*)(ws2::u_short)>("htons")(0x1234), 0x3412);
  ws2::WSADATA data;
  EXPECT_EQ(ws2::WSAStartup(MAKEWORD(1, 0), &data), ws2::WSAVERNOTSUPPORTED);
  EXPECT_EQ(ws2::WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  EXPECT_EQ(ws2::WSACleanup(), 0);
}

TEST_F(WinSockTest, TcpRoundTripOnLoopback) {
  ws2::u_short port = 0;
  ws2::SOCKET listener = Listener(port);
  ASSERT_NE(port, 0);
  ws2::SOCKET client = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, ws2::IPPROTO_TCP);
  ws2::sockaddr_in target = Loopback(port);
  ASSERT_EQ(ws2::connect(client, AsAddress(target), sizeof(target)), 0);
  ws2::sockaddr_in peer{};
  int peerLength = sizeof(peer);
  ws2::SOCKET server = ws2::accept(listener, reinterpret_cast<ws2::sockaddr*>(&peer), &peerLength);
  ASSERT_NE(server, ws2::INVALID_SOCKET);
  EXPECT_EQ(peerLength, static_cast<int>(sizeof(peer)));
  EXPECT_EQ(peer.sin_addr.s_addr, ws2::inet_addr("127.0.0.1"));

  EXPECT_EQ(ws2::send(client, "hello", 5, 0), 5);
  char buffer[16] = {};
  EXPECT_EQ(ws2::recv(server, buffer, 2, ws2::MSG_PEEK), 2);
  EXPECT_EQ(ws2::recv(server, buffer, sizeof(buffer), 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(ws2::shutdown(client, ws2::SD_SEND), 0);
  EXPECT_EQ(ws2::recv(server, buffer, sizeof(buffer), 0), 0);  // orderly close
  // Sending on a socket closed for sending is an error code, not a signal.
  EXPECT_EQ(ws2::send(client, "x", 1, 0), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAESHUTDOWN);
  EXPECT_EQ(ws2::shutdown(client, 7), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEINVAL);
  for (ws2::SOCKET s : {client, server, listener}) EXPECT_EQ(ws2::closesocket(s), 0);
  EXPECT_EQ(ws2::closesocket(client), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAENOTSOCK);

  // Nobody listens on the port any more.
  ws2::SOCKET lonely = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, 0);
  EXPECT_EQ(ws2::connect(lonely, AsAddress(target), sizeof(target)), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAECONNREFUSED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ws2::WSAECONNREFUSED));
  ws2::closesocket(lonely);
}

TEST_F(WinSockTest, UdpRoundTripAndNonBlockingReads) {
  ws2::SOCKET a = ws2::socket(ws2::AF_INET, ws2::SOCK_DGRAM, ws2::IPPROTO_UDP);
  ws2::SOCKET b = ws2::socket(ws2::AF_INET, ws2::SOCK_DGRAM, ws2::IPPROTO_UDP);
  ws2::sockaddr_in any = Loopback(0);
  ASSERT_EQ(ws2::bind(b, AsAddress(any), sizeof(any)), 0);
  ws2::sockaddr_in where{};
  int length = sizeof(where);
  ASSERT_EQ(ws2::getsockname(b, reinterpret_cast<ws2::sockaddr*>(&where), &length), 0);
  ws2::u_long on = 1;
  ASSERT_EQ(ws2::ioctlsocket(b, ws2::FIONBIO, &on), 0);
  char buffer[32];
  EXPECT_EQ(ws2::recvfrom(b, buffer, sizeof(buffer), 0, nullptr, nullptr), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEWOULDBLOCK);
  EXPECT_EQ(ws2::sendto(a, "datagram", 8, 0, AsAddress(where), sizeof(where)), 8);
  ws2::u_long pending = 0;
  for (int i = 0; i < 1000 && pending == 0; ++i) {
    ws2::ioctlsocket(b, ws2::FIONREAD, &pending);
    if (pending == 0) Sleep(1);
  }
  EXPECT_EQ(pending, 8u);
  ws2::sockaddr_in from{};
  int fromLength = sizeof(from);
  EXPECT_EQ(ws2::recvfrom(b, buffer, sizeof(buffer), 0, reinterpret_cast<ws2::sockaddr*>(&from), &fromLength), 8);
  EXPECT_EQ(std::string(buffer, 8), "datagram");
  EXPECT_EQ(from.sin_family, ws2::AF_INET);
  EXPECT_EQ(from.sin_addr.s_addr, ws2::inet_addr("127.0.0.1"));
  EXPECT_EQ(ws2::sendto(a, "x", 1, 0x100, AsAddress(where), sizeof(where)), ws2::SOCKET_ERROR);  // unknown flag
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEOPNOTSUPP);
  ws2::closesocket(a);
  ws2::closesocket(b);
  EXPECT_EQ(ws2::socket(99, ws2::SOCK_DGRAM, 0), ws2::INVALID_SOCKET);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEAFNOSUPPORT);
}

TEST_F(WinSockTest, AddressesAndNames) {
  struct Case {
    const char* text;
    ULONG value;  // network order as the bytes read
  } cases[] = {
      {"127.0.0.1", ws2::htonl(0x7F000001u)},
      {"10.1.2.3", ws2::htonl(0x0A010203u)},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3.4.5", ws2::INADDR_NONE},
      {"localhost", ws2::INADDR_NONE},
      {"", ws2::INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(ws2::inet_addr(c.text), c.value) << c.text;

  ws2::addrinfo hints{};
  hints.ai_family = ws2::AF_INET;
  hints.ai_socktype = ws2::SOCK_STREAM;
  hints.ai_flags = ws2::AI_NUMERICHOST;
  ws2::addrinfo* result = nullptr;
  ASSERT_EQ(ws2::getaddrinfo("127.0.0.1", "80", &hints, &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ai_family, ws2::AF_INET);
  EXPECT_EQ(result->ai_addrlen, sizeof(ws2::sockaddr_in));
  auto* address = reinterpret_cast<ws2::sockaddr_in*>(result->ai_addr);
  EXPECT_EQ(address->sin_family, ws2::AF_INET);
  EXPECT_EQ(ws2::ntohs(address->sin_port), 80);
  ws2::freeaddrinfo(result);
  hints.ai_family = ws2::AF_INET6;
  ASSERT_EQ(ws2::getaddrinfo("::1", "7", &hints, &result), 0);
  EXPECT_EQ(result->ai_family, ws2::AF_INET6);  // 23, Windows' value
  EXPECT_EQ(reinterpret_cast<ws2::sockaddr_in6*>(result->ai_addr)->sin6_family, ws2::AF_INET6);
  ws2::freeaddrinfo(result);
  hints.ai_family = ws2::AF_INET;
  EXPECT_NE(ws2::getaddrinfo("not-an-address", nullptr, &hints, &result), 0);
  EXPECT_EQ(result, nullptr);

  ws2::hostent* host = ws2::gethostbyname("127.0.0.1");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->h_addrtype, ws2::AF_INET);
  EXPECT_EQ(host->h_length, 4);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  ws2::in_addr first;
  std::memcpy(&first, host->h_addr_list[0], 4);
  EXPECT_EQ(first.s_addr, ws2::inet_addr("127.0.0.1"));
  char name[256];
  EXPECT_EQ(ws2::gethostname(name, sizeof(name)), 0);
  EXPECT_GT(std::strlen(name), 0u);
  EXPECT_EQ(ws2::gethostname(name, 1), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEFAULT);
  EXPECT_EQ(ws2::gethostbyaddr("abc", 3, ws2::AF_INET), nullptr);
}

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// Waits for the next socket notification posted to the window; 0 when none comes in time.
LPARAM NextNotification(HWND window, UINT message, WPARAM* socket, int timeoutMs = 3000) {
  for (int i = 0; i < timeoutMs; ++i) {
    MSG m;
    if (PeekMessageA(&m, window, message, message, PM_REMOVE)) {
      if (socket) *socket = m.wParam;
      return m.lParam;
    }
    Sleep(1);
  }
  return 0;
}

TEST_F(WinSockTest, AsyncSelectPostsNotificationsWithWindowsRules) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "KyWinSockTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "KyWinSockTest", "sockets", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const UINT kMessage = WM_USER + 7;

  ws2::u_short port = 0;
  ws2::SOCKET listener = Listener(port);
  ASSERT_EQ(ws2::WSAAsyncSelect(listener, window, kMessage, ws2::FD_ACCEPT), 0);
  ws2::u_long off = 0;
  EXPECT_EQ(ws2::ioctlsocket(listener, ws2::FIONBIO, &off), ws2::SOCKET_ERROR);  // stays non-blocking

  ws2::SOCKET client = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, 0);
  ASSERT_EQ(ws2::WSAAsyncSelect(client, window, kMessage, ws2::FD_CONNECT | ws2::FD_WRITE | ws2::FD_READ | ws2::FD_CLOSE), 0);
  // Not yet connected: nothing to tell (the host sees such a socket as hung up).
  EXPECT_EQ(NextNotification(window, kMessage, nullptr, 30), 0);
  ws2::sockaddr_in target = Loopback(port);
  int result = ws2::connect(client, AsAddress(target), sizeof(target));
  if (result != 0) {
    EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEWOULDBLOCK);
  }

  // The listener tells of the connection; the client of its completion and of room to write.
  bool accepted = false, connected = false, writable = false;
  ws2::SOCKET server = ws2::INVALID_SOCKET;
  for (int i = 0; i < 3 && !(accepted && connected && writable); ++i) {
    WPARAM from = 0;
    LPARAM note = NextNotification(window, kMessage, &from);
    ASSERT_NE(note, 0) << "notification " << i;
    EXPECT_NE(WSAGETSELECTEVENT(note), ws2::FD_CLOSE);  // not before the connection exists
    EXPECT_EQ(WSAGETSELECTERROR(note), 0);
    if (WSAGETSELECTEVENT(note) == ws2::FD_ACCEPT) {
      EXPECT_EQ(from, listener);
      accepted = true;
      server = ws2::accept(listener, nullptr, nullptr);
      ASSERT_NE(server, ws2::INVALID_SOCKET);
    } else if (WSAGETSELECTEVENT(note) == ws2::FD_CONNECT) {
      EXPECT_EQ(from, client);
      connected = true;
    } else if (WSAGETSELECTEVENT(note) == ws2::FD_WRITE) {
      EXPECT_EQ(from, client);
      writable = true;
    }
  }
  EXPECT_TRUE(accepted && connected && writable);

  // Two sends, one FD_READ: the next comes only after a recv.
  ASSERT_EQ(ws2::send(server, "ab", 2, 0), 2);
  ASSERT_EQ(ws2::send(server, "cd", 2, 0), 2);
  LPARAM note = NextNotification(window, kMessage, nullptr);
  EXPECT_EQ(WSAGETSELECTEVENT(note), ws2::FD_READ);
  EXPECT_EQ(NextNotification(window, kMessage, nullptr, 50), 0);
  char buffer[8];
  EXPECT_EQ(ws2::recv(client, buffer, 1, 0), 1);  // data remains: FD_READ again
  EXPECT_EQ(WSAGETSELECTEVENT(NextNotification(window, kMessage, nullptr)), ws2::FD_READ);
  EXPECT_EQ(ws2::recv(client, buffer, sizeof(buffer), 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "bcd");

  // The peer closes: FD_CLOSE once.
  ws2::closesocket(server);
  EXPECT_EQ(WSAGETSELECTEVENT(NextNotification(window, kMessage, nullptr)), ws2::FD_CLOSE);
  EXPECT_EQ(NextNotification(window, kMessage, nullptr, 50), 0);

  EXPECT_EQ(ws2::WSAAsyncSelect(client, nullptr, kMessage, ws2::FD_READ), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAEINVAL);
  ws2::closesocket(client);
  ws2::closesocket(listener);
  DestroyWindow(window);
  UnregisterClassA("KyWinSockTest", nullptr);
}

}  // namespace
