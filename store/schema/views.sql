-- The public views of the collection database, the same in both dialects, created with the
-- schema. They are for people who query the database with SQL, spreadsheets or BI tools: their
-- columns are kept from version to version; the tables behind them are the program's own.
--
--   hourly(node, name, time, reading1, reading2)
--     one row per node and hour read. time: the hour's start in the meter's clock (SQLite:
--     text 'YYYY-MM-DD HH:00'; PostgreSQL: a timestamp without time zone). reading1, reading2:
--     the counter readings of channels 1 and 2 at that hour, m3, scaled by the point factor as
--     in the hourly report; NULL where the meter had no reading (it keeps 0 for an hour still
--     to come).
--   daily(node, name, date, reading1, reading2, hours1, hours2)
--     one row per node and day. date: SQLite text 'YYYY-MM-DD', PostgreSQL a date. The
--     readings at the day's hour 0 (NULL: no reading); hours1, hours2 the operating times of
--     the channels, hours.
--   monthly(node, name, month, reading1, reading2)
--     one row per node and month of the meter's monthly area. month: SQLite text 'YYYY-MM',
--     PostgreSQL the date of its first day. The readings at the month's start (NULL: no
--     reading).
--   calls(node, name, started, finished, outcome, records, error)
--     one row per call of the collector. started, finished: the PC's local time (SQLite text
--     'YYYY-MM-DD HH:MM:SS', PostgreSQL a timestamp). outcome: ok, busy, no-carrier,
--     no-dialtone, no-answer, modem-error, no-link, port-error or db-error; records: records
--     read; error: the failure's text, '' when ok.
--   consumption(node, name, date, volume1, volume2, hours1, hours2, complete)  (later version)
--     one row per node and day: the reading at the next day's 0:00 less this day's, m3 (NULL
--     where either is missing), the operating hours of the day, and whether all 24 hours of
--     the day were read.
--   findings(node, name, date, kind, detail)  (later version)
--     the numbers to doubt, each with its reason (detail), computed from what is stored now.
--     kind: hours-missing (a day before today without all 24 hourly readings), counter-down
--     (a day's 0:00 reading lower than the day before's), erased-word (a stored day record
--     holds a word with all bits set), no-operation (a channel's operating time did not grow
--     over the day), clock-off (the meter's clock was off by more than an hour at its last
--     read; date: the PC's day of that call), no-ok-call (no ok call for more than two days;
--     date: today), volume-high (a day's volume more than three times the median day of the
--     30 days before it).
--   columns_help(view, column, meaning)  (later version)
--     what each column of these views means, with its unit; in PostgreSQL also the columns'
--     comments.
--
-- name is the node's name as the node directory last gave it.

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
