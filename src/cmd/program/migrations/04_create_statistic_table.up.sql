CREATE TABLE statistic (
    id INTEGER PRIMARY KEY,
    total_sent BIGINT DEFAULT 0 NOT NULL,
    total_unsent BIGINT DEFAULT 0 NOT NULL,
    total_indexed_failed BIGINT DEFAULT 0 NOT NULL,
    upload_processing_status VARCHAR(20) DEFAULT "STATUS_DEFAULT",
    last_uploaded_at TIMESTAMP,
    last_refresh_at TIMESTAMP
);

INSERT OR REPLACE INTO statistic (id) VALUES (1);
