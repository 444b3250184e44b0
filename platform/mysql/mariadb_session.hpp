#pragma once

#include <mysql.h>

#include <memory>

#include "platform/mysql/session.hpp"

namespace platform::mysql {

struct MysqlCloser {
  void operator()(MYSQL* handle) const noexcept;
};
// A Connector/C connection handle, closed when it goes.
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// The session over a handle that has logged in: statements, rows and error texts
// through Connector/C.
std::unique_ptr<Session> NewMariaDbSession(MysqlHandle handle);

}  // namespace platform::mysql
