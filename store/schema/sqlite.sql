-- The collection database in SQLite, version 1.
--
-- Public views, for people who query the database (the columns are kept from version to
-- version; the tables behind them are the program's own business):
--
--   hourly(node, name, time, reading1, reading2)
--     one row per node and hour read: time is the hour's start in the meter's clock, text
--     'YYYY-MM-DD HH:00'; reading1, reading2 the counter readings of channels 1 and 2 at that
--     hour, m3, scaled by the point factor as in the hourly report; NULL where the meter had no
--     reading (it keeps 0 for an hour still to come).
--   daily(node, name, date, reading1, reading2, hours1, hours2)
--     one row per node and day: date 'YYYY-MM-DD'; the readings at the day's hour 0 (NULL: no
--     reading); hours1, hours2 the operating times of the channels, hours.
--   monthly(node, name, month, reading1, reading2)
--     one row per node and month of the meter's monthly area: month 'YYYY-MM'; the readings
--     at the month's start (NULL: no reading).
--   calls(node, name, started, finished, outcome, records, error)
--     one row per call of the collector: started, finished 'YYYY-MM-DD HH:MM:SS' in the PC's
--     local time; outcome ok, busy, no-carrier, no-dialtone, no-answer, modem-error, no-link,
--     port-error or db-error; records read; error the failure's text, '' when ok.
--
-- name is the node's name as the node directory last gave it.

CREATE TABLE nodes (
  node INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);

CREATE TABLE call_log (
  id INTEGER PRIMARY KEY,
  node INTEGER NOT NULL REFERENCES nodes (node),
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  outcome TEXT NOT NULL,
  records INTEGER NOT NULL CHECK (records >= 0),
  error TEXT NOT NULL,
  meter_clock TEXT,              -- the meter's clock as read
  clock_offset INTEGER,          -- meter clock less PC clock, seconds
  months_read INTEGER NOT NULL,  -- 1 when the call read the monthly area
  hours_added INTEGER NOT NULL,
  hours_replaced INTEGER NOT NULL  -- stored hours whose re-read value differed
);
CREATE INDEX call_log_by_node ON call_log (node, finished);
CREATE INDEX call_log_by_outcome ON call_log (node, outcome, finished);

-- The meter's records as read: 64 words of 4 bytes, least significant byte first.
CREATE TABLE day_slots (
  node INTEGER NOT NULL REFERENCES nodes (node),
  day TEXT NOT NULL,
  words BLOB NOT NULL CHECK (length(words) = 256),
  PRIMARY KEY (node, day)
) WITHOUT ROWID;

CREATE TABLE month_slots (
  node INTEGER NOT NULL REFERENCES nodes (node),
  slot INTEGER NOT NULL,  -- slot number of the record store, 130 to 148
  words BLOB NOT NULL CHECK (length(words) = 256),
  PRIMARY KEY (node, slot)
) WITHOUT ROWID;

-- The readings decoded from them.
CREATE TABLE hours (
  node INTEGER NOT NULL REFERENCES nodes (node),
  time TEXT NOT NULL,
  reading1 REAL,
  reading2 REAL,
  PRIMARY KEY (node, time)
) WITHOUT ROWID;

CREATE TABLE days (
  node INTEGER NOT NULL REFERENCES nodes (node),
  date TEXT NOT NULL,
  reading1 REAL,
  reading2 REAL,
  hours1 REAL NOT NULL,
  hours2 REAL NOT NULL,
  PRIMARY KEY (node, date)
) WITHOUT ROWID;

CREATE TABLE months (
  node INTEGER NOT NULL REFERENCES nodes (node),
  month TEXT NOT NULL,
  reading1 REAL,
  reading2 REAL,
  PRIMARY KEY (node, month)
) WITHOUT ROWID;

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
