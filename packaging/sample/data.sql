-- Deterministic rows for schema.sql: every run produces the same 8 regions, 400 customers,
-- 120 products, 1,500 orders and 4,500 order lines (6,528 rows), computed from the row numbers
-- alone (no random()), so query results can be checked.
PRAGMA foreign_keys = ON;
BEGIN;

INSERT INTO regions (region_id, code, name) VALUES
  (1, 'NOR', 'North'), (2, 'SOU', 'South'), (3, 'EAS', 'East'), (4, 'WES', 'West'),
  (5, 'CEN', 'Central'), (6, 'ISL', 'Islands'), (7, 'MTN', 'Mountains'), (8, 'CST', 'Coast');

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400),
  first(k, v) AS (VALUES (0, 'Ada'), (1, 'Björn'), (2, 'Chloé'), (3, 'Dmitri'), (4, 'Emeka'),
                         (5, 'Fatima'), (6, 'Grace'), (7, 'Hiro'), (8, 'Inés'), (9, 'José')),
  last(k, v) AS (VALUES (0, 'Lovelace'), (1, 'Nørgaard'), (2, 'Müller'), (3, 'Okafor'),
                        (4, 'Tanaka'), (5, 'García'), (6, 'Hopper'), (7, 'Kowalski'),
                        (8, 'Silva'), (9, 'Nguyen'), (10, 'Smith'))
INSERT INTO customers (customer_id, name, email, region_id, signup_date, vip, preferences,
                       updated_at)
SELECT i,
       (SELECT v FROM first WHERE k = i % 10) || ' ' || (SELECT v FROM last WHERE k = i % 11),
       CASE WHEN i % 17 = 0 THEN NULL ELSE 'customer' || i || '@example.com' END,
       1 + i % 8,
       date('2021-01-01', '+' || ((i * 7) % 1000) || ' days'),
       i % 9 = 0,
       CASE WHEN i % 5 = 0 THEN NULL
            ELSE json_object('newsletter', json(CASE WHEN i % 2 = 0 THEN 'true' ELSE 'false' END),
                             'language', CASE i % 3 WHEN 0 THEN 'en' WHEN 1 THEN 'de' ELSE 'ja' END)
       END,
       strftime('%Y-%m-%dT%H:%M:%S', '2024-03-01 08:00:00', '+' || (i * 37) || ' minutes')
         || CASE i % 3 WHEN 0 THEN '+00:00' WHEN 1 THEN '+02:00' ELSE '-05:00' END
FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120),
  cat(k, v) AS (VALUES (0, 'Books'), (1, 'Garden'), (2, 'Kitchen'), (3, 'Music'), (4, 'Outdoor'),
                       (5, 'Toys'))
INSERT INTO products (product_id, sku, name, category, unit_price, weight_kg, rating,
                      stock_level, barcode)
SELECT i,
       printf('SKU-%05d', i),
       (SELECT v FROM cat WHERE k = i % 6) || ' item ' || i,
       (SELECT v FROM cat WHERE k = i % 6),
       printf('%.2f', 2.5 + (i * 37 % 1000) / 4.0),
       CASE WHEN i % 10 = 0 THEN NULL ELSE 0.25 * (1 + i % 16) END,
       round(1.0 + (i * 13 % 41) / 10.0, 1),
       (i * 11) % 128,
       CASE WHEN i % 4 = 0 THEN NULL ELSE CAST(printf('EAN%05d', i * 37 % 100000) AS BLOB) END
FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
INSERT INTO orders (order_id, customer_id, ordered_at, ship_by, delivery_window, promised_at,
                    paid_at, status)
SELECT 100000 + i,
       1 + (i * 7919) % 400,
       strftime('%Y-%m-%dT%H:%M:%S', '2024-01-01 00:00:00', '+' || (i * 347) || ' minutes'),
       printf('%02d:%02d:00', 8 + i % 10, (i * 15) % 60),
       printf('%02d:00:00+01:00', 9 + i % 8),
       strftime('%Y-%m-%dT%H:%M:%S', '2024-01-03 12:00:00', '+' || (i * 347) || ' minutes')
         || '+01:00[Europe/Paris]',
       CASE WHEN i % 6 = 0 THEN NULL
            ELSE strftime('%Y-%m-%dT%H:%M:%SZ', '2024-01-01 00:30:00', '+' || (i * 347) || ' minutes')
       END,
       CASE i % 6 WHEN 0 THEN 'open' WHEN 1 THEN 'paid' WHEN 2 THEN 'shipped'
                  WHEN 3 THEN 'delivered' WHEN 4 THEN 'delivered' ELSE 'returned' END
FROM n;

WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4499)
INSERT INTO order_lines (order_id, line_no, product_id, quantity, unit_price, discount)
SELECT 100001 + i / 3,
       1 + i % 3,
       1 + (i * 53) % 120,
       1 + (i * 7) % 5,
       (SELECT unit_price FROM products WHERE product_id = 1 + (i * 53) % 120),
       CASE WHEN i % 10 = 0 THEN 0.1 WHEN i % 25 = 0 THEN 0.25 ELSE 0 END
FROM n;

COMMIT;
