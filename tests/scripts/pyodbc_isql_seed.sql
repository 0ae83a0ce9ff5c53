-- The database behind the real-client tests (isql and pyodbc).
CREATE TABLE people(id INTEGER, name TEXT, score DOUBLE);
INSERT INTO people VALUES (1, 'Ada', 9.5), (2, 'Grace', 8.25), (3, 'Linus', 7.0);

-- DECIMAL values are binary fractions: SQLite keeps them as doubles, so only these come back
-- exactly as written.
CREATE TABLE mixed(id INTEGER, f DOUBLE, d DECIMAL(10,2), s TEXT, day DATE, ts TIMESTAMP,
                   maybe TEXT);
INSERT INTO mixed
  WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000)
  SELECT x, x * 0.5, printf('%d.%02d', x, (x % 4) * 25), 'row-' || x,
         date('2020-01-01', '+' || (x % 1000) || ' days'),
         strftime('%Y-%m-%dT%H:%M:%S', '2020-01-01 00:00:00', '+' || x || ' minutes'),
         CASE WHEN x % 3 = 0 THEN NULL ELSE 'm' || x END
  FROM c;

-- 100,000 characters of four kinds (ASCII, Latin-1, BMP and an emoji outside the BMP).
CREATE TABLE texts(id INTEGER, body TEXT);
INSERT INTO texts VALUES (1, replace(printf('%.*c', 25000, 'x'), 'x', 'aé€😀'));
INSERT INTO texts VALUES (2, '😀 ok');

-- Timestamps as SQL writes them (a blank between date and time, as CURRENT_TIMESTAMP gives)
-- and as the service's own text (a T), with and without fractions of a second.
CREATE TABLE events(id INTEGER, at TIMESTAMP, day DATE, clock TIME);
INSERT INTO events VALUES (1, '2024-03-05 07:08:09', '2024-03-05', '07:08:09'),
                          (2, '2024-03-05T07:08:09', '2024-03-05', '07:08:09'),
                          (3, '2024-12-31 23:59:58.250', '2024-12-31', '23:59:58');
