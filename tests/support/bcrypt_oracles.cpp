/*
 * Gets bcrypt results from two outside implementations: libxcrypt inside this process, and
 * Python's bcrypt module in a new interpreter for each call, started through a shell.
 */
#include "tests/support/bcrypt_oracles.hpp"

#include <crypt.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace test_support {
namespace {

// As hex, any password byte, even a quote or a zero, survives the shell. The unsigned cast keeps
// the index in range: 0xe9 gives 14 and 9, hence "e9".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

// Runs a short Python program with the hex-encoded password and the setting as its
// arguments and returns what it printed, without the final newline.
std::string RunPython(std::string_view program, std::string_view password,
                      std::string_view setting) {
  // Single quotes keep the shell from expanding the $ signs of a setting, so neither quoted text
  // may hold a single quote.
  const std::string command = "/usr/bin/python3 -c '" + std::string(program) + "' " +
                              Hex(password) + " '" + std::string(setting) + "'";
  struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot start /usr/bin/python3");
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) {
    out += buffer.data();
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string CryptR(std::string_view password, std::string_view setting) {
  // make_unique zeroes the structure, which crypt_r needs before its first use.
  auto data = std::make_unique<crypt_data>();
  const std::string key(password);
  const std::string salt(setting);
  const char* out = crypt_r(key.c_str(), salt.c_str(), data.get());
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

std::string PythonHashpw(std::string_view password, std::string_view setting) {
  return RunPython(
      "import bcrypt, sys; "
      "print(bcrypt.hashpw(bytes.fromhex(sys.argv[1]), sys.argv[2].encode()).decode())",
      password, setting);
}

// A program that raises prints nothing on standard output, so that also gives false.
bool PythonCheckpw(std::string_view password, std::string_view hash) {
  return RunPython(
             "import bcrypt, sys; "
             "print(bcrypt.checkpw(bytes.fromhex(sys.argv[1]), sys.argv[2].encode()))",
             password, hash) == "True";
}

}  // namespace test_support
