-- The collection database in SQLite: the consumption of each calendar day, the findings, and
-- what every column of the public views means (columns_help comes before, from
-- consumption_shared.sql).

CREATE VIEW consumption (node, name, date, volume1, volume2, hours1, hours2, complete) AS
  SELECT d.node, n.name, d.date,
    round(e.reading1 - d.reading1, 3), round(e.reading2 - d.reading2, 3),
    round(e.hours1 - d.hours1, 2), round(e.hours2 - d.hours2, 2),
    (SELECT count(*) FROM hours h
     WHERE h.node = d.node AND h.time BETWEEN d.date || ' 00:00' AND d.date || ' 23:00'
       AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)) = 24
  FROM days d JOIN nodes n ON n.node = d.node
  LEFT JOIN days e ON e.node = d.node AND e.date = date(d.date, '+1 day');

-- The findings: the numbers to doubt, each with its reason. A view, so that they always stand
-- on what is stored now: a call that stores days again recomputes them. The kinds are
-- described in views.sql.
CREATE VIEW findings (node, name, date, kind, detail) AS
  SELECT c.node, c.name, c.date, 'hours-missing',
    'нет часовых показаний: ' || (24 - (SELECT count(*) FROM hours h
      WHERE h.node = c.node AND h.time BETWEEN c.date || ' 00:00' AND c.date || ' 23:00'
        AND (h.reading1 IS NOT NULL OR h.reading2 IS NOT NULL)))
  FROM consumption c
  WHERE NOT c.complete AND c.date < date('now', 'localtime')
UNION ALL
  SELECT c.node, c.name, c.date, 'counter-down',
    'канал ' || ch || ': показание ' || printf('%.3f', r) || ' меньше предыдущего ' ||
    printf('%.3f', p)
  FROM (SELECT d.node, n.name, d.date, 1 AS ch, d.reading1 AS r, b.reading1 AS p
        FROM days d JOIN days b ON b.node = d.node AND b.date = date(d.date, '-1 day')
        JOIN nodes n ON n.node = d.node
        UNION ALL
        SELECT d.node, n.name, d.date, 2, d.reading2, b.reading2
        FROM days d JOIN days b ON b.node = d.node AND b.date = date(d.date, '-1 day')
        JOIN nodes n ON n.node = d.node) c
  WHERE c.r < c.p
UNION ALL
  SELECT s.node, n.name, s.day, 'erased-word', 'в записи суток есть стёртое слово (все единицы)'
  FROM day_slots s JOIN nodes n ON n.node = s.node
  WHERE instr(s.words, x'FFFFFFFF') > 0
UNION ALL
  SELECT c.node, c.name, c.date, 'no-operation',
    'канал ' || CASE WHEN c.hours1 = 0 AND c.hours2 = 0 THEN '1 и 2' WHEN c.hours1 = 0 THEN '1'
                     ELSE '2' END || ': наработка за сутки 0 ч'
  FROM consumption c
  WHERE c.hours1 = 0 OR c.hours2 = 0
UNION ALL
  SELECT l.node, n.name, date(l.finished, 'localtime'), 'clock-off',
    'часы прибора расходятся с часами ПК на ' || abs(l.clock_offset) || ' с'
  FROM call_log l JOIN nodes n ON n.node = l.node
  WHERE l.id = (SELECT id FROM call_log c WHERE c.node = l.node AND c.clock_offset IS NOT NULL
                ORDER BY finished DESC, id DESC LIMIT 1)
    AND abs(l.clock_offset) > 3600
UNION ALL
  SELECT n.node, n.name, date('now', 'localtime'), 'no-ok-call',
    coalesce('нет успешного звонка с ' || datetime(max(l.finished), 'localtime'),
             'ни одного успешного звонка')
  FROM nodes n LEFT JOIN call_log l ON l.node = n.node AND l.outcome = 'ok'
  GROUP BY n.node
  HAVING coalesce(max(l.finished), '') < strftime('%Y-%m-%d %H:%M:%S', 'now', '-2 days') || '+00:00'
UNION ALL
  SELECT c.node, c.name, c.date, 'volume-high',
    'канал ' || c.ch || ': расход ' || printf('%.3f', c.v) || ' м³ больше трёх медиан (' ||
    printf('%.3f', c.m) || ' м³) суток за 30 дней до него'
  FROM (SELECT c.node, c.name, c.date, ch.ch,
          iif(ch.ch = 1, c.volume1, c.volume2) AS v,
          -- the median: the least of the 30 days' volumes that half of them do not exceed
          (SELECT min(iif(ch.ch = 1, b.volume1, b.volume2)) FROM consumption b
           WHERE b.node = c.node AND b.date >= date(c.date, '-30 days') AND b.date < c.date
             AND 2 * (SELECT count(*) FROM consumption e
                      WHERE e.node = c.node AND e.date >= date(c.date, '-30 days')
                        AND e.date < c.date AND iif(ch.ch = 1, e.volume1 <= b.volume1,
                                                    e.volume2 <= b.volume2))
                 >= (SELECT count(iif(ch.ch = 1, e.volume1, e.volume2)) FROM consumption e
                     WHERE e.node = c.node AND e.date >= date(c.date, '-30 days')
                       AND e.date < c.date)) AS m
        FROM consumption c, (SELECT 1 AS ch UNION ALL SELECT 2) ch) c
  WHERE c.m > 0 AND c.v > 3 * c.m;
