// Owners of SQLite's connections and statements.
#pragma once

#include <sqlite3.h>

#include "platform/scoped_owner.h"

namespace dupfinder::cache {

struct ConnectionTraits {
    using Value = sqlite3*;
    static constexpr sqlite3* None = nullptr;
    static bool IsNone(sqlite3* connection) { return connection == nullptr; }
    // A statement still open keeps the connection until it is finalized.
    static bool Close(sqlite3* connection) { return sqlite3_close_v2(connection) == SQLITE_OK; }
};

struct StatementTraits {
    using Value = sqlite3_stmt*;
    static constexpr sqlite3_stmt* None = nullptr;
    static bool IsNone(sqlite3_stmt* statement) { return statement == nullptr; }
    static bool Close(sqlite3_stmt* statement) { return sqlite3_finalize(statement) == SQLITE_OK; }
};

using ScopedConnection = ScopedOwner<ConnectionTraits>;
using ScopedStatement = ScopedOwner<StatementTraits>;

}  // namespace dupfinder::cache
