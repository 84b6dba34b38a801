// The host side of ws2_32: thin calls on the host's sockets with plain types, kept apart from
// the Windows records because both sides use the same names (AF_INET, sockaddr, ...). Each
// returns what the host call returns (-1 with errno set on failure). Addresses are passed as
// bytes in the Windows layout; the host side swaps the family field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ws2host {

int HostFamily(int windowsFamily);  // -1 when unknown
int WindowsFamily(int hostFamily);
int HostMessageFlags(int windowsFlags, bool* unknown);
int HostShutdown(int windowsHow);   // -1 when unknown

int Socket(int windowsFamily, int type, int protocol);
int Close(int fd);
int Bind(int fd, const void* address, int length);
int Listen(int fd, int backlog);
int Accept(int fd, void* address, int* length);
int Connect(int fd, const void* address, int length);
int Shutdown(int fd, int windowsHow);
long Send(int fd, const void* data, size_t length, int windowsFlags);
long Recv(int fd, void* data, size_t length, int windowsFlags);
long SendTo(int fd, const void* data, size_t length, int windowsFlags, const void* to, int toLength);
long RecvFrom(int fd, void* data, size_t length, int windowsFlags, void* from, int* fromLength);
int GetSockName(int fd, void* address, int* length);
int SetNonBlocking(int fd, bool on);
int BytesReadable(int fd);      // -1 on failure
int PendingError(int fd);       // SO_ERROR: an errno value, 0 for none
bool IsListening(int fd);
bool IsSocket(int fd);
bool IsConnected(int fd);
bool IsDatagram(int fd);

struct AddressInfo {
  int flags, family, socktype, protocol;  // Windows values
  std::vector<unsigned char> address;     // Windows layout
  std::string canonicalName;
};
// 0 or an EAI_* code translated to WSA codes by the caller through the given table.
int GetAddrInfo(const char* node, const char* service, bool haveHints, int flags, int windowsFamily, int socktype,
                int protocol, std::vector<AddressInfo>& out);
int AddrInfoErrorToWsa(int code);
int GetHostName(char* name, size_t length);
// IPv4 addresses (network order) and the canonical name of a host; false when not found.
bool HostByName(const char* name, std::vector<uint32_t>& addresses, std::string& canonical, int* wsaError);
bool HostByAddress(uint32_t networkAddress, std::string& name, int* wsaError);
bool ParseIPv4(const char* text, uint32_t* networkAddress);

// poll() on a set of descriptors: bit 0 readable, bit 1 writable, bit 2 hang-up or error.
struct PollItem {
  int fd;
  bool wantRead, wantWrite;
  int ready;
};
int Poll(std::vector<PollItem>& items, int wakeFd, int timeoutMs);
int MakeWakeFd();
void Wake(int wakeFd);

}  // namespace ws2host
