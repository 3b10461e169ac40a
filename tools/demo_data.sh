#!/usr/bin/env bash
# Fills a fresh program directory with made-up reference data so that pricing works at once:
# two carriers, the lines 01..08 the simulated exchange uses, tariff zones with long-distance
# signatures, subscribers 101..130 with their departments, a few phone-book and city entries.
# Usage: demo_data.sh BINDIR PROGRAMDIR
# The statements are those both engines run (SQLite or PostgreSQL, as Kvo_main.ini names it).
set -euo pipefail
bin=$1
base=$2/Base
sql() { "$bin/kvo-sql" "$base" "$1" > /dev/null; }

sql "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE, KF) VALUES
     (1, 'Городская связь', 'ООО «Городская связь»', 'ул. Примерная, 1', '1000000', 0)"
sql "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE, KF) VALUES
     (2, 'Дальсвязь', 'АО «Дальсвязь»', 'пр. Условный, 12', '2000000', 0)"
# Lines 01..06 go through the city carrier, 07 and 08 through the long-distance one.
sql "INSERT INTO CO (CO, NAME, CNTR)
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8)
     SELECT '0' || i, 'Линия ' || i, CASE WHEN i <= 6 THEN 1 ELSE 2 END FROM n"
# Each carrier's local-calls row, then zones for every three-digit code (the first digit names
# the region) and a few five-digit cities inside them, which win as the longer signature.
sql "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES
     ('00000', 1, 'Местные соединения', 0.45, 1), ('00000', 2, 'Местные соединения', 0.60, 1)"
for cntr in 1 2; do
    sql "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS)
         WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 999)
         SELECT CAST(i AS TEXT), $cntr,
                CASE i / 100 WHEN 1 THEN 'Зона 1: Северо-Запад' WHEN 2 THEN 'Зона 2: Центр'
                             WHEN 3 THEN 'Зона 3: Урал' WHEN 4 THEN 'Зона 4: Поволжье'
                             WHEN 5 THEN 'Зона 5: Юг' WHEN 6 THEN 'Зона 6: Сибирь'
                             WHEN 7 THEN 'Зона 7: Дальний Восток' WHEN 8 THEN 'Зона 8: СНГ'
                             ELSE 'Мобильные' END,
                $cntr * 0.9 + (i / 100) * 0.35, 0 FROM n"
done
sql "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES
     ('49512', 1, 'Зеленоград', 1.20, 0), ('81234', 1, 'Пушкин', 1.45, 0),
     ('49512', 2, 'Зеленоград', 1.05, 0), ('81234', 2, 'Пушкин', 1.30, 0)"
sql "INSERT INTO EXT (EXT, NAME)
     WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 130)
     SELECT i, CASE i % 6 WHEN 0 THEN 'Бухгалтерия' WHEN 1 THEN 'Отдел продаж'
                          WHEN 2 THEN 'Склад' WHEN 3 THEN 'Секретариат'
                          WHEN 4 THEN 'Юридический отдел' ELSE 'Служба доставки' END FROM n"
sql "INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES
     ('1234567', 'Сидоров П. А.', 'Москва', 'Лесная', '5', '17'),
     ('7654321', 'Кузнецова О. Н.', 'Москва', 'Садовая', '21', '4'),
     ('84951234567', 'Поставщик «Бумага»', 'Москва', 'Складская', '3', '')"
sql "INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES
     ('1112233', 'Аптека №5', 'Смирнова Е. В.', 'Москва', 'Мира', '8', ''),
     ('2223344', 'Такси «Быстро»', 'Диспетчер', 'Москва', 'Вокзальная', '1', ''),
     ('7654321', 'Ателье', 'Иванова И. И.', 'Москва', 'Садовая', '21', '1')"
