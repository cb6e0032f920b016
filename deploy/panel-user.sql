-- Creates the tarvisto schema and the agent's login for demos and tests. The caller sets the
-- password first, e.g. SET @tvo_password = '...'; then sources this file as an administrator.
-- The login is bound to the address the agent connects from and may only read and insert.

CREATE DATABASE IF NOT EXISTS tarvisto CHARACTER SET utf8mb4;
EXECUTE IMMEDIATE CONCAT('CREATE USER IF NOT EXISTS ''tarvisto''@''127.0.0.1'' IDENTIFIED BY ', QUOTE(@tvo_password));
GRANT SELECT, INSERT ON tarvisto.* TO 'tarvisto'@'127.0.0.1';
