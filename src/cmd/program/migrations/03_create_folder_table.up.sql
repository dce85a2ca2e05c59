CREATE TABLE folder (
    id INTEGER PRIMARY KEY,
    path TEXT UNIQUE,
    lastIndexed TIMESTAMP
);
