#include "platform/mysql/greeting_gate.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <span>

#include "platform/mysql/greeting.hpp"
#include "platform/mysql/tls.hpp"
#include "platform/os/os.hpp"

// The library's hook for watching what its connections read and write, exported by
// Connector/C 3.3 and 3.4 but declared in none of its headers. `mode` is 0 for a read;
// `length` is what the read returned (negative, as a size, on failure). Called after
// each read from the socket, before the library looks at the bytes.
extern "C" int ma_pvio_register_callback(my_bool register_callback,
                                         void (*callback)(int mode, MYSQL* mysql,
                                                          const unsigned char* buffer,
                                                          std::size_t length));

namespace platform::mysql {
namespace {

constexpr int kRead = 0;
constexpr std::uint8_t kOkPacket = 0x00;
constexpr std::uint8_t kSwitchRequest = 0xfe;
constexpr std::uint8_t kErrorPacket = 0xff;

thread_local GreetingGate* armed = nullptr;

void OnLibraryIo(int mode, MYSQL* mysql, const unsigned char* buffer, std::size_t length) {
  if (mode != kRead || armed == nullptr) return;
  if (static_cast<std::ptrdiff_t>(length) <= 0) return;
  armed->OnRead(mysql, buffer, length);
}

}  // namespace

GreetingGate::GreetingGate(MYSQL* mysql, TlsMode mode) : mysql_(mysql), mode_(mode) {
  static std::once_flag registered;
  std::call_once(registered, [] { ma_pvio_register_callback(1, &OnLibraryIo); });
  armed = this;
}

GreetingGate::~GreetingGate() {
  if (armed == this) armed = nullptr;
}

void GreetingGate::OnRead(MYSQL* mysql, const std::uint8_t* data, std::size_t length) {
  if (mysql != mysql_) return;
  if (decided_) {
    FollowLogin(data, length);
    return;
  }
  // The library answers only a whole greeting, so every read until then is part of it.
  greeting_.insert(greeting_.end(), data, data + length);
  if (greeting_.size() < kPacketHeaderBytes) return;
  const std::size_t whole =
      kPacketHeaderBytes + PayloadLength(std::span<const std::uint8_t, kPacketHeaderBytes>(
                               greeting_.data(), kPacketHeaderBytes));
  if (greeting_.size() < whole) return;
  greeting_.resize(whole);
  Decide();
}

void GreetingGate::Decide() {
  decided_ = true;
  const auto payload = std::span<const std::uint8_t>(greeting_).subspan(kPacketHeaderBytes);
  auto greeting = ParseGreeting(payload);
  if (greeting.ok()) {
    asked_method_ = greeting.value().auth_method.empty() ? "mysql_native_password"
                                                         : greeting.value().auth_method;
  }
  // DISABLED asks for nothing of TLS: the library reads the greeting as it will.
  if (mode_ == TlsMode::kDisabled) return;
  if (!greeting.ok()) {
    // An error in place of a greeting: the library reports it, in the server's words.
    if (!payload.empty() && payload[0] == kErrorPacket) return;
    Refuse(greeting.error());
    return;
  }
  if (greeting.value().offers_tls()) {
    signs_certificate_ = SignsItsCertificate(greeting.value());
    if (mode_ == TlsMode::kRequired || mode_ == TlsMode::kPreferred) {
      CheckThroughPassword(mysql_, signs_certificate_ && ProvesTheCertificate(asked_method_));
    }
    return;
  }
  if (mode_ == TlsMode::kPreferred) {
    // Exactly what DISABLED asks of the library; set before it reads the greeting.
    mysql_->options.use_ssl = 0;
    return;
  }
  Refuse(Error("TLS is required, but the server does not offer it"));
}

void GreetingGate::FollowLogin(const std::uint8_t* data, std::size_t length) {
  if (logged_in_) return;
  login_.insert(login_.end(), data, data + length);
  while (login_.size() >= kPacketHeaderBytes) {
    const std::size_t whole =
        kPacketHeaderBytes + PayloadLength(std::span<const std::uint8_t, kPacketHeaderBytes>(
                                 login_.data(), kPacketHeaderBytes));
    if (login_.size() < whole) return;
    const auto payload = std::span<const std::uint8_t>(login_).subspan(kPacketHeaderBytes,
                                                                       whole - kPacketHeaderBytes);
    if (!payload.empty() && (payload[0] == kOkPacket || payload[0] == kErrorPacket)) {
      logged_in_ = true;
      login_.clear();
      return;
    }
    if (!payload.empty() && payload[0] == kSwitchRequest) {
      // The old short form names no method: the pre-4.1 one.
      const auto name = payload.subspan(1);
      asked_method_ = name.empty()
                          ? "mysql_old_password"
                          : std::string(name.begin(), std::find(name.begin(), name.end(), 0));
    }
    login_.erase(login_.begin(), login_.begin() + static_cast<std::ptrdiff_t>(whole));
  }
}

void GreetingGate::Refuse(Error why) {
  refusal_ = std::move(why);
  // Nothing has been sent yet; with the link shut, the library's answer cannot be.
  ShutdownSocket(static_cast<std::uintptr_t>(mysql_get_socket(mysql_)));
}

}  // namespace platform::mysql
