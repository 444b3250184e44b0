-- Run by the database image on its first start, in the database MARIADB_DATABASE names
-- and after it created MARIADB_USER with every right on that database: leaves the
-- account what create-admin needs, reading and adding users.
REVOKE ALL PRIVILEGES ON * FROM 'app_admin'@'%';
GRANT SELECT, INSERT ON users TO 'app_admin'@'%';
