-- Sample sales schema for kyvo-local: five related tables with primary keys, foreign keys and
-- indexes, and between them a column of every type the service can store (the service type each
-- declaration maps to is noted beside it). Load it, then data.sql, with the sqlite3 tool:
--   sqlite3 sales.db < schema.sql && sqlite3 sales.db < data.sql
PRAGMA foreign_keys = ON;

CREATE TABLE regions (
  region_id   SMALLINT PRIMARY KEY,        -- SHORT
  code        CHAR(3) NOT NULL UNIQUE,     -- STRING(3)
  name        VARCHAR(40) NOT NULL         -- STRING(40)
);

CREATE TABLE customers (
  customer_id INTEGER PRIMARY KEY,         -- INTEGER
  name        VARCHAR(80) NOT NULL,        -- STRING(80)
  email       VARCHAR(120),                -- STRING(120)
  region_id   SMALLINT NOT NULL REFERENCES regions (region_id),
  signup_date DATE NOT NULL,               -- DATE
  vip         BOOLEAN NOT NULL,            -- BOOLEAN
  preferences JSON,                        -- JSON
  updated_at  TIMESTAMP WITH TIME ZONE     -- OFFSET_DATE_TIME
);

CREATE TABLE products (
  product_id  INTEGER PRIMARY KEY,         -- INTEGER
  sku         VARCHAR(16) NOT NULL UNIQUE, -- STRING(16)
  name        VARCHAR(80) NOT NULL,        -- STRING(80)
  category    VARCHAR(30) NOT NULL,        -- STRING(30)
  unit_price  DECIMAL(10,2) NOT NULL,      -- DECIMAL(10,2)
  weight_kg   FLOAT4,                      -- FLOAT
  rating      DOUBLE,                      -- DOUBLE
  stock_level TINYINT NOT NULL,            -- BYTE
  barcode     VARBINARY(8)                 -- BYTES(8), read back as hexadecimal text
);

CREATE TABLE orders (
  order_id        BIGINT PRIMARY KEY,      -- LONG
  customer_id     INTEGER NOT NULL REFERENCES customers (customer_id),
  ordered_at      TIMESTAMP NOT NULL,      -- DATE_TIME
  ship_by         TIME,                    -- TIME
  delivery_window TIME WITH TIME ZONE,     -- OFFSET_TIME
  promised_at     ZONED_DATE_TIME,         -- ZONED_DATE_TIME
  paid_at         INSTANT,                 -- INSTANT
  status          VARCHAR(12) NOT NULL     -- STRING(12)
);

CREATE TABLE order_lines (
  order_id    BIGINT NOT NULL REFERENCES orders (order_id) ON DELETE CASCADE,
  line_no     SMALLINT NOT NULL,           -- SHORT
  product_id  INTEGER NOT NULL REFERENCES products (product_id),
  quantity    INTEGER NOT NULL,            -- INTEGER
  unit_price  DECIMAL(10,2) NOT NULL,      -- DECIMAL(10,2)
  discount    REAL NOT NULL DEFAULT 0,     -- DOUBLE
  PRIMARY KEY (order_id, line_no)
);

CREATE INDEX orders_by_customer ON orders (customer_id);
CREATE INDEX orders_by_date ON orders (ordered_at);
CREATE INDEX order_lines_by_product ON order_lines (product_id);
