-- The collection database in PostgreSQL, from version 1 on: readings as the exact decimals the
-- reports print, erased counter words as no reading, and the PC's times as instants. The
-- views that stand on the changed columns are made again as they were, calls with instants.

DROP VIEW hourly;
DROP VIEW daily;
DROP VIEW monthly;
DROP VIEW calls;

ALTER TABLE hours ALTER reading1 TYPE numeric(14,3), ALTER reading2 TYPE numeric(14,3);
ALTER TABLE days ALTER reading1 TYPE numeric(14,3), ALTER reading2 TYPE numeric(14,3);
ALTER TABLE months ALTER reading1 TYPE numeric(14,3), ALTER reading2 TYPE numeric(14,3);

-- A word with all 32 bits set, scaled by any of the point codes' powers of ten.
UPDATE hours SET reading1 = NULL
  WHERE reading1 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);
UPDATE hours SET reading2 = NULL
  WHERE reading2 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);
UPDATE days SET reading1 = NULL
  WHERE reading1 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);
UPDATE days SET reading2 = NULL
  WHERE reading2 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);
UPDATE months SET reading1 = NULL
  WHERE reading1 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);
UPDATE months SET reading2 = NULL
  WHERE reading2 IN (4294967.295, 42949672.95, 429496729.5, 4294967295, 42949672950);

-- The times stored so far are the PC's local time: taken in the session's time zone (the
-- server's, or PGTZ of the program that upgrades).
ALTER TABLE call_log ALTER started TYPE timestamptz(0), ALTER finished TYPE timestamptz(0);

CREATE VIEW hourly (node, name, time, reading1, reading2) AS
  SELECT h.node, n.name, h.time, h.reading1, h.reading2
  FROM hours h JOIN nodes n ON n.node = h.node;

CREATE VIEW daily (node, name, date, reading1, reading2, hours1, hours2) AS
  SELECT d.node, n.name, d.date, d.reading1, d.reading2, d.hours1, d.hours2
  FROM days d JOIN nodes n ON n.node = d.node;

CREATE VIEW monthly (node, name, month, reading1, reading2) AS
  SELECT m.node, n.name, m.month, m.reading1, m.reading2
  FROM months m JOIN nodes n ON n.node = m.node;

CREATE VIEW calls (node, name, started, finished, outcome, records, error) AS
  SELECT c.node, n.name, c.started, c.finished, c.outcome, c.records, c.error
  FROM call_log c JOIN nodes n ON n.node = c.node;
