-- A small shop: the sample database of scripts/demo and of the agent's tests.
-- Customers, products with descriptions and small images, orders with dates
-- and amounts, their lines, and a table whose names and values are not ASCII.
SET NAMES utf8mb4;

CREATE TABLE customers (
  id INT PRIMARY KEY,
  name VARCHAR(80) NOT NULL,
  email VARCHAR(120),
  city VARCHAR(60),
  joined DATE
) CHARACTER SET utf8mb4;

INSERT INTO customers VALUES
  (1, 'Ada Lovelace', 'ada@example.org', 'London', '2021-03-14'),
  (2, 'Grace Hopper', 'grace@example.org', 'New York', '2021-07-01'),
  (3, 'Kurt Gödel', NULL, 'Wien', '2022-01-09'),
  (4, 'Émilie du Châtelet', 'emilie@example.org', 'Paris', NULL),
  (5, 'Alan Turing', 'alan@example.org', 'Manchester', '2023-11-30');

CREATE TABLE products (
  sku VARCHAR(12) PRIMARY KEY,
  title VARCHAR(100) NOT NULL,
  description TEXT,
  price DECIMAL(10,2) NOT NULL,
  in_stock SMALLINT,
  image BLOB
) CHARACTER SET utf8mb4;

-- The images are 1x1 GIF and 1x1 PNG files.
INSERT INTO products VALUES
  ('TEA-01', 'Green tea', 'Loose leaves, 100 g.\nSteep 2 minutes at 80 °C.', 6.50, 120,
   UNHEX('47494638396101000100800000000000FFFFFF21F90401000000002C00000000010001000002024401003B')),
  ('MUG-02', 'Stoneware mug', 'Holds 0.3 l; dishwasher safe.', 12.95, 35,
   UNHEX('89504E470D0A1A0A0000000D4948445200000001000000010806000000'
         '1F15C4890000000D49444154789C6360000002000154A24F5D0000000049454E44AE426082')),
  ('PEN-03', 'Fountain pen', NULL, 39.00, 0, NULL),
  ('NB-04', 'Notebook "Squared"', 'A5, 96 sheets', 4.20, 400, UNHEX('00FF00FF'));

CREATE TABLE orders (
  id INT PRIMARY KEY,
  customer_id INT NOT NULL,
  ordered_at DATETIME NOT NULL,
  shipped_on DATE,
  total DECIMAL(12,2) NOT NULL,
  note VARCHAR(200)
) CHARACTER SET utf8mb4;

INSERT INTO orders VALUES
  (1001, 1, '2024-01-05 09:30:00', '2024-01-06', 19.45, NULL),
  (1002, 2, '2024-01-17 14:02:11', '2024-01-19', 51.95, 'gift wrap'),
  (1003, 3, '2024-02-29 23:59:59', NULL, 4.20, 'leap day'),
  (1004, 5, '2024-03-01 00:00:00', '2024-03-04', 1234567.89, 'bulk order'),
  (1005, 4, '1999-12-31 12:00:00', '2000-01-03', 0.01, 'Cent');

CREATE TABLE order_lines (
  order_id INT NOT NULL,
  sku VARCHAR(12) NOT NULL,
  quantity INT NOT NULL,
  unit_price DECIMAL(10,2) NOT NULL,
  PRIMARY KEY (order_id, sku)
) CHARACTER SET utf8mb4;

INSERT INTO order_lines VALUES
  (1001, 'TEA-01', 1, 6.50), (1001, 'MUG-02', 1, 12.95),
  (1002, 'MUG-02', 1, 12.95), (1002, 'PEN-03', 1, 39.00),
  (1003, 'NB-04', 1, 4.20), (1004, 'NB-04', 293945, 4.20),
  (1005, 'TEA-01', 1, 0.01);

-- Branch offices, named in their own languages.
CREATE TABLE `Filialen_Ünïcødé` (
  `Nr` INT PRIMARY KEY,
  `Stadt` VARCHAR(60),
  `Straße` VARCHAR(80),
  `Größe_m²` DECIMAL(8,2)
) CHARACTER SET utf8mb4;

INSERT INTO `Filialen_Ünïcødé` VALUES
  (1, 'München', 'Maximilianstraße 1', 120.50),
  (2, 'Zürich', 'Bahnhofstrasse 7', 88.00),
  (3, 'Москва', 'Тверская улица 3', 210.75),
  (4, '東京', '銀座 4-1', 45.25),
  (5, 'Kraków', 'Floriańska 12', 60.00);
