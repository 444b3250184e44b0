#include "platform/secure_memory.hpp"

namespace platform {

void SecureWipe(void* data, std::size_t size) noexcept {
  // Stores through a volatile pointer are observable behaviour, so they stay even
  // when the buffer is dead afterwards.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace platform
