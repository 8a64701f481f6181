-- The collection database in PostgreSQL: the consumption of each calendar day, the findings,
-- and what every column of the public views means (columns_help comes before, from
-- consumption_shared.sql; its texts become the columns' comments).

CREATE VIEW consumption (node, name, date, volume1, volume2, hours1, hours2, complete) AS
  SELECT d.node, n.name, d.date,
    e.reading1 - d.reading1, e.reading2 - d.reading2,
    round((e.hours1 - d.hours1)::numeric, 2), round((e.hours2 - d.hours2)::numeric, 2),
    (SELECT count(*) FROM hours h
     WHERE h.node = d.node AND h.time >= d.date AND h.time < d.date + 1
       AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)) = 24
  FROM days d JOIN nodes n ON n.node = d.node
  LEFT JOIN days e ON e.node = d.node AND e.date = d.date + 1;


-- The findings: the numbers to doubt, each with its reason. A view, so that they always stand
-- on what is stored now: a call that stores days again recomputes them. The kinds are
-- described in views.sql.
CREATE VIEW findings (node, name, date, kind, detail) AS
  SELECT c.node, c.name, c.date, 'hours-missing'::text,
    'нет часовых показаний: ' || (24 - (SELECT count(*) FROM hours h
      WHERE h.node = c.node AND h.time >= c.date AND h.time < c.date + 1
        AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)))
  FROM consumption c
  WHERE NOT c.complete AND c.date < current_date
UNION ALL
  SELECT c.node, c.name, c.date, 'counter-down',
    'канал ' || ch || ': показание ' || r || ' меньше предыдущего ' || p
  FROM (SELECT d.node, n.name, d.date, 1 AS ch, d.reading1 AS r, b.reading1 AS p
        FROM days d JOIN days b ON b.node = d.node AND b.date = d.date - 1
        JOIN nodes n ON n.node = d.node
        UNION ALL
        SELECT d.node, n.name, d.date, 2, d.reading2, b.reading2
        FROM days d JOIN days b ON b.node = d.node AND b.date = d.date - 1
        JOIN nodes n ON n.node = d.node) c
  WHERE c.r < c.p
UNION ALL
  SELECT s.node, n.name, s.day, 'erased-word', 'в записи суток есть стёртое слово (все единицы)'
  FROM day_slots s JOIN nodes n ON n.node = s.node
  WHERE position('\xffffffff'::bytea IN s.words) > 0
UNION ALL
  SELECT c.node, c.name, c.date, 'no-operation',
    'канал ' || CASE WHEN c.hours1 = 0 AND c.hours2 = 0 THEN '1 и 2' WHEN c.hours1 = 0 THEN '1'
                     ELSE '2' END || ': наработка за сутки 0 ч'
  FROM consumption c
  WHERE c.hours1 = 0 OR c.hours2 = 0
UNION ALL
  SELECT l.node, n.name, l.finished::date, 'clock-off',
    'часы прибора расходятся с часами ПК на ' || abs(l.clock_offset) || ' с'
  FROM call_log l JOIN nodes n ON n.node = l.node
  WHERE l.id = (SELECT id FROM call_log c WHERE c.node = l.node AND c.clock_offset IS NOT NULL
                ORDER BY finished DESC, id DESC LIMIT 1)
    AND abs(l.clock_offset) > 3600
UNION ALL
  SELECT n.node, n.name, current_date, 'no-ok-call',
    coalesce('нет успешного звонка с ' || to_char(max(l.finished), 'YYYY-MM-DD HH24:MI:SS'),
             'ни одного успешного звонка')
  FROM nodes n LEFT JOIN call_log l ON l.node = n.node AND l.outcome = 'ok'
  GROUP BY n.node, n.name
  HAVING max(l.finished) IS NULL OR max(l.finished) < now() - interval '2 days'
UNION ALL
  SELECT c.node, c.name, c.date, 'volume-high',
    'канал ' || c.ch || ': расход ' || c.v || ' м³ больше трёх медиан (' || round(c.m, 3) ||
    ' м³) суток за 30 дней до него'
  FROM (SELECT c.node, c.name, c.date, ch.ch,
          CASE ch.ch WHEN 1 THEN c.volume1 ELSE c.volume2 END AS v,
          (SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY
                    CASE ch.ch WHEN 1 THEN b.volume1 ELSE b.volume2 END)::numeric
           FROM consumption b
           WHERE b.node = c.node AND b.date >= c.date - 30 AND b.date < c.date) AS m
        FROM consumption c, (VALUES (1), (2)) ch (ch)) c
  WHERE c.m > 0 AND c.v > 3 * c.m;

DO $$
DECLARE c record;
BEGIN
  FOR c IN SELECT * FROM columns_help LOOP
    EXECUTE format('COMMENT ON COLUMN %I.%I IS %L', c."view", c."column", c.meaning);
  END LOOP;
END $$;
