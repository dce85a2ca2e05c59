CREATE TABLE error_report (
    path TEXT UNIQUE PRIMARY KEY,
    datetime TIMESTAMP,
    reason TEXT
);
