-- The collection database in SQLite, version 1: its tables. The public views that stand on
-- them, the same in both dialects, follow from views.sql.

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
