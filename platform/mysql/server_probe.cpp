/*
 * Opens a TCP link to the server and reads just its first packet, the greeting. LookAtServer
 * returns link and greeting together as a Probe, which AskForTls then uses to send the TLS request
 * on the same link. Failures while reading or writing are worded by Lost.
 */
#include "platform/mysql/server_probe.hpp"

#include <variant>
#include <vector>

#include "platform/mysql/errors.hpp"

namespace platform::mysql {
namespace {

Error Lost(const Error& cause) {
  return Error::Wrap("Lost connection to server during the TLS check: ", cause);
}

}  // namespace

Result<Probe> LookAtServer(const std::string& host, unsigned port,
                           std::optional<Deadline> deadline) {
  auto dialled = TcpLink::Dial(host, port, deadline);
  if (const auto* failure = std::get_if<DialFailure>(&dialled)) {
    const unsigned number = failure->unresolved ? kUnknownHost : kCantConnect;
    const std::string text = failure->unresolved ? UnknownHostText(host, failure->code)
                                                  : CantConnectText(host, failure->code);
    return WithConnectAdvice(ConnectError(number, "", text), number, host, port, false);
  }
  TcpLink link = std::get<TcpLink>(std::move(dialled));
  // The fixed-size header comes first because it gives the length of the payload to read next.
  std::uint8_t header[kPacketHeaderBytes];
  if (auto error = link.Read(header)) return Lost(*error);
  std::vector<std::uint8_t> payload(PayloadLength(header));
  if (auto error = link.Read(payload)) return Lost(*error);
  auto greeting = ParseGreeting(payload);
  if (!greeting.ok()) return greeting.error();
  return Probe{std::move(link), std::move(greeting).value()};
}

Status AskForTls(Probe& probe) {
  const auto request = TlsRequest();
  // Needs a link on which nothing has been sent since the greeting, as LookAtServer leaves it.
  if (auto error = probe.link.Write(request)) return Lost(*error);
  return std::nullopt;
}

}  // namespace platform::mysql
