
-- What each column of the public views means, with its unit, for people who query them. A
-- later step that makes a view adds its rows.
CREATE TABLE column_meanings (
  "view" TEXT NOT NULL,
  "column" TEXT NOT NULL,
  meaning TEXT NOT NULL,
  PRIMARY KEY ("view", "column")
);
CREATE VIEW columns_help ("view", "column", meaning) AS
  SELECT "view", "column", meaning FROM column_meanings;
INSERT INTO column_meanings ("view", "column", meaning) VALUES
  ('hourly', 'node', 'номер узла в справочнике узлов'),
  ('hourly', 'name', 'название узла, как его последний раз дал справочник'),
  ('hourly', 'time', 'начало часа по часам прибора'),
  ('hourly', 'reading1', 'показание счётчика канала 1 в начале часа, м³; пусто: показания нет'),
  ('hourly', 'reading2', 'показание счётчика канала 2 в начале часа, м³; пусто: показания нет'),
  ('daily', 'node', 'номер узла в справочнике узлов'),
  ('daily', 'name', 'название узла, как его последний раз дал справочник'),
  ('daily', 'date', 'сутки по часам прибора'),
  ('daily', 'reading1', 'показание счётчика канала 1 в 0:00 суток, м³; пусто: показания нет'),
  ('daily', 'reading2', 'показание счётчика канала 2 в 0:00 суток, м³; пусто: показания нет'),
  ('daily', 'hours1', 'счётчик времени наработки канала 1 в 0:00 суток, ч (нарастающим итогом)'),
  ('daily', 'hours2', 'счётчик времени наработки канала 2 в 0:00 суток, ч (нарастающим итогом)'),
  ('monthly', 'node', 'номер узла в справочнике узлов'),
  ('monthly', 'name', 'название узла, как его последний раз дал справочник'),
  ('monthly', 'month', 'месяц по часам прибора'),
  ('monthly', 'reading1', 'показание счётчика канала 1 в начале месяца, м³; пусто: показания нет'),
  ('monthly', 'reading2', 'показание счётчика канала 2 в начале месяца, м³; пусто: показания нет'),
  ('calls', 'node', 'номер узла в справочнике узлов'),
  ('calls', 'name', 'название узла, как его последний раз дал справочник'),
  ('calls', 'started', 'начало звонка, время компьютера со смещением от UTC'),
  ('calls', 'finished', 'конец звонка, время компьютера со смещением от UTC'),
  ('calls', 'outcome', 'итог: ok, busy, no-carrier, no-dialtone, no-answer, modem-error, no-link, port-error, db-error'),
  ('calls', 'records', 'записей прочитано за звонок'),
  ('calls', 'error', 'текст ошибки; пустая строка, когда итог ok'),
  ('consumption', 'node', 'номер узла в справочнике узлов'),
  ('consumption', 'name', 'название узла, как его последний раз дал справочник'),
  ('consumption', 'date', 'календарные сутки по часам прибора'),
  ('consumption', 'volume1', 'расход канала 1 за сутки: показание в 0:00 следующих суток минус показание в 0:00 этих, м³; пусто: одного из показаний нет'),
  ('consumption', 'volume2', 'расход канала 2 за сутки: показание в 0:00 следующих суток минус показание в 0:00 этих, м³; пусто: одного из показаний нет'),
  ('consumption', 'hours1', 'время наработки канала 1 за сутки, ч; пусто: нет следующих суток'),
  ('consumption', 'hours2', 'время наработки канала 2 за сутки, ч; пусто: нет следующих суток'),
  ('consumption', 'complete', 'истина, когда есть все 24 часовых показания суток'),
  ('findings', 'node', 'номер узла в справочнике узлов'),
  ('findings', 'name', 'название узла, как его последний раз дал справочник'),
  ('findings', 'date', 'сутки, к которым относится находка (по часам прибора; для часов прибора и звонков - по часам ПК)'),
  ('findings', 'kind', 'вид: hours-missing, counter-down, erased-word, no-operation, clock-off, no-ok-call, volume-high'),
  ('findings', 'detail', 'почему число под сомнением, с числами'),
  ('columns_help', 'view', 'представление'),
  ('columns_help', 'column', 'столбец'),
  ('columns_help', 'meaning', 'что значит и в чём измеряется');
