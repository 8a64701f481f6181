-- The collection database in PostgreSQL, version 1.
--
-- Public views, for people who query the database (the columns are kept from version to
-- version; the tables behind them are the program's own business):
--
--   hourly(node, name, time, reading1, reading2)
--     one row per node and hour read: time is the hour's start in the meter's clock, a
--     timestamp (without time zone); reading1, reading2 the counter readings of channels 1 and
--     2 at that hour, m3, scaled by the point factor as in the hourly report; NULL where the
--     meter had no reading (it keeps 0 for an hour still to come).
--   daily(node, name, date, reading1, reading2, hours1, hours2)
--     one row per node and day: date a date; the readings at the day's hour 0 (NULL: no
--     reading); hours1, hours2 the operating times of the channels, hours.
--   monthly(node, name, month, reading1, reading2)
--     one row per node and month of the meter's monthly area: month the date of its first
--     day; the readings at the month's start (NULL: no reading).
--   calls(node, name, started, finished, outcome, records, error)
--     one row per call of the collector: started, finished timestamps in the PC's local time;
--     outcome ok, busy, no-carrier, no-dialtone, no-answer, modem-error, no-link, port-error
--     or db-error; records read; error the failure's text, '' when ok.
--
-- name is the node's name as the node directory last gave it.

CREATE TABLE nodes (
  node integer PRIMARY KEY,
  name text NOT NULL
);

CREATE TABLE call_log (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  node integer NOT NULL REFERENCES nodes (node),
  started timestamp(0) NOT NULL,
  finished timestamp(0) NOT NULL,
  outcome text NOT NULL,
  records integer NOT NULL CHECK (records >= 0),
  error text NOT NULL,
  meter_clock timestamp(0),      -- the meter's clock as read
  clock_offset integer,          -- meter clock less PC clock, seconds
  months_read boolean NOT NULL,  -- the call read the monthly area
  hours_added integer NOT NULL,
  hours_replaced integer NOT NULL  -- stored hours whose re-read value differed
);
CREATE INDEX call_log_by_node ON call_log (node, finished);
CREATE INDEX call_log_by_outcome ON call_log (node, outcome, finished);

-- The meter's records as read: 64 words of 4 bytes, least significant byte first.
CREATE TABLE day_slots (
  node integer NOT NULL REFERENCES nodes (node),
  day date NOT NULL,
  words bytea NOT NULL CHECK (length(words) = 256),
  PRIMARY KEY (node, day)
);

CREATE TABLE month_slots (
  node integer NOT NULL REFERENCES nodes (node),
  slot integer NOT NULL,  -- slot number of the record store, 130 to 148
  words bytea NOT NULL CHECK (length(words) = 256),
  PRIMARY KEY (node, slot)
);

-- The readings decoded from them.
CREATE TABLE hours (
  node integer NOT NULL REFERENCES nodes (node),
  time timestamp(0) NOT NULL,
  reading1 double precision,
  reading2 double precision,
  PRIMARY KEY (node, time)
);

CREATE TABLE days (
  node integer NOT NULL REFERENCES nodes (node),
  date date NOT NULL,
  reading1 double precision,
  reading2 double precision,
  hours1 double precision NOT NULL,
  hours2 double precision NOT NULL,
  PRIMARY KEY (node, date)
);

CREATE TABLE months (
  node integer NOT NULL REFERENCES nodes (node),
  month date NOT NULL,
  reading1 double precision,
  reading2 double precision,
  PRIMARY KEY (node, month)
);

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
