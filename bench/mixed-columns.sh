# The table shape of the speed benchmarks (sourced by bench/run-ratio,
# bench/run-profile and bench/run-xlsx): twelve mixed columns, for
#   CREATE TABLE t ($columns); INSERT INTO t SELECT $values FROM seq_1_to_N;
# shellcheck shell=bash disable=SC2034
columns="id INT NOT NULL PRIMARY KEY, label VARCHAR(40), ratio DOUBLE, stamp DATETIME, amount DECIMAL(12,2),
         note TEXT, flag TINYINT, big BIGINT, day DATE, code CHAR(8), small SMALLINT, price FLOAT"
values="seq, CONCAT('row number ', seq), seq / 7, '2020-01-01' + INTERVAL seq SECOND, seq / 100,
        REPEAT('n', seq % 64), seq % 2, seq * 100000, '2020-01-01' + INTERVAL (seq % 3000) DAY,
        LPAD(seq, 8, '0'), seq % 30000, seq / 3"
