-- The collection database in PostgreSQL: the consumption of each calendar day, and what every
-- column of the public views means (columns_help comes before, from consumption_shared.sql; its
-- texts become the columns' comments).

CREATE VIEW consumption (node, name, date, volume1, volume2, hours1, hours2, complete) AS
  SELECT d.node, n.name, d.date,
    e.reading1 - d.reading1, e.reading2 - d.reading2,
    round((e.hours1 - d.hours1)::numeric, 2), round((e.hours2 - d.hours2)::numeric, 2),
    (SELECT count(*) FROM hours h
     WHERE h.node = d.node AND h.time >= d.date AND h.time < d.date + 1
       AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)) = 24
  FROM days d JOIN nodes n ON n.node = d.node
  LEFT JOIN days e ON e.node = d.node AND e.date = d.date + 1;

DO $$
DECLARE c record;
BEGIN
  FOR c IN SELECT * FROM columns_help LOOP
    EXECUTE format('COMMENT ON COLUMN %I.%I IS %L', c."view", c."column", c.meaning);
  END LOOP;
END $$;
