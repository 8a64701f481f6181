-- The modems that called the listener, one row per peer address and identification, so that
-- the operator sees which modems call and can write a new one's identification into the node
-- directory. first_seen, last_seen: instants as the calls keep them; node: the node that the
-- identification named, NULL for one the directory did not know.
CREATE TABLE arrival_log (
  peer TEXT NOT NULL,
  id TEXT NOT NULL,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  count INTEGER NOT NULL,
  node INTEGER,
  PRIMARY KEY (peer, id)
);

CREATE VIEW arrivals (peer, id, first_seen, last_seen, count, node) AS
  SELECT peer, id, first_seen, last_seen, count, node FROM arrival_log;

-- The modems connected to a listener now: a row while the connection lasts, renewed by its
-- listener (holder) until alive_until (seconds since 1970, UTC), so that a listener that died
-- leaves no modem shown connected for long.
CREATE TABLE modem_links (
  node INTEGER PRIMARY KEY,
  peer TEXT NOT NULL,
  holder TEXT NOT NULL,
  alive_until INTEGER NOT NULL
);
