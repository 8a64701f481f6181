
-- What the columns of the arrivals view mean.
INSERT INTO column_meanings ("view", "column", meaning) VALUES
  ('arrivals', 'peer', 'адрес, с которого модем подключился к приёмнику (IP-адрес)'),
  ('arrivals', 'id', 'опознавательная строка, которую прислал модем'),
  ('arrivals', 'first_seen', 'первое подключение с этого адреса с этой строкой, время ПК со смещением от UTC'),
  ('arrivals', 'last_seen', 'последнее такое подключение, время ПК со смещением от UTC'),
  ('arrivals', 'count', 'сколько раз модем так подключался'),
  ('arrivals', 'node', 'номер узла, чей id_N равен строке; пусто: строки нет в справочнике');
