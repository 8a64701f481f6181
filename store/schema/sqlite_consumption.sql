-- The collection database in SQLite: the consumption of each calendar day, the findings, and
-- what every column of the public views means (columns_help comes before, from
-- consumption_shared.sql).

-- How many hours of each day have a reading: the day is complete with all 24. Kept when a
-- call stores the day.
ALTER TABLE days ADD COLUMN hours_read INTEGER NOT NULL DEFAULT 0;
UPDATE days SET hours_read = (SELECT count(*) FROM hours h
  WHERE h.node = days.node AND h.time BETWEEN days.date || ' 00:00' AND days.date || ' 23:00'
    AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL));

CREATE VIEW consumption (node, name, date, volume1, volume2, hours1, hours2, complete) AS
  SELECT d.node, n.name, d.date,
    round(e.reading1 - d.reading1, 3), round(e.reading2 - d.reading2, 3),
    round(e.hours1 - d.hours1, 2), round(e.hours2 - d.hours2, 2),
    d.hours_read = 24
  FROM days d JOIN nodes n ON n.node = d.node
  LEFT JOIN days e ON e.node = d.node AND e.date = date(d.date, '+1 day');

-- The findings of the stored days, made when a call stores them (the program's checks: hours
-- missing, a counter lower than the day before, an erased word, no operating time, a volume
-- over three medians of the 30 days before).
CREATE TABLE day_findings (
  node INTEGER NOT NULL REFERENCES nodes (node),
  date TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE INDEX day_findings_by_node ON day_findings (node, date);
CREATE INDEX day_findings_by_date ON day_findings (date);

-- The findings: the numbers to doubt, each with its reason. Those of the stored days, and
-- those that stand on the calls and today's date. The kinds are described in views.sql.
CREATE VIEW findings (node, name, date, kind, detail) AS
  SELECT f.node, n.name, f.date, f.kind, f.detail
  FROM day_findings f JOIN nodes n ON n.node = f.node
UNION ALL
  SELECT n.node, n.name, date(l.finished, 'localtime'), 'clock-off',
    'часы прибора расходятся с часами ПК на ' || abs(l.clock_offset) || ' с'
  FROM nodes n JOIN call_log l
    ON l.id = (SELECT id FROM call_log c WHERE c.node = n.node AND c.clock_offset IS NOT NULL
               ORDER BY finished DESC, id DESC LIMIT 1)
  WHERE abs(l.clock_offset) > 3600
UNION ALL
  SELECT o.node, o.name, date('now', 'localtime'), 'no-ok-call',
    coalesce('нет успешного звонка с ' || datetime(o.last, 'localtime'),
             'ни одного успешного звонка')
  FROM (SELECT n.node, n.name, (SELECT max(finished) FROM call_log l
                                WHERE l.node = n.node AND l.outcome = 'ok') AS last
        FROM nodes n) o
  WHERE coalesce(o.last, '') < strftime('%Y-%m-%d %H:%M:%S', 'now', '-2 days') || '+00:00';
