// The panel database's fixed connection settings: host, port, user, schema, character set and time-outs.
#pragma once

namespace tvo::db {

// The panel database is local and fixed; only the password is a setting (password.h).
inline constexpr const char* kHost = "127.0.0.1";
inline constexpr unsigned kPort = 3306;
inline constexpr const char* kUser = "tarvisto";
inline constexpr const char* kSchema = "tarvisto";
// Full UTF-8: under the three-byte "utf8" the server replaces every four-byte character (emoji,
// many CJK names) of the panel's utf8mb4 tables with "?" before the agent reads it.
inline constexpr const char* kCharacterSet = "utf8mb4";

// Time-outs in seconds. Read and write bound a stall (no byte for that long), not a statement:
// a long SELECT that keeps streaming rows is never cut. A statement waiting for an InnoDB row
// lock ends with the server's own error after innodb_lock_wait_timeout (50 s by default), below
// the read limit. One waiting for a table lock (LOCK TABLES, a long ALTER TABLE) waits up to
// lock_wait_timeout, a day by default, so it ends at the read limit with the client's "Lost
// connection to server during query", as does a server that has stopped answering.
inline constexpr unsigned kConnectTimeoutSeconds = 10;
inline constexpr unsigned kReadTimeoutSeconds = 60;
inline constexpr unsigned kWriteTimeoutSeconds = 60;

}  // namespace tvo::db
