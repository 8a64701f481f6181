-- The collection database in SQLite: the consumption of each calendar day, and what every
-- column of the public views means (columns_help comes before, from consumption_shared.sql).

CREATE VIEW consumption (node, name, date, volume1, volume2, hours1, hours2, complete) AS
  SELECT d.node, n.name, d.date,
    round(e.reading1 - d.reading1, 3), round(e.reading2 - d.reading2, 3),
    round(e.hours1 - d.hours1, 2), round(e.hours2 - d.hours2, 2),
    (SELECT count(*) FROM hours h
     WHERE h.node = d.node AND h.time BETWEEN d.date || ' 00:00' AND d.date || ' 23:00'
       AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)) = 24
  FROM days d JOIN nodes n ON n.node = d.node
  LEFT JOIN days e ON e.node = d.node AND e.date = date(d.date, '+1 day');
