-- The modems that called the listener, one row per peer address and identification, so that
-- the operator sees which modems call and can write a new one's identification into the node
-- directory. node: the node that the identification named, NULL for one the directory did not
-- know.
CREATE TABLE arrival_log (
  peer text NOT NULL,
  id text NOT NULL,
  first_seen timestamptz(0) NOT NULL,
  last_seen timestamptz(0) NOT NULL,
  count bigint NOT NULL,
  node integer,
  PRIMARY KEY (peer, id)
);

CREATE VIEW arrivals (peer, id, first_seen, last_seen, count, node) AS
  SELECT peer, id, first_seen, last_seen, count, node FROM arrival_log;

-- The modems connected to a listener now: a row while the connection lasts, renewed by its
-- listener (holder) until alive_until (seconds since 1970, UTC), so that a listener that died
-- leaves no modem shown connected for long.
CREATE TABLE modem_links (
  node integer PRIMARY KEY,
  peer text NOT NULL,
  holder text NOT NULL,
  alive_until bigint NOT NULL
);

DO $$
DECLARE c record;
BEGIN
  FOR c IN SELECT * FROM columns_help WHERE "view" = 'arrivals' LOOP
    EXECUTE format('COMMENT ON COLUMN %I.%I IS %L', c."view", c."column", c.meaning);
  END LOOP;
END $$;
