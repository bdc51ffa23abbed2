#include "support/raw_http.h"

#include <algorithm>
#include <cctype>

#include "support/tcp.h"

namespace nomlark::testing {

std::optional<std::string> RawResponse::header(const std::string& name) const {
  const auto same_letter = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (const auto& [k, v] : headers) {
    if (std::ranges::equal(k, name, same_letter)) return v;
  }
  return std::nullopt;
}

std::optional<RawResponse> http_request(uint16_t port, const std::string& method, const std::string& target,
                                        const std::string& host, const std::string& body) {
  auto connection = TcpConnection::open(host, port);
  if (!connection) return std::nullopt;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!connection->send_all(request)) return std::nullopt;
  const std::string raw = connection->read_to_end();

  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  RawResponse response;
  std::size_t line_end = raw.find("\r\n");
  const std::string status_line = raw.substr(0, line_end);
  const auto space = status_line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  response.status = std::stoi(status_line.substr(space + 1, 3));
  std::size_t pos = line_end + 2;
  while (pos < head_end) {
    line_end = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, line_end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = line_end + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

}  // namespace nomlark::testing
