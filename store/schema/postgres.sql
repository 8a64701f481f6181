-- The collection database in PostgreSQL, version 1: its tables. The public views that stand on
-- them, the same in both dialects, follow from views.sql.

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
