CREATE TABLE file (
    id INTEGER PRIMARY KEY,
    path TEXT UNIQUE,
    lastIndexed TIMESTAMP
);
