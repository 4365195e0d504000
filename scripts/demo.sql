-- Sample databases for the demo: a small shop with keys, auto-increment
-- columns, explicit collations, generated and TIMESTAMP columns, functions,
-- procedures and some thousands of rows; and an empty database to copy into.
-- Loaded by scripts/run-tool.sh into the private demo server.

DROP DATABASE IF EXISTS tienda;
DROP DATABASE IF EXISTS tienda_copia;
CREATE DATABASE tienda DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE DATABASE tienda_copia DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE tienda;

-- The keys go against name order, as in real databases: returns refer to
-- orders and sort before them, and a customer may have been recommended by a
-- customer who came later.
CREATE TABLE categorias (
  id INT AUTO_INCREMENT PRIMARY KEY,
  nombre VARCHAR(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_spanish_ci NOT NULL,
  UNIQUE KEY uq_categorias_nombre (nombre)
);

CREATE TABLE clientes (
  id INT AUTO_INCREMENT PRIMARY KEY,
  nombre VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_spanish_ci NOT NULL,
  correo VARCHAR(120) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  ciudad VARCHAR(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_spanish2_ci NOT NULL,
  alta TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY uq_clientes_correo (correo)
);

CREATE TABLE pedidos (
  id INT AUTO_INCREMENT PRIMARY KEY,
  cliente_id INT NOT NULL,
  fecha TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  estado ENUM('nuevo', 'pagado', 'enviado', 'entregado') NOT NULL DEFAULT 'nuevo',
  total DECIMAL(12, 2) NOT NULL DEFAULT 0,
  KEY ix_pedidos_cliente (cliente_id),
  CONSTRAINT fk_pedidos_cliente FOREIGN KEY (cliente_id) REFERENCES clientes (id)
);

CREATE TABLE productos (
  id INT AUTO_INCREMENT PRIMARY KEY,
  categoria_id INT NOT NULL,
  nombre VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_spanish_ci NOT NULL,
  precio DECIMAL(10, 2) NOT NULL,
  existencias INT NOT NULL DEFAULT 0,
  precio_con_iva DECIMAL(10, 2) AS (ROUND(precio * 1.21, 2)) STORED,
  actualizado TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  CONSTRAINT fk_productos_categoria FOREIGN KEY (categoria_id) REFERENCES categorias (id)
);

CREATE TABLE renglones_pedido (
  pedido_id INT NOT NULL,
  producto_id INT NOT NULL,
  cantidad INT NOT NULL,
  precio_unitario DECIMAL(10, 2) NOT NULL,
  importe DECIMAL(12, 2) AS (cantidad * precio_unitario) VIRTUAL,
  PRIMARY KEY (pedido_id, producto_id),
  CONSTRAINT fk_renglones_pedido FOREIGN KEY (pedido_id) REFERENCES pedidos (id),
  CONSTRAINT fk_renglones_producto FOREIGN KEY (producto_id) REFERENCES productos (id)
);

CREATE TABLE devoluciones (
  id INT AUTO_INCREMENT PRIMARY KEY,
  pedido_id INT NOT NULL,
  motivo VARCHAR(60) NOT NULL,
  CONSTRAINT fk_devoluciones_pedido FOREIGN KEY (pedido_id) REFERENCES pedidos (id)
    ON DELETE CASCADE
);

ALTER TABLE clientes ADD COLUMN recomendado_por INT NULL,
  ADD CONSTRAINT fk_clientes_recomendado FOREIGN KEY (recomendado_por) REFERENCES clientes (id);

CREATE VIEW resumen_clientes AS
  SELECT c.id, c.nombre, COUNT(p.id) AS pedidos, COALESCE(SUM(p.total), 0) AS gastado
  FROM clientes c LEFT JOIN pedidos p ON p.cliente_id = c.id
  GROUP BY c.id, c.nombre;

INSERT INTO categorias (nombre) VALUES
  ('Bebidas'), ('Café y té'), ('Conservas'), ('Dulces'), ('Especias'), ('Lácteos'),
  ('Panadería'), ('Ñoquis y pastas'), ('Limpieza'), ('Higiene');

INSERT INTO clientes (nombre, correo, ciudad, alta)
  SELECT CONCAT(ELT(1 + seq % 8, 'Ana', 'Bruno', 'Carmen', 'Diego', 'Elena', 'Fabián', 'Gloria', 'Íñigo'), ' ',
                ELT(1 + (seq DIV 8) % 6, 'Núñez', 'Pérez', 'Ibáñez', 'Sánchez', 'Ortega', 'Muñoz'), ' ', seq),
         CONCAT('cliente', seq, '@ejemplo.com'),
         ELT(1 + seq % 7, 'Madrid', 'Logroño', 'Córdoba', 'A Coruña', 'Cádiz', 'Málaga', 'León'),
         TIMESTAMP('2023-01-01 09:00:00') + INTERVAL seq * 97 MINUTE
  FROM seq_1_to_1500;

INSERT INTO productos (categoria_id, nombre, precio, existencias)
  SELECT 1 + seq % 10, CONCAT('Artículo ', LPAD(seq, 4, '0')), ROUND(0.5 + (seq * 37 % 2000) / 100, 2), seq * 13 % 500
  FROM seq_1_to_400;

INSERT INTO pedidos (cliente_id, fecha, estado)
  SELECT 1 + seq * 7 % 1500, TIMESTAMP('2024-01-01 10:00:00') + INTERVAL seq * 53 MINUTE,
         ELT(1 + seq % 4, 'nuevo', 'pagado', 'enviado', 'entregado')
  FROM seq_1_to_4000;

INSERT INTO renglones_pedido (pedido_id, producto_id, cantidad, precio_unitario)
  SELECT p.seq, 1 + (p.seq * 11 + r.seq * 29) % 400, 1 + (p.seq + r.seq) % 5, 0
  FROM seq_1_to_4000 p JOIN seq_1_to_3 r;
UPDATE renglones_pedido r JOIN productos p ON p.id = r.producto_id SET r.precio_unitario = p.precio;
UPDATE pedidos p JOIN (SELECT pedido_id, SUM(importe) AS suma FROM renglones_pedido GROUP BY pedido_id) s
  ON s.pedido_id = p.id SET p.total = s.suma;

UPDATE clientes SET recomendado_por = id + 7 WHERE id % 10 = 3 AND id + 7 <= 1500;

INSERT INTO devoluciones (pedido_id, motivo)
  SELECT seq * 13, ELT(1 + seq % 3, 'Producto dañado', 'No era lo pedido', 'Llegó tarde')
  FROM seq_1_to_300;

DELIMITER //

CREATE FUNCTION precio_con_descuento(precio DECIMAL(10, 2), porcentaje INT) RETURNS DECIMAL(10, 2)
  DETERMINISTIC
  RETURN ROUND(precio * (100 - porcentaje) / 100, 2) //

CREATE FUNCTION total_cliente(cliente INT) RETURNS DECIMAL(14, 2)
  READS SQL DATA
BEGIN
  DECLARE suma DECIMAL(14, 2);
  SELECT COALESCE(SUM(total), 0) INTO suma FROM pedidos WHERE cliente_id = cliente;
  RETURN suma;
END //

CREATE FUNCTION nombre_corto(nombre VARCHAR(80)) RETURNS VARCHAR(80)
  DETERMINISTIC
  RETURN SUBSTRING_INDEX(nombre, ' ', 2) //

CREATE PROCEDURE alta_cliente(IN p_nombre VARCHAR(80), IN p_correo VARCHAR(120), IN p_ciudad VARCHAR(60))
  MODIFIES SQL DATA
BEGIN
  INSERT INTO clientes (nombre, correo, ciudad) VALUES (p_nombre, p_correo, p_ciudad);
  SELECT LAST_INSERT_ID() AS id;
END //

CREATE PROCEDURE recalcular_totales()
  MODIFIES SQL DATA
BEGIN
  UPDATE pedidos p
    JOIN (SELECT pedido_id, SUM(importe) AS suma FROM renglones_pedido GROUP BY pedido_id) s
    ON s.pedido_id = p.id
  SET p.total = s.suma;
END //

CREATE PROCEDURE pedidos_de_cliente(IN cliente INT)
  READS SQL DATA
BEGIN
  SELECT id, fecha, estado, total FROM pedidos WHERE cliente_id = cliente ORDER BY fecha;
END //

-- Each new order line adds its amount to its order's total.
CREATE TRIGGER renglon_suma_al_pedido AFTER INSERT ON renglones_pedido FOR EACH ROW
BEGIN
  UPDATE pedidos SET total = total + NEW.importe WHERE id = NEW.pedido_id;
END //

DELIMITER ;
