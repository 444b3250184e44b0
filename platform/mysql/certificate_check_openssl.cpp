#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mysql/certificate_check.hpp"
#include "platform/mysql/errors.hpp"

namespace platform::mysql {
namespace {

constexpr unsigned kClientProtocol41 = 0x00000200;
constexpr unsigned kClientSsl = 0x00000800;
constexpr unsigned kClientSecureConnection = 0x00008000;
constexpr unsigned char kUtf8mb4GeneralCi = 45;

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const noexcept { Free(pointer); }
};
using SslCtx = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;
using X509Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using X509StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// Milliseconds left until the deadline for poll(), -1 for no deadline.
int MillisLeft(const TlsCheck& check) {
  if (!check.deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*check.deadline -
                                                                 std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 1));
}

// Connects to the first address of the host that answers, within the deadline.
Result<int> Connect(const TlsCheck& check) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(check.port);
  if (const int failed = getaddrinfo(check.host.c_str(), port.c_str(), &hints, &found)) {
    return ConnectError(kUnknownHost, "", UnknownHostText(check.host, failed));
  }
  std::unique_ptr<addrinfo, Freer<addrinfo, freeaddrinfo>> addresses(found);
  int last_error = ECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    Socket attempt{socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol)};
    if (attempt.fd < 0) {
      last_error = errno;
      continue;
    }
    if (connect(attempt.fd, address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      pollfd entry{attempt.fd, POLLOUT, 0};
      if (poll(&entry, 1, MillisLeft(check)) != 1) {
        last_error = ETIMEDOUT;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof(error);
      getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last_error = error;
        continue;
      }
    }
    return std::exchange(attempt.fd, -1);
  }
  return ConnectError(kCantConnect, "", CantConnectText(check.host, last_error));
}

// Reads or writes all of `size` bytes on the non-blocking socket within the deadline.
Status Transfer(int fd, const TlsCheck& check, unsigned char* data, std::size_t size, bool write) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t moved = write ? send(fd, data + done, size - done, MSG_NOSIGNAL)
                                : recv(fd, data + done, size - done, 0);
    if (moved > 0) {
      done += static_cast<std::size_t>(moved);
      continue;
    }
    if (moved == 0) {
      return Error("Lost connection to server during the TLS check", ErrorKind::kUnavailable);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error(
          std::string("Lost connection to server during the TLS check: ") + std::strerror(errno),
          ErrorKind::kUnavailable);
    }
    pollfd entry{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    if (poll(&entry, 1, MillisLeft(check)) != 1) {
      return Error("Lost connection to server during the TLS check: timed out",
                   ErrorKind::kUnavailable);
    }
  }
  return std::nullopt;
}

// Reads the server's greeting and answers it with the request to switch to TLS, the
// packet a client sends in place of its login when it wants TLS. False when the server
// offers no TLS.
Result<bool> AskForTls(int fd, const TlsCheck& check) {
  unsigned char header[4];
  if (auto error = Transfer(fd, check, header, sizeof(header), false)) return *error;
  const std::size_t length =
      std::size_t{header[0]} | (std::size_t{header[1]} << 8) | (std::size_t{header[2]} << 16);
  std::vector<unsigned char> greeting(length);
  if (auto error = Transfer(fd, check, greeting.data(), greeting.size(), false)) return *error;
  if (greeting.empty()) return MalformedReply();
  if (greeting[0] == 0xff && greeting.size() >= 3) {
    // An error instead of a greeting (too many connections, a blocked host): its
    // number, the SQLSTATE after a '#' where the server sent one, then the message.
    const unsigned number = unsigned{greeting[1]} | (unsigned{greeting[2]} << 8);
    const bool has_sqlstate = greeting.size() >= 9 && greeting[3] == '#';
    const std::string sqlstate =
        has_sqlstate ? std::string(greeting.begin() + 4, greeting.begin() + 9) : "";
    const std::string message(greeting.begin() + (has_sqlstate ? 9 : 3), greeting.end());
    return ConnectError(number, sqlstate, message);
  }
  // Protocol version, server version up to its NUL, thread id, 8 bytes of the
  // scramble, a filler, then the low half of the capabilities.
  const auto version_end = std::find(greeting.begin() + 1, greeting.end(), 0);
  const std::size_t capabilities_at =
      static_cast<std::size_t>(version_end - greeting.begin()) + 1 + 4 + 8 + 1;
  if (greeting[0] != 10 || capabilities_at + 2 > greeting.size()) return MalformedReply();
  const unsigned capabilities =
      unsigned{greeting[capabilities_at]} | (unsigned{greeting[capabilities_at + 1]} << 8);
  if ((capabilities & kClientSsl) == 0) return false;
  unsigned char request[4 + 32] = {32, 0, 0, 1};
  const unsigned flags = kClientProtocol41 | kClientSsl | kClientSecureConnection;
  for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<unsigned char>(flags >> (8 * i));
  request[4 + 4 + 3] = 1;  // largest packet: 16 MiB
  request[4 + 8] = kUtf8mb4GeneralCi;
  if (auto error = Transfer(fd, check, request, sizeof(request), true)) return *error;
  return true;
}

// Runs the TLS handshake on the socket, waiting within the deadline.
Status Handshake(SSL* ssl, int fd, const TlsCheck& check) {
  while (true) {
    const int result = SSL_connect(ssl);
    if (result == 1) return std::nullopt;
    const int reason = SSL_get_error(ssl, result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
      char text[256] = "the server closed the link";
      if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof(text));
      return Error(std::string("TLS handshake failed: ") + text);
    }
    pollfd entry{fd, static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    if (poll(&entry, 1, MillisLeft(check)) != 1) {
      return Error("TLS handshake failed: timed out", ErrorKind::kUnavailable);
    }
  }
}

// Why the chain or the name did not pass, in the operator's words.
Error Refused(const TlsCheck& check, int reason) {
  const std::string detail = X509_verify_cert_error_string(reason);
  switch (reason) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Error("the server's certificate has expired (" + detail + ")");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Error("the server's certificate is not valid yet (" + detail + ")");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Error("the server's certificate does not name " + check.host);
    default:
      return Error("the server's certificate is not trusted (" + detail + ")");
  }
}

// Checks the chain the server sent against the trusted CAs, the validity period and,
// where asked, the host name or address.
Status Verify(SSL* ssl, const TlsCheck& check) {
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (leaf == nullptr) return Error("the server sent no certificate");
  X509Store store(X509_STORE_new());
  if (!store) return Error("cannot set up certificate verification");
  const int loaded = check.ca_file.empty()
                         ? X509_STORE_set_default_paths(store.get())
                         : X509_STORE_load_file(store.get(), check.ca_file.c_str());
  if (loaded != 1) {
    return Error("cannot read the trusted CAs from \"" + check.ca_file + "\"");
  }
  X509StoreCtx context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1) {
    return Error("cannot set up certificate verification");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (check.check_name) {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries, a name against its
    // DNS entries.
    const bool address = X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str()) == 1;
    if (!address && X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), 0) != 1) {
      return Error("cannot set up certificate verification");
    }
  }
  if (X509_verify_cert(context.get()) != 1) {
    return Refused(check, X509_STORE_CTX_get_error(context.get()));
  }
  return std::nullopt;
}

std::string Fingerprint(X509* certificate, bool sha1) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, sha1 ? EVP_sha1() : EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

Result<std::optional<std::string>> CheckServerCertificate(const TlsCheck& check) {
  auto connected = Connect(check);
  if (!connected.ok()) return connected.error();
  Socket link{connected.value()};
  auto offered = AskForTls(link.fd, check);
  if (!offered.ok()) return offered.error();
  if (!offered.value()) return std::optional<std::string>();

  SslCtx context(SSL_CTX_new(TLS_client_method()));
  if (!context) return Error("cannot set up TLS");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // The handshake itself checks nothing: Verify does, to say exactly why it refuses.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  Ssl ssl(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), link.fd) != 1) return Error("cannot set up TLS");
  // Server name indication, for names only.
  in6_addr ignored{};
  if (inet_pton(AF_INET, check.host.c_str(), &ignored) != 1 &&
      inet_pton(AF_INET6, check.host.c_str(), &ignored) != 1) {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(check.host.c_str()));
  }
  if (auto error = Handshake(ssl.get(), link.fd, check)) return *error;
  if (check.check_chain) {
    if (auto error = Verify(ssl.get(), check)) return *error;
  }
  X509* certificate = SSL_get0_peer_certificate(ssl.get());
  if (certificate == nullptr) return Error("the server sent no certificate");
  return std::optional<std::string>(Fingerprint(certificate, check.sha1));
}

}  // namespace platform::mysql
