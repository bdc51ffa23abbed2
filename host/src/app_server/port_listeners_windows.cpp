#include "app_server/port_listeners.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace nomlark {
namespace {

template <class Table>
std::optional<bool> listens(ULONG family, uint16_t port) {
  std::vector<unsigned char> buffer(sizeof(Table));
  ULONG size = static_cast<ULONG>(buffer.size());
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the next.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(std::max<size_t>(size, sizeof(Table)));
    size = static_cast<ULONG>(buffer.size());
    rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (rc != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return true;
  }
  return false;
}

}  // namespace

bool port_has_listener(uint16_t port) {
  const auto v4 = listens<MIB_TCPTABLE_OWNER_PID>(AF_INET, port);
  const auto v6 = listens<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port);
  // A system without IPv6 has no IPv6 table; IPv4 then decides.
  if (!v4) return true;
  return *v4 || v6.value_or(false);
}

}  // namespace nomlark
