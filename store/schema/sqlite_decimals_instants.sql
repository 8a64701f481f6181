-- The collection database in SQLite, from version 1 on: readings as the doubles nearest to the
-- decimals the reports print, erased counter words as no reading, and the PC's times as
-- instants: text in UTC with its offset, 'YYYY-MM-DD HH:MM:SS+00:00', which sorts as time.
-- The calls view shows them in the reader's local time with its offset.

UPDATE hours SET reading1 = round(reading1 * 1000) / 1000.0, reading2 = round(reading2 * 1000) / 1000.0;
UPDATE days SET reading1 = round(reading1 * 1000) / 1000.0, reading2 = round(reading2 * 1000) / 1000.0;
UPDATE months SET reading1 = round(reading1 * 1000) / 1000.0, reading2 = round(reading2 * 1000) / 1000.0;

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

-- The times stored so far are the PC's local time, taken in the time zone of the program that
-- upgrades.
UPDATE call_log SET
  started = strftime('%Y-%m-%d %H:%M:%S', started, 'utc') || '+00:00',
  finished = strftime('%Y-%m-%d %H:%M:%S', finished, 'utc') || '+00:00';

DROP VIEW calls;
CREATE VIEW calls (node, name, started, finished, outcome, records, error) AS
  SELECT c.node, n.name,
    (SELECT datetime(c.started, 'localtime') || printf('%s%02d:%02d', iif(o < 0, '-', '+'),
       abs(o) / 60, abs(o) % 60)
     FROM (SELECT CAST(round((julianday(c.started, 'localtime') - julianday(c.started)) * 1440)
                       AS INTEGER) AS o)),
    (SELECT datetime(c.finished, 'localtime') || printf('%s%02d:%02d', iif(o < 0, '-', '+'),
       abs(o) / 60, abs(o) % 60)
     FROM (SELECT CAST(round((julianday(c.finished, 'localtime') - julianday(c.finished)) * 1440)
                       AS INTEGER) AS o)),
    c.outcome, c.records, c.error
  FROM call_log c JOIN nodes n ON n.node = c.node;
