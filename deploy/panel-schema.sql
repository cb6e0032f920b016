-- The panel tables the agent writes and reads, for demos and tests. The panel owns and creates
-- the real ones; the agent relies only on the columns below. Run against the tarvisto schema.
-- Every column the agent reads is NOT NULL: that is what the panel must guarantee, since the
-- daily report ends with an error at the first NULL it meets (an empty text is fine).

CREATE TABLE IF NOT EXISTS server_cpu (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL,
  value SMALLINT UNSIGNED NOT NULL,
  KEY created_at (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS server_memory (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL,
  value SMALLINT UNSIGNED NOT NULL,
  KEY created_at (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- value keeps the two decimals the agent sends (0.52, 10.00). A CHECK rather than UNSIGNED, which
-- MySQL deprecates for DECIMAL.
CREATE TABLE IF NOT EXISTS server_load_average (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL,
  period TINYINT UNSIGNED NOT NULL,
  value DECIMAL(10,2) NOT NULL CHECK (value >= 0),
  KEY created_at (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS server_disk_usage (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL,
  disk VARCHAR(255) NOT NULL,
  value SMALLINT UNSIGNED NOT NULL,
  KEY created_at (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS domain (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  domain_name VARCHAR(253) NOT NULL,
  php_version VARCHAR(16) NOT NULL,
  application VARCHAR(64) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS user (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  user_name VARCHAR(64) NOT NULL,
  first_name VARCHAR(128) NOT NULL,
  last_name VARCHAR(128) NOT NULL,
  email VARCHAR(254) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Settings keyed by name; the agent reads cloud, server_uid, version and edition.
CREATE TABLE IF NOT EXISTS config (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(64) NOT NULL,
  value TEXT NOT NULL,
  KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
