-- Creates the tarvisto schema and the agent's login for demos and tests, on MariaDB 10.11 or MySQL
-- 8.0 and later. The caller sets the password first, e.g. SET @tvo_password = '...'; then sources
-- this file as an administrator.
-- The login is bound to the address the agent connects from and may only read and insert.

CREATE DATABASE IF NOT EXISTS tarvisto CHARACTER SET utf8mb4;
-- A prepared statement, because CREATE USER takes no variable and MySQL has no EXECUTE IMMEDIATE.
SET @tvo_create_user = CONCAT('CREATE USER IF NOT EXISTS ''tarvisto''@''127.0.0.1'' IDENTIFIED BY ', QUOTE(@tvo_password));
PREPARE tvo_create_user FROM @tvo_create_user;
EXECUTE tvo_create_user;
DEALLOCATE PREPARE tvo_create_user;
SET @tvo_create_user = NULL;
GRANT SELECT, INSERT ON tarvisto.* TO 'tarvisto'@'127.0.0.1';
