#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Independent bcrypt implementations used to check ours.

// libxcrypt's crypt_r for `setting` ("$2a$NN$" + 22 salt characters, or a full
// hash). Empty when libxcrypt refuses. The password must not contain a zero byte.
std::string CryptR(std::string_view password, std::string_view setting);

// Python's bcrypt module (Debian's, under /usr/bin/python3): hashpw(password, setting).
std::string PythonHashpw(std::string_view password, std::string_view setting);

// Python's bcrypt module: checkpw(password, hash).
bool PythonCheckpw(std::string_view password, std::string_view hash);

}  // namespace test_support
