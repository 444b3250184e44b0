#pragma once

#include "database/admin_account.hpp"
#include "database/settings.hpp"

namespace create_admin {

// With DRY_RUN=1, after the lookup: checks what the run would do up to its first
// write, and writes nothing (no lock, no hash, no row, no file). The account found is
// reported as a real run reports it, and with reconcile whether its password would
// change; an absent one, whether it could be created: the password given or the file
// to generate it into, the insert prepared on the server and the users table's
// columns. A check that fails ends the run with the fatal line a real run would give
// at that step; otherwise a last line says that nothing was written.
void CheckWithoutWriting(database::AdminAccount& account,
                         const database::AdminPasswordSettings& passwords);

}  // namespace create_admin
