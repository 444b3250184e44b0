#include "platform/log.hpp"
#include "utils/auth.hpp"

int main() {
  platform::Log("create-admin: database access is not wired in yet");
  return 1;
}
